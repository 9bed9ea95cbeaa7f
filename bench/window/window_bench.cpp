// Start-up time and memory of the client's window against a bare GTK + WebKitGTK window showing a
// static page, measured in the same run, and the size of the stripped executable.
// Start: from just before the process is created until its page's load event, and until the page
// has drawn its sign-in screen (no stored session) or, against the service, its overview (a stored
// session), all reported by the preloaded load_marker library. Memory: PSS of the process and every
// process under it (the WebKit web and network processes, and whatever sandbox helpers they come
// with), a fixed time after the sign-in screen is drawn.
// Prints ratios; targets: start <= 1.10x (painted screens: against a static copy of the same screen), memory
// (footprint) <= 0.85x, executable <= 2 MB.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string app, baseline, marker, exe;
  std::string ui;  // the page's source folder: the static floors' stylesheet and images come from it
  std::string hostctl, login, password;  // the overview rounds: who signs in, through which program
  int rounds = 5;
  int settle_ms = 2000;
  int timeout_ms = 30000;
  bool verbose = false;
};

struct Sample {
  double start_ms = 0;
  double host_ms = 0;     // of which: until the program asks for its page
  double painted_ms = 0;  // until the page's paint mark, when one was asked for
  double pss_mib = 0;
  double alone_mib = 0;                   // private pages, and shared pages once (see footprint_kb)
  std::map<std::string, double> by_name;  // PSS per process name, MiB
};

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent pid from /proc/<pid>/stat; the name field may hold spaces and parentheses, so parse after the last ')'.
std::optional<int> parent_of(int pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  if (state == "Z") return std::nullopt;
  return ppid;
}

std::vector<int> descendants_and_self(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    int pid = std::stoi(name);
    if (auto ppid = parent_of(pid)) children[*ppid].push_back(pid);
  }
  std::vector<int> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (int c : children[out[i]]) out.push_back(c);
  return out;
}

// Pss in kB from smaps_rollup; nullopt when the process is gone.
std::optional<long> pss_kb(int pid) {
  auto text = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return std::nullopt;
}

// The memory the processes would hold if they ran alone, in kB: every private page, and every shared
// page once (the largest share any of them maps of each mapped file range). Unlike PSS it does not
// fall when unrelated programs map the same libraries.
long footprint_kb(const std::vector<int>& pids) {
  long priv = 0;
  std::map<std::string, long> shared;
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, key;
    long cur = 0;
    auto flush = [&] {
      if (key.empty())
        priv += cur;
      else
        shared[key] = std::max(shared[key], cur);
      cur = 0;
    };
    while (std::getline(in, line)) {
      unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
      char perms[8] = {}, dev[16] = {};
      if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu", &lo, &hi, perms, &offset, dev, &inode) == 6) {
        flush();
        // A file range is the same pages in every process that maps it; anonymous memory is its own.
        key = inode ? std::string(dev) + ":" + std::to_string(inode) + ":" + std::to_string(offset) : "";
        continue;
      }
      long kb = 0;
      if (std::sscanf(line.c_str(), "Private_Clean: %ld", &kb) == 1 ||
          std::sscanf(line.c_str(), "Private_Dirty: %ld", &kb) == 1)
        priv += kb;
      else if (std::sscanf(line.c_str(), "Shared_Clean: %ld", &kb) == 1 ||
               std::sscanf(line.c_str(), "Shared_Dirty: %ld", &kb) == 1)
        cur += kb;
    }
    flush();
  }
  for (const auto& [k, kb] : shared) priv += kb;
  return priv;
}

std::string comm_of(int pid) {
  auto text = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return "?";
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return *text;
}

