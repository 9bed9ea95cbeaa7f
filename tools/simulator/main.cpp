// zelvano-simulator: the Zelvano customer-area service, played on loopback over HTTPS.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "certs.hpp"
#include "connection_threads.hpp"
#include "service.hpp"
#include "tls_server.hpp"

extern const char* const kSeedJson;

namespace {

constexpr size_t kMaxConnections = 2048;  // one thread each; the client may hold many at once
constexpr int kBacklog = 1024;
constexpr size_t kKeepAliveRequests = 100000;

void usage(std::FILE* to) {
  std::fputs(
      "usage: zelvano-simulator [--port N] [--api-key KEY] [--control] [--cert-dir DIR] [--rsa]\n"
      "  --port N       port on 127.0.0.1 (0, the default, picks a free one)\n"
      "  --api-key KEY  the application key to accept (else $ZELVANO_API_KEY)\n"
      "  --control      serve the test control API under /__control/ (and keep a request log)\n"
      "  --cert-dir DIR keep the CA and server certificate in DIR (reused when present)\n"
      "  --rsa          make a new identity with RSA keys instead of ECDSA (for clients under Wine)\n"
      "The service is announced as https://localhost:PORT, the name its certificate carries.\n"
      "\n"
      "Control API (only with --control; JSON bodies; no API key needed):\n"
      "  POST /__control/reset           back to the seed data; ends sessions, clears the log and faults\n"
      "  GET  /__control/requests        the logged requests, oldest first: method, path, query, headers\n"
      "                                  in wire order, body (cut to 64 KiB, full size in body_bytes);\n"
      "                                  the newest 2000 and at most 16 MiB are kept\n"
      "  GET  /__control/codes           the second-factor codes \"e-mailed\", by address (last 10 each)\n"
      "  POST /__control/pay/ORDER       marks a top-up order paid, as the payment page's button does\n"
      "  POST /__control/clock           {\"advance_seconds\": N}: moves the service's clock on (codes,\n"
      "                                  the 30 s resend wait and sessions unused for a day run out)\n"
      "  POST /__control/referral        {\"user\": \"demo\", \"username\": U, \"deposit_count\": N,\n"
      "                                  \"deposit_total\": X}: a new customer through someone's link\n"
      "  POST /__control/fault           scripts the next matching answers; members:\n"
      "       path        API path (\"tickets\") or full path (\"/paytr/90001\"); empty or \"*\": any\n"
      "       method      \"GET\", \"POST\"...; empty: any          times  how many requests (1; 0 clears)\n"
      "       delay_ms    wait first, then answer normally\n"
      "       status, body  answer this instead (a text body is sent as HTML, anything else as JSON)\n"
      "       hang        never answer (until the simulator stops)\n"
      "       drop        cut the connection once the request is read, without carrying it out\n"
      "       drop_after  carry the request out, then cut the connection instead of answering\n"
      "       omit        [JSON pointers] removed from the real answer, e.g. [\"/data/user\"]\n"
      "       set         {JSON pointer: value} written into the real answer, e.g. {\"/data/domains\": []}\n"
      "       unwrap      true: the real answer's data member becomes the whole body\n"
      "       act         a variation of the real handler:\n"
      "                   second_factor_again  auth/verify takes the code and asks for another one\n"
      "                   text_order_id        payments/paytr hands out a text order id (ZP-90001)\n"
      "                   mailbox_passwords    GET webmail lists each mailbox's password\n",
      to);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "zelvano-simulator: %s\n", why.c_str());
  std::exit(2);
}

struct Options {
  int port = 0;
  std::string api_key;
  bool control = false;
  std::string cert_dir;
  bool rsa = false;
};

