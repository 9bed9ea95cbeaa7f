#include "wine_transport.hpp"

#include "hex.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvano::test {
namespace {

using nlohmann::json;

// A runner serves many clients: a Wine process start costs about half a second. Wine reads the trusted
// roots once per process, at its first TLS connection: a CA trusted later needs a new runner.
class Runner {
 public:
  Runner() { start(); }
  ~Runner() { stop(); }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  bool has_connected = false;  // guarded by the caller's lock (see current_runner)

  json ask(json message) {
    std::promise<json> answer;
    auto future = answer.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (dead_) throw std::runtime_error("the transport runner has ended");
      message["id"] = ++next_id_;
      waiting_[next_id_] = std::move(answer);
      std::string line = message.dump() + "\n";
      for (size_t at = 0; at < line.size();) {
        ssize_t n = ::write(in_, line.data() + at, line.size() - at);
        if (n <= 0) throw std::runtime_error("cannot write to the transport runner");
        at += static_cast<size_t>(n);
      }
    }
    return future.get();
  }

 private:
  void start() {
    const char* exe = std::getenv("ZELVANO_TEST_TRANSPORT_RUNNER");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string wine = "wine";
    std::vector<char*> argv = {wine.data(), const_cast<char*>(exe), nullptr};
    if (posix_spawnp(&pid_, "wine", &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start wine");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_answers(fd); });
  }
  void stop() {
    close(in_);  // the runner ends when its input does
    if (reader_.joinable()) reader_.join();
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  void read_answers(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        json line = json::parse(buffer.substr(0, nl), nullptr, false);
        buffer.erase(0, nl + 1);
        if (!line.is_object() || !line.contains("id")) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = waiting_.find(line["id"].get<long>());
        if (it == waiting_.end()) continue;
        it->second.set_value(std::move(line));
        waiting_.erase(it);
      }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    dead_ = true;
    for (auto& [id, p] : waiting_) p.set_value(json{{"error", "the transport runner ended"}});
    waiting_.clear();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::mutex mutex_;
  long next_id_ = 0;
  bool dead_ = false;
  std::map<long, std::promise<json>> waiting_;
  std::thread reader_;
};

std::mutex g_runner_mutex;
std::shared_ptr<Runner> g_runner;
std::vector<std::string> g_trusted;

// The runner for a client that trusts `pem`: the current one, unless the CA is new to this prefix and
// the current runner has already read its roots.
std::shared_ptr<Runner> runner_for(const std::string& pem) {
  std::lock_guard<std::mutex> lock(g_runner_mutex);
  bool new_ca = !pem.empty() && std::find(g_trusted.begin(), g_trusted.end(), pem) == g_trusted.end();
  if (new_ca) g_trusted.push_back(pem);
  if (!g_runner || (new_ca && g_runner->has_connected)) g_runner = std::make_shared<Runner>();
  return g_runner;
}

void note_connection(Runner& runner) {
  std::lock_guard<std::mutex> lock(g_runner_mutex);
  runner.has_connected = true;
}

// The time left, as the runner's clock cannot read ours; "no deadline" as a day.
long long deadline_ms(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return 86400000;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max<long long>(0, left.count());
}

class WineClient final : public HttpClient {
 public:
  WineClient(std::shared_ptr<Runner> runner, long id) : runner_(std::move(runner)), id_(id) {}
  HttpResponse perform(const HttpRequest& request) override {
    note_connection(*runner_);
    json headers = json::array();
    // Every text crosses in hex: a value need not be UTF-8, and JSON strings must be.
    for (const auto& [n, v] : request.headers) headers.push_back({hex_encode(n), hex_encode(v)});
    json r = runner_->ask({{"op", "perform"},
                           {"client", id_},
                           {"request",
                            {{"method", hex_encode(request.method)},
                             {"url", hex_encode(request.url)},
                             {"headers", headers},
                             {"has_body", request.has_body},
                             {"deadline_ms", deadline_ms(request.deadline)},
                             {"max_body", request.max_body},
                             {"may_resend", request.may_resend},
                             {"body", hex_encode(request.body)}}}});
    HttpResponse out;
    if (!r.contains("response")) {
      out.error = r.value("error", "no answer from the transport runner");
      return out;
    }
    const json& res = r["response"];
    out.received = res["received"];
    out.error = hex_decode(res["error"]);
    out.status = res["status"];
    if (!res["location"].is_null()) out.location = hex_decode(res["location"]);
    out.body_complete = res["body_complete"];
    out.too_large = res["too_large"];
    out.body = hex_decode(res["body"]);
    return out;
  }

 private:
  std::shared_ptr<Runner> runner_;
  long id_;
};

}  // namespace

bool wine_transport_selected() {
  const char* v = std::getenv("ZELVANO_TEST_TRANSPORT_RUNNER");
  return v && *v;
}

Result<std::shared_ptr<HttpClient>> make_wine_client(std::chrono::milliseconds limit, const std::string& ca_file,
                                                     bool allow_plain_http) {
  std::string pem;
  if (!ca_file.empty()) {
    std::ifstream in(ca_file, std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto runner = runner_for(pem);
  json answer =
      runner->ask({{"op", "client"}, {"limit_ms", limit.count()}, {"ca", pem}, {"allow_plain_http", allow_plain_http}});
  if (!answer.contains("client")) return fail(answer.value("error", std::string("no client")));
  return std::shared_ptr<HttpClient>(std::make_shared<WineClient>(runner, answer["client"].get<long>()));
}

}  // namespace zelvano::test