void reap_orphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void stop_tree(int root) {
  auto pids = descendants_and_self(root);
  for (int p : pids) kill(p, SIGTERM);
  auto gone = [&] {
    reap_orphans();
    for (int p : pids)
      if (parent_of(p)) return false;
    return true;
  };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int p : pids)
    if (parent_of(p)) kill(p, SIGKILL);
  waitpid(root, nullptr, 0);
  for (int i = 0; i < 40 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string tail_of(const std::string& file) {
  auto text = read_text(file).value_or("");
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// One start of `program`: time to the load event (and to the paint mark `paint` when not empty), then
// memory after the settle time.
// `args` go to the program; `snapshot`, when not empty, names a file for the document as drawn at the mark.
std::optional<Sample> run_once(const Options& o, const std::string& program, bool is_app, const std::string& paint,
                               bool measure_memory, std::string& error, const std::vector<std::string>& args = {},
                               const std::string& snapshot = "") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  char log_name[] = "/tmp/zelvano-bench-window.XXXXXX";
  int log_fd = mkstemp(log_name);
  long long t0 = monotonic_ns();
  pid_t pid = fork();
  if (pid == 0) {
    int flags = fcntl(fds[1], F_GETFD);
    fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    setenv("ZELVANO_BENCH_LOAD_FD", std::to_string(fds[1]).c_str(), 1);
    setenv("LD_PRELOAD", o.marker.c_str(), 1);
    if (!paint.empty()) setenv("ZELVANO_BENCH_PAINT", paint.c_str(), 1);
    if (!snapshot.empty()) setenv("ZELVANO_BENCH_SNAPSHOT", snapshot.c_str(), 1);
    if (is_app) {
      // A well-formed key and an origin where nothing answers: the start page needs no service.
      if (!std::getenv("ZELVANO_API_KEY")) setenv("ZELVANO_API_KEY", ("zdm_" + std::string(40, 'b')).c_str(), 1);
      if (!std::getenv("ZELVANO_SERVICE_ORIGIN")) setenv("ZELVANO_SERVICE_ORIGIN", "https://127.0.0.1:9", 1);
    }
    if (log_fd >= 0) {
      dup2(log_fd, 1);
      dup2(log_fd, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    _exit(127);
  }
  close(fds[1]);
  if (log_fd >= 0) close(log_fd);
  auto cleanup = [&] {
    close(fds[0]);
    unlink(log_name);
  };
  if (pid < 0) {
    error = std::strerror(errno);
    cleanup();
    return std::nullopt;
  }

  std::string line;
  long long deadline = t0 + static_cast<long long>(o.timeout_ms) * 1000000LL;
  const char* last = paint.empty() ? "loaded " : "painted ";
  auto finished = [&] { return line.find(last) != std::string::npos && line.back() == '\n'; };
  auto failed = [&] { return line.find("failed ") != std::string::npos; };
  while (!finished() && !failed()) {
    int left_ms = static_cast<int>(std::max(0LL, (deadline - monotonic_ns()) / 1000000LL));
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, left_ms);
    if (r <= 0) break;
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  Sample s;
  long long asked_ns = 0, loaded_ns = 0;
  auto at = line.find("loaded ");
  if (std::sscanf(line.c_str(), "start %lld", &asked_ns) != 1 || at == std::string::npos ||
      std::sscanf(line.c_str() + at, "loaded %lld", &loaded_ns) != 1) {
    error = program + ": no load event (" + (line.empty() ? "timed out or exited" : line) + ")\n" + tail_of(log_name);
    stop_tree(pid);
    cleanup();
    return std::nullopt;
  }
  s.start_ms = static_cast<double>(loaded_ns - t0) / 1e6;
  s.host_ms = static_cast<double>(asked_ns - t0) / 1e6;
  if (!paint.empty()) {
    long long painted_ns = 0;
    auto pat = line.find("painted ");
    if (pat == std::string::npos || std::sscanf(line.c_str() + pat, "painted %lld", &painted_ns) != 1) {
      error = program + ": no paint mark " + paint + " (" + line + ")\n" + tail_of(log_name);
      stop_tree(pid);
      cleanup();
      return std::nullopt;
    }
    s.painted_ms = static_cast<double>(painted_ns - t0) / 1e6;
  }

  if (measure_memory) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
    long total = 0;
    auto pids = descendants_and_self(pid);
    s.alone_mib = static_cast<double>(footprint_kb(pids)) / 1024.0;
    for (int p : pids) {
      if (auto kb = pss_kb(p)) {
        total += *kb;
        s.by_name[comm_of(p)] += static_cast<double>(*kb) / 1024.0;
      }
    }
    s.pss_mib = static_cast<double>(total) / 1024.0;
  }
  if (o.verbose) std::fprintf(stderr, "%s\n", tail_of(log_name).c_str());
  stop_tree(pid);
  cleanup();
  return s;
}

// The command table without a window (zelvano-hostctl), one JSON line at a time: signs the demo
// customer in and out around the overview rounds, and times the overview's own service calls.
class Hostctl {
 public:
  explicit Hostctl(const std::string& program) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Hostctl() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Sends one command and waits for its answer line (empty on failure or after 30 s).
  std::string call(const std::string& cmd, const std::string& args = "") {
    std::string line = "{\"id\":" + std::to_string(++id_) + ",\"cmd\":\"" + cmd + "\"" +
                       (args.empty() ? "" : ",\"args\":" + args) + "}\n";
    if (to_ < 0 || write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    long long deadline = monotonic_ns() + 30000000000LL;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max(0LL, (deadline - monotonic_ns()) / 1000000LL))) <= 0) return "";
      char buf[4096];
      ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  static bool ok(const std::string& answer) { return answer.find("\"ok\":") != std::string::npos; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  long id_ = 0;
  std::string buffer_;
};

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool sign_in(const Options& o, std::string& error) {
  Hostctl h(o.hostctl);
  std::string body = "{\"email\":" + json_text(o.login) + ",\"username\":" + json_text(o.login) +
                     ",\"password\":" + json_text(o.password) + "}";
  std::string answer = h.call("api", "{\"method\":\"POST\",\"path\":\"auth/login\",\"body\":" + body + "}");
  if (!Hostctl::ok(answer)) error = "signing in through zelvano-hostctl failed: " + answer;
  return Hostctl::ok(answer);
}

void sign_out(const Options& o) {
  Hostctl h(o.hostctl);
  (void)h.call("logout");
}

// The service's own answer time for what the overview waits for: the session check, then the
// dashboard and the licences, one after the other as the page asks, on a fresh connection.
std::optional<double> overview_service_ms(const Options& o, std::string& error) {
  Hostctl h(o.hostctl);
  if (!Hostctl::ok(h.call("get_lang"))) {  // answered once setup is done: the clock starts after it
    error = "zelvano-hostctl did not start";
    return std::nullopt;
  }
  long long t0 = monotonic_ns();
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"session_check", ""},
           {"api", R"({"method":"GET","path":"panel/dashboard","body":null})"},
           {"api", R"({"method":"GET","path":"licenses","body":{"limit":8}})"}}) {
    std::string answer = h.call(cmd, args);
    if (!Hostctl::ok(answer)) {
      error = "the overview's service call " + cmd + " " + args + " failed: " + answer;
      return std::nullopt;
    }
  }
  return static_cast<double>(monotonic_ns() - t0) / 1e6;
}