Options parse(int argc, char** argv) {
  Options o;
  bool have_key = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], value;
    auto eq = a.find('=');
    bool inline_value = a.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inline_value) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    auto next = [&]() -> std::string {
      if (inline_value) return value;
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port") {
      std::string v = next();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) fail("--port needs a number from 0 to 65535");
      o.port = static_cast<int>(p);
    } else if (a == "--api-key") {
      o.api_key = next();
      have_key = true;
    } else if (a == "--control" && !inline_value) {
      o.control = true;
    } else if (a == "--rsa" && !inline_value) {
      o.rsa = true;
    } else if (a == "--cert-dir") {
      o.cert_dir = next();
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else {
      usage(stderr);
      fail("unknown argument " + a);
    }
  }
  if (!have_key) {
    const char* env = std::getenv("ZELVANO_API_KEY");
    if (env) o.api_key = env;
  }
  if (o.api_key.empty())
    fail(
        "no API key: pass --api-key KEY or set ZELVANO_API_KEY (a 4-character prefix ending in '_' "
        "and 40 lower-case letters or digits, e.g. zdm_ followed by 40 hex digits)");
  static const std::regex key_re("^[A-Za-z0-9]{3}_[a-z0-9]{40}$");
  if (!std::regex_match(o.api_key, key_re))
    fail("the API key must be a 4-character prefix ending in '_' followed by 40 lower-case letters or digits");
  return o;
}

std::mutex out_mu;
void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);

  // Signals are taken synchronously by the main thread; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  namespace fs = std::filesystem;
  fs::path cert_dir;
  bool own_dir = false;
  if (opt.cert_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvano-sim-XXXXXX";
    if (!mkdtemp(templ.data())) fail("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    cert_dir = templ;
    own_dir = true;
  } else {
    cert_dir = fs::absolute(opt.cert_dir);
    std::error_code ec;
    fs::create_directories(cert_dir, ec);
    if (ec) fail("cannot create " + cert_dir.string() + ": " + ec.message());
  }
  auto cleanup = [&] {
    std::error_code ec;
    if (own_dir) fs::remove_all(cert_dir, ec);
  };

  sim::TlsIdentity identity;
  try {
    identity = sim::load_or_create_identity(cert_dir, opt.rsa ? sim::KeyKind::kRsa : sim::KeyKind::kEcdsa);
  } catch (const std::exception& e) {
    cleanup();
    fail(e.what());
  }

  sim::TlsServer server(identity);
  if (!server.is_valid()) {
    cleanup();
    fail("cannot set up TLS with the server certificate");
  }
  server.new_task_queue = [] { return new sim::ConnectionThreads(kMaxConnections); };
  // A client keeps its connection for as long as it likes (the library's default closes after 5 requests).
  server.set_keep_alive_max_count(kKeepAliveRequests);

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      cleanup();
      fail("cannot bind to a free port on 127.0.0.1");
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    cleanup();
    fail("cannot bind to 127.0.0.1:" + std::to_string(port) + " (in use?)");
  }
  server.widen_backlog(kBacklog);

  // By name, as the certificate has it: Wine's TLS matches no IP address in a certificate.
  const std::string url = "https://localhost:" + std::to_string(port);
  nlohmann::json seed;
  try {
    seed = nlohmann::json::parse(kSeedJson);
  } catch (const std::exception& e) {
    cleanup();
    fail(std::string("bad seed data: ") + e.what());
  }
  sim::Service service({opt.api_key, url, opt.control, print_line}, std::move(seed));
  service.install(server);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    print_line(req.method + " " + req.path + " " + std::to_string(res.status));
  });

  // The address is announced only once the server accepts: a stop signal sent right after the
  // announcement must find it running (a stop before that would be lost).
  std::thread serve([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  print_line("url: " + url);
  print_line("ca: " + (cert_dir / "ca.pem").string());
  print_line("demo accounts:");
  for (const auto& line : service.account_lines()) print_line("  " + line);
  if (opt.control) print_line("control API: " + url + "/__control/");

  int sig = 0;
  sigwait(&stop_signals, &sig);
  service.stop();
  server.stop();
  serve.join();
  cleanup();
  return 0;
}
