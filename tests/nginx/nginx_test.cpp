// The client through a real nginx in front of the simulator, as the service is deployed: nginx ends a
// client connection after a short idle time (keepalive_timeout) and after a few requests
// (keepalive_requests), sending a TLS close alert before it closes. Whatever the client
// kept in its connection cache, every call must get the service's own answer, and every changing
// call must reach nginx (and the service) exactly once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim_support.hpp"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

constexpr int kKeepaliveSeconds = 2;   // nginx's keepalive_timeout
constexpr int kKeepaliveRequests = 3;  // nginx's keepalive_requests
// Longer than nginx keeps an idle client connection.
constexpr auto kPause = std::chrono::milliseconds(kKeepaliveSeconds * 1000 + 1000);

// nginx is a system program: on PATH, or in /usr/sbin for users whose PATH lacks it (or the program
// ZELVANO_TEST_NGINX names). A machine without it fails the test, so the group never passes by not running.
std::string find_nginx() {
  if (const char* named = std::getenv("ZELVANO_TEST_NGINX"); named && *named) {
    if (access(named, X_OK) != 0) throw std::runtime_error(std::string("ZELVANO_TEST_NGINX: no program at ") + named);
    return named;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    std::string p = std::string(dir) + "/nginx";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  try {
    return program_on_path("nginx");
  } catch (const std::exception&) {
    throw std::runtime_error("nginx is not installed (Debian package nginx-light; ./dev installs it)");
  }
}

void run_tool(const std::vector<std::string>& argv) {
  Child c(argv);
  c.close_stdin();
  if (int rc = c.wait(); rc != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + c.all_stderr());
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

// One line of nginx's access log, in the format the configuration below gives it.
struct Logged {
  std::string method, uri;
  int status = 0;
  long connection = 0, nth = 0;  // nginx's connection number, and the request's place on it
};

// nginx on a free loopback port with TLS from a throwaway CA, proxying to the simulator over TLS (the
// simulator's own CA verified) with kept upstream connections.
class Nginx {
 public:
  explicit Nginx(const Simulator& sim) {
    const fs::path& d = dir_.path();
    // When the test runs as root, nginx's workers run as nobody: they must reach their temporary folders.
    if (geteuid() == 0) fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    make_identity();
    const std::string nginx = find_nginx();
    for (int attempt = 0;; ++attempt) {
      port_ = free_port();
      write_text(d / "nginx.conf", config(sim));
      fs::remove(d / "error.log");
      child_ = std::make_unique<Child>(std::vector<std::string>{nginx, "-e", (d / "error.log").string(), "-c",
                                                                (d / "nginx.conf").string(), "-g", "daemon off;"});
      std::string why = wait_ready();
      if (why.empty()) return;
      child_->signal(SIGKILL);
      child_->wait();
      // The port was free a moment ago; someone else may have taken it since.
      if (why.find("Address already in use") == std::string::npos || attempt == 3)
        throw std::runtime_error("nginx did not start: " + why);
    }
  }

  // Stops nginx; a master or worker that a signal ended fails the test.
  ~Nginx() {
    if (!child_) return;
    child_->signal(SIGTERM);
    int status = child_->wait();
    if (status >= 128) ADD_FAILURE() << "nginx was ended by signal " << status - 128;
    std::string log = read_text(dir_.path() / "error.log");
    if (log.find("exited on signal") != std::string::npos) ADD_FAILURE() << "an nginx worker crashed:\n" << log;
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca() const { return (dir_.path() / "ca.pem").string(); }
  std::string error_log() const { return read_text(dir_.path() / "error.log"); }

  // A request nginx answers itself and logs. nginx logs a request just after answering it, so every
  // call answered before the mark was sent is logged before the mark (one worker serves every
  // connection); the mark's own line may come a moment after its answer.
  void mark(const std::string& name) const {
    httplib::SSLClient c("127.0.0.1", port_);
    c.set_ca_cert_path(ca().c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Get(("/__mark?" + name).c_str());
    if (!r || r->status != 204) throw std::runtime_error("nginx did not answer the mark " + name);
  }

  // The access log's lines after the mark `from` and before the mark `to`.
  std::vector<Logged> between(const std::string& from, const std::string& to) const {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
      std::istringstream in(read_text(dir_.path() / "access.log"));
      std::vector<Logged> out;
      bool inside = false;
      for (std::string line; std::getline(in, line);) {
        Logged l;
        std::istringstream f(line);
        f >> l.method >> l.uri >> l.status >> l.connection >> l.nth;
        if (l.uri == "/__mark?" + from) {
          inside = true;
          out.clear();
        } else if (l.uri == "/__mark?" + to) {
          if (inside) return out;
        } else if (inside) {
          out.push_back(l);
        }
      }
      if (std::chrono::steady_clock::now() > end)
        throw std::runtime_error("the marks " + from + " and " + to + " are not in nginx's access log");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void make_identity() {
    const fs::path& d = dir_.path();
    const std::string openssl = program_on_path("openssl");
    run_tool({openssl,
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              (d / "ca.key").string(),
              "-out",
              (d / "ca.pem").string(),
              "-days",
              "2",
              "-subj",
              "/CN=Zelvano nginx test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign"});
    run_tool({openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
    write_text(d / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    run_tool({openssl, "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
              (d / "ca.key").string(), "-set_serial", "1", "-days", "2", "-extfile", (d / "server.ext").string(),
              "-out", (d / "server.pem").string()});
    fs::remove(d / "ca.key");  // nobody mints further certificates under this CA
  }

  std::string config(const Simulator& sim) const {
    const std::string d = dir_.path().string();
    std::ostringstream c;
    if (geteuid() == 0) c << "user nobody nogroup;\n";
    c << "worker_processes 1;\n"
      << "pid \"" << d << "/nginx.pid\";\n"
      << "lock_file \"" << d << "/nginx.lock\";\n"
      << "events { worker_connections 512; }\n"
      << "http {\n"
      << "  log_format calls '$request_method $request_uri $status $connection $connection_requests';\n"
      << "  access_log \"" << d << "/access.log\" calls;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      c << "  " << t << "_temp_path \"" << d << "/" << t << "\";\n";
    c << "  keepalive_timeout " << kKeepaliveSeconds << "s;\n"
      << "  keepalive_requests " << kKeepaliveRequests << ";\n"
      << "  upstream simulator {\n"
      << "    server 127.0.0.1:" << sim.port() << ";\n"
      << "    keepalive 16;\n"
      // nginx lets go of its kept connections before the simulator closes them (after 5 s).
      << "    keepalive_timeout 1s;\n"
      << "  }\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port_ << " ssl;\n"
      << "    ssl_certificate \"" << d << "/server.pem\";\n"
      << "    ssl_certificate_key \"" << d << "/server.key\";\n"
      << "    location = /__mark { return 204; }\n"
      << "    location / {\n"
      << "      proxy_pass https://simulator;\n"
      << "      proxy_http_version 1.1;\n"
      << "      proxy_set_header Connection \"\";\n"
      << "      proxy_set_header Host $http_host;\n"
      << "      proxy_ssl_trusted_certificate \"" << sim.ca() << "\";\n"
      << "      proxy_ssl_verify on;\n"
      << "      proxy_ssl_name localhost;\n"
      // A request is never passed on twice: what reaches the simulator is what reached nginx.
      << "      proxy_next_upstream off;\n"
      << "    }\n"
      << "  }\n"
      << "}\n";
    return c.str();
  }

  // Empty once nginx accepts (it writes its pid file only after binding its port), else why not.
  std::string wait_ready() const {
    const fs::path& d = dir_.path();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::string log = read_text(d / "error.log");
      if (log.find("[emerg]") != std::string::npos) return log;
      if (fs::exists(d / "nginx.pid") && accepts(port_)) return "";
    }
    return "no answer within 15 s: " + read_text(d / "error.log");
  }

  TempFolder dir_{"zelvano-nginx"};
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// hostctl talking to the service through nginx, with the token in memory.
class Hostctl {
 public:
  Hostctl(const Nginx& n, const Simulator& s) {
    child_ = std::make_unique<Child>(std::vector<std::string>{ZELVANO_HOSTCTL_BIN, "--memory-store"},
                                     std::map<std::string, std::string>{{"ZELVANO_SERVICE_ORIGIN", n.origin()},
                                                                        {"ZELVANO_API_KEY", s.key()},
                                                                        {"ZELVANO_CA_FILE", n.ca()},
                                                                        {"XDG_CONFIG_HOME", home_.path().string()}});
  }
  ~Hostctl() {
    child_->close_stdin();
    if (child_->wait() >= 128) ADD_FAILURE() << "hostctl was ended by a signal: " << child_->all_stderr();
  }
  // The calls written at once, so they are in flight together; their answers in the order given.
  std::vector<json> calls(const std::vector<json>& args) {
    std::string lines;
    for (size_t i = 0; i < args.size(); ++i)
      lines += json{{"id", id_ + i}, {"cmd", "api"}, {"args", args[i]}}.dump() + "\n";
    child_->write(lines);
    std::vector<json> out(args.size());
    for (size_t n = 0; n < args.size(); ++n) {
      json a = json::parse(child_->next_line());
      out.at(a["id"].get<size_t>() - id_) = a;
    }
    id_ += args.size();
    return out;
  }
  json call(const json& args) { return calls({args})[0]; }

 private:
  TempFolder home_{"zelvano-nginx-hostctl"};
  std::unique_ptr<Child> child_;
  size_t id_ = 1;
};

enum class Do { kGets, kPosts, kPause, kBurstGets, kBurstPosts };
struct Step {
  Do what;
  int count = 1;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  // The client reused a connection until nginx ended it after keepalive_requests requests.
  bool fills_a_connection = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every case signs in first (a changing call, like the posts). More than five changing calls before a
// pause leave more dead connections in the client's cache than libcurl's own retries cover.
const Case kCases[] = {
    {"SequenceLongerThanKeepaliveRequests", {{Do::kGets, 10}}, true},
    {"ReadsAndABurstThenPauses",
     {{Do::kGets, 4}, {Do::kBurstGets, 32}, {Do::kPause}, {Do::kGets, 4}, {Do::kPause}, {Do::kGets, 2}}},
    {"ChangingCallsThenAPauseThenReads", {{Do::kPosts, 6}, {Do::kPause}, {Do::kGets, 3}}},
    {"ChangingCallsAfterAPause", {{Do::kPosts, 6}, {Do::kPause}, {Do::kPosts, 6}, {Do::kGets, 2}}},
    {"BurstOfReadsAfterAPause", {{Do::kPosts, 6}, {Do::kGets, 2}, {Do::kPause}, {Do::kBurstGets, 16}}},
    {"BurstOfChangingCallsAfterAPause",
     {{Do::kGets, 3}, {Do::kPosts, 6}, {Do::kPause}, {Do::kBurstPosts, 8}, {Do::kGets, 3}}},
};

class ThroughNginx : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    try {
      sim_ = new Simulator();
      nginx_ = new Nginx(*sim_);
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete sim_;
    nginx_ = nullptr;
    sim_ = nullptr;
  }
  static Simulator* sim_;
  static Nginx* nginx_;
  static std::string setup_error_;
};
std::string ThroughNginx::setup_error_;
Simulator* ThroughNginx::sim_ = nullptr;
Nginx* ThroughNginx::nginx_ = nullptr;

TEST_P(ThroughNginx, EveryCallGetsItsAnswerAndEachChangeArrivesOnce) {
  ASSERT_NE(nginx_, nullptr) << setup_error_;
  const Case& c = GetParam();
  Simulator& sim = *sim_;
  Nginx& nginx = *nginx_;
  sim.control("POST", "reset");
  nginx.mark(std::string("begin-") + c.name);

  int posts = 0;
  auto get = [] { return json{{"method", "GET"}, {"path", "panel/dashboard"}}; };
  auto post = [&] {
    ++posts;
    return json{
        {"method", "POST"},
        {"path", "tickets"},
        {"body", {{"subject", "Talep " + std::to_string(posts)}, {"message", "Merhaba"}, {"category", "Teknik"}}}};
  };
  // Each answer is the service's own: the dashboard's figures, or the new ticket's number.
  auto check = [](const json& request, const json& answer, const std::string& where) {
    json shape =
        request["method"] == "GET" ? json{{"credits", "numeric"}, {"tickets", "array"}} : json{{"id", "integer"}};
    ASSERT_TRUE(answer.contains("ok")) << where << ": " << request["method"] << " " << request["path"] << " -> "
                                       << answer.dump();
    EXPECT_EQ(shape_mismatch(answer["ok"], shape), "") << where;
  };

  {
    Hostctl h(nginx, sim);
    json login = h.call({{"method", "POST"},
                         {"path", "auth/login"},
                         {"body", {{"username", "demo"}, {"email", "demo"}, {"password", "demo1234"}}}});
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      const std::string where = "step " + std::to_string(s + 1);
      if (step.what == Do::kPause) {
        std::this_thread::sleep_for(kPause);
        continue;
      }
      std::vector<json> requests;
      for (int i = 0; i < step.count; ++i)
        requests.push_back(step.what == Do::kGets || step.what == Do::kBurstGets ? get() : post());
      if (step.what == Do::kBurstGets || step.what == Do::kBurstPosts) {
        std::vector<json> answers = h.calls(requests);
        for (size_t i = 0; i < answers.size(); ++i)
          check(requests[i], answers[i], where + " call " + std::to_string(i + 1));
      } else {
        for (size_t i = 0; i < requests.size(); ++i)
          check(requests[i], h.call(requests[i]), where + " call " + std::to_string(i + 1));
      }
    }
  }

  nginx.mark(std::string("end-") + c.name);
  std::vector<Logged> logged = nginx.between(std::string("begin-") + c.name, std::string("end-") + c.name);
  int logged_posts = 0, logged_logins = 0;
  std::map<long, long> per_connection;
  std::string all;
  for (const Logged& l : logged) {
    all += l.method + " " + l.uri + " " + std::to_string(l.status) + " #" + std::to_string(l.connection) + "/" +
           std::to_string(l.nth) + "\n";
    if (l.method == "POST" && l.uri == "/api/v1/tickets") ++logged_posts;
    if (l.method == "POST" && l.uri == "/api/v1/auth/login") ++logged_logins;
    per_connection[l.connection] = std::max(per_connection[l.connection], l.nth);
  }
  for (const Logged& l : logged) EXPECT_EQ(l.status, 200) << "nginx answered otherwise:\n" << all;
  EXPECT_EQ(logged_posts, posts) << "each changing call reaches nginx once:\n" << all;
  EXPECT_EQ(logged_logins, 1) << all;

  int served_posts = 0;
  const json served = sim.control("GET", "requests")["requests"];
  for (const auto& r : served)
    if (r["method"] == "POST" && r["path"] == "/api/v1/tickets") ++served_posts;
  EXPECT_EQ(served_posts, posts) << "each changing call reaches the service once";

  if (c.fills_a_connection) {
    long most = 0;
    for (auto& [conn, n] : per_connection) most = std::max(most, n);
    EXPECT_EQ(most, kKeepaliveRequests) << "the client keeps a connection until nginx ends it:\n" << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThroughNginx, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
