#pragma once
// Child processes for the POSIX test suites (host tests, simulator tests): a program of ours started
// with given arguments, environment and standard input, its output read line by line or whole.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvano::test {

// In an environment map, this value removes the variable instead of setting it.
inline const char* kUnset = "\x01unset";

// A child process with its standard input and output on pipes; standard error is collected too.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (!env_overrides.count(s.substr(0, s.find('=')))) envs.push_back(s);
    }
    for (auto& [k, v] : env_overrides)
      if (v != kUnset) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data()) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { drain(fd, out_buf_); });
    err_reader_ = std::thread([this, fd = err[0]] { drain(fd, err_buf_); });
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (in_ >= 0) close(in_);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  void write_line(const std::string& line) {
    if (!write(line + "\n")) throw std::runtime_error("write");
  }
  // All of `text` to the child's standard input; false when the child stopped reading.
  bool write(const std::string& text) {
    for (size_t off = 0; off < text.size();) {
      ssize_t n = ::write(in_, text.data() + off, text.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Waits for the next complete stdout line after the ones already taken; throws after `seconds`.
  std::string next_line(int seconds = 60) {
    std::unique_lock lock(mu_);
    auto ok = cv_.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return out_buf_.find('\n', taken_) != std::string::npos || eof_out_; });
    size_t nl = out_buf_.find('\n', taken_);
    if (!ok || nl == std::string::npos) throw std::runtime_error("no line from child; stderr: " + err_buf_);
    std::string line = out_buf_.substr(taken_, nl - taken_);
    taken_ = nl + 1;
    return line;
  }
  std::string all_stdout() {
    std::lock_guard lock(mu_);
    return out_buf_;
  }
  std::string all_stderr() {
    std::lock_guard lock(mu_);
    return err_buf_;
  }
  // Waits until `needle` shows up on stdout (e.g. a console line).
  bool wait_stdout(const std::string& needle, int seconds = 10) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds),
                        [&] { return out_buf_.find(needle) != std::string::npos; });
  }

  void signal(int sig) {
    if (!waited_) kill(pid_, sig);
  }
  // Exit status (or 128 + signal); asking again gives the same answer.
  int wait() {
    if (waited_) return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    waited_ = true;
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    signalled_ = WIFSIGNALED(st);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  bool signalled() const { return signalled_; }

 private:
  void drain(int fd, std::string& buf) {
    char tmp[4096];
    for (;;) {
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      buf.append(tmp, static_cast<size_t>(n));
      cv_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mu_);
    if (&buf == &out_buf_) eof_out_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  bool waited_ = false, signalled_ = false;
  int status_ = 0;
  int in_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_buf_, err_buf_;
  size_t taken_ = 0;
  bool eof_out_ = false;
  std::thread out_reader_, err_reader_;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// Runs a program to its end: `env` on top of the test's own environment, `input` as its whole standard input.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                 const std::string& input) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading early must not end the test
  Child child(argv, env);
  (void)child.write(input);
  child.close_stdin();
  int status = child.wait();
  return {child.signalled() ? -1 : status, child.all_stdout(), child.all_stderr()};
}

}  // namespace zelvano::test