// The static floor of one of the client's screens: the document the client drew at `mark` (its
// scripts already taken out by the marker library), its stylesheet and images taken from the page's
// source folder, and one script that sets the same mark the same way (a task queued from the first
// frame callback after the markup is in the document). Written next to the snapshot; returns its URI.
std::optional<std::string> make_floor(const Options& o, const std::string& snapshot, const std::string& mark,
                                      std::string& error) {
  auto page = read_text(snapshot);
  auto head = page ? page->find("<head>") : std::string::npos;
  auto body_end = page ? page->rfind("</body>") : std::string::npos;
  if (head == std::string::npos || body_end == std::string::npos || body_end < head) {
    error = "the snapshot of the client's screen (" + snapshot + ") has no <head> or </body>";
    return std::nullopt;
  }
  page->insert(body_end, "<script>requestAnimationFrame(function () { setTimeout(function () { performance.mark('" +
                             mark + "'); }); });</script>");
  page->insert(head + 6, "<base href=\"file://" + fs::absolute(o.ui).string() + "/\">");
  std::string out = snapshot + ".floor.html";
  std::ofstream(out) << *page;
  return "file://" + out;
}

std::optional<long long> stripped_size(const std::string& exe, std::string& error) {
  char dir[] = "/tmp/zelvano-bench-strip.XXXXXX";
  if (!mkdtemp(dir)) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string out = std::string(dir) + "/stripped";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("strip", "strip", "-o", out.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::optional<long long> size;
  struct stat st {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(out.c_str(), &st) == 0)
    size = st.st_size;
  else
    error = "strip failed on " + exe;
  unlink(out.c_str());
  rmdir(dir);
  return size;
}

std::string breakdown(const std::vector<Sample>& runs) {
  std::map<std::string, std::vector<double>> per;
  for (const auto& r : runs)
    for (const auto& [name, mib] : r.by_name) per[name].push_back(mib);
  std::string out;
  for (const auto& [name, v] : per) {
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f", out.empty() ? "" : ", ", name.c_str(), median(v));
    out += part;
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench-window --app PATH --baseline PATH --marker PATH --ui DIR [--exe PATH] [--rounds N]\n"
               "                    [--settle-ms N] [--timeout-ms N] [--verbose]\n"
               "                    [--hostctl PATH --login NAME --password TEXT]   (the overview rounds;\n"
               "                    ZELVANO_SERVICE_ORIGIN, ZELVANO_API_KEY, ZELVANO_CA_FILE name the service)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--app")
      o.app = value();
    else if (a == "--baseline")
      o.baseline = value();
    else if (a == "--marker")
      o.marker = value();
    else if (a == "--ui")
      o.ui = value();
    else if (a == "--exe")
      o.exe = value();
    else if (a == "--hostctl")
      o.hostctl = value();
    else if (a == "--login")
      o.login = value();
    else if (a == "--password")
      o.password = value();
    else if (a == "--rounds")
      o.rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--settle-ms")
      o.settle_ms = std::max(0, std::atoi(value().c_str()));
    else if (a == "--timeout-ms")
      o.timeout_ms = std::max(1000, std::atoi(value().c_str()));
    else if (a == "--verbose")
      o.verbose = true;
    else
      return usage();
  }
  if (o.app.empty() || o.baseline.empty() || o.marker.empty() || o.ui.empty()) return usage();
  bool overview = !o.hostctl.empty();
  if (overview && (o.login.empty() || !std::getenv("ZELVANO_SERVICE_ORIGIN"))) return usage();
  if (o.exe.empty()) o.exe = o.app;
  // The preload path must not depend on the directory the programs start in.
  o.marker = fs::absolute(o.marker).string();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench-window: no DISPLAY (run it under tests/with-session.sh)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // Orphaned WebKit processes come back to us, so none is left behind between rounds.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::vector<Sample> app_runs, base_runs, overview_runs, signin_floor_runs, overview_floor_runs;
  std::vector<double> service_ms;
  char snap_dir[] = "/tmp/zelvano-bench-floor.XXXXXX";
  if (!mkdtemp(snap_dir)) {
    std::perror("bench-window: mkdtemp");
    return 1;
  }
  struct RemoveOnExit {
    std::string dir;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_snapshots{snap_dir};
  const std::string signin_snap = std::string(snap_dir) + "/signin.html";
  const std::string overview_snap = std::string(snap_dir) + "/overview.html";
  std::string signin_floor, overview_floor;  // file: URIs, made in the unmeasured round
  const std::vector<std::string> like_app{"--app-settings"};
  std::string error;
  auto fail = [&] {
    std::fprintf(stderr, "bench-window: %s\n", error.c_str());
    return 1;
  };
  if (overview) sign_out(o);  // the sign-in rounds start with no stored session
  // One unmeasured round first (cold file cache, WebKit's first-run files), then the rounds, the
  // programs taking turns so a slower phase of the machine does not favour either.
  for (int round = -1; round < o.rounds; ++round) {
    auto base = run_once(o, o.baseline, false, "", true, error);
    if (!base) return fail();
    auto app = run_once(o, o.app, true, "signin-painted", true, error, {}, round < 0 ? signin_snap : "");
    if (!app) return fail();
    if (round < 0) {
      auto uri = make_floor(o, signin_snap, "signin-painted", error);
      if (!uri) return fail();
      signin_floor = *uri;
    }
    auto floor = run_once(o, o.baseline, false, "signin-painted", false, error, {like_app[0], signin_floor});
    if (!floor) return fail();
    if (o.verbose)
      std::fprintf(stderr,
                   "round %d: bare window load %.0f ms, PSS %.1f MiB (%s); app load %.0f ms (page asked for at "
                   "%.0f ms), sign-in painted %.0f ms, PSS %.1f MiB (%s)\n",
                   round, base->start_ms, base->pss_mib, breakdown({*base}).c_str(), app->start_ms, app->host_ms,
                   app->painted_ms, app->pss_mib, breakdown({*app}).c_str());
    if (round >= 0) {
      base_runs.push_back(*base);
      app_runs.push_back(*app);
      signin_floor_runs.push_back(*floor);
    }
    if (!overview) continue;
    if (!sign_in(o, error)) return fail();
    auto shown = run_once(o, o.app, true, "overview-painted", false, error, {}, round < 0 ? overview_snap : "");
    if (!shown) return fail();
    if (round < 0) {
      auto uri = make_floor(o, overview_snap, "overview-painted", error);
      if (!uri) return fail();
      overview_floor = *uri;
    }
    auto shown_floor = run_once(o, o.baseline, false, "overview-painted", false, error, {like_app[0], overview_floor});
    if (!shown_floor) return fail();
    auto service = overview_service_ms(o, error);
    if (!service) return fail();
    sign_out(o);
    if (o.verbose)
      std::fprintf(stderr,
                   "round %d: overview painted %.0f ms (page asked for at %.0f ms), its service calls %.1f ms\n", round,
                   shown->painted_ms, shown->host_ms, *service);
    if (round >= 0) {
      overview_runs.push_back(*shown);
      overview_floor_runs.push_back(*shown_floor);
      service_ms.push_back(*service);
    }
  }

  auto med = [](const std::vector<Sample>& runs, double Sample::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return median(v);
  };
  double base_start = med(base_runs, &Sample::start_ms);
  double app_start = med(app_runs, &Sample::start_ms), app_painted = med(app_runs, &Sample::painted_ms);
  double app_pss = med(app_runs, &Sample::pss_mib), base_pss = med(base_runs, &Sample::pss_mib);
  double app_alone = med(app_runs, &Sample::alone_mib), base_alone = med(base_runs, &Sample::alone_mib);
  std::printf(
      "window start to load event (median of %d): app %.0f ms, bare window %.0f ms, ratio %.2f "
      "(target <= 1.10)\n",
      o.rounds, app_start, base_start, app_start / base_start);
  std::printf("  of which until the page is asked for: app %.0f ms, bare window %.0f ms\n",
              med(app_runs, &Sample::host_ms), med(base_runs, &Sample::host_ms));
  double signin_floor_ms = med(signin_floor_runs, &Sample::painted_ms);
  std::printf(
      "sign-in painted vs static floor, start to the sign-in screen on screen with no stored session (median of %d): "
      "app %.0f ms, the bare window with the same settings showing a static copy of that screen %.0f ms, ratio %.2f "
      "(target <= 1.10)\n",
      o.rounds, app_painted, signin_floor_ms, app_painted / signin_floor_ms);
  std::printf("  the static floor against the bare window's load event: ratio %.2f; the app against it: ratio %.2f\n",
              signin_floor_ms / base_start, app_painted / base_start);
  if (overview) {
    double shown = med(overview_runs, &Sample::painted_ms), service = median(service_ms);
    double floor = med(overview_floor_runs, &Sample::painted_ms);
    std::printf(
        "overview painted vs static floor, start to the overview on screen with a stored session, less the service's "
        "answer time (median of %d): app %.0f ms - %.0f ms, static copy of that screen %.0f ms, ratio %.2f (target "
        "<= 1.10)\n",
        o.rounds, shown, service, floor, (shown - service) / floor);
    std::printf(
        "  the service's own answer time for the overview (session check, dashboard, licences, one after the other "
        "on a new connection): %.1f ms\n",
        service);
    std::printf(
        "  overview painted with the service's time left in: ratio %.2f to the static floor, %.2f to the bare "
        "window's load event\n",
        shown / floor, shown / base_start);
    std::printf("  of which until the page is asked for (the stored session read first): app %.0f ms\n",
                med(overview_runs, &Sample::host_ms));
  }
  std::printf(
      "memory at rest (footprint: all processes, shared pages counted once), the sign-in screen shown (median of %d): "
      "app %.1f MiB, bare window %.1f MiB, ratio %.2f (target <= 0.85)\n",
      o.rounds, app_alone, base_alone, app_alone / base_alone);
  std::printf(
      "  total PSS, which other programs on the machine lower: app %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
      app_pss, base_pss, app_pss / base_pss);
  std::printf("  app processes, PSS (MiB): %s\n", breakdown(app_runs).c_str());
  std::printf("  bare window processes, PSS (MiB): %s\n", breakdown(base_runs).c_str());
  auto size = stripped_size(o.exe, error);
  if (!size) return fail();
  std::printf("executable, stripped: %lld bytes, %.2f MB (target <= 2 MB)\n", *size, static_cast<double>(*size) / 1e6);
  return 0;
}
