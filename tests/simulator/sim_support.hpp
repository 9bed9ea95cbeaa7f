#pragma once
// Test helpers: run the simulator (and hostctl) as child processes, talk to them, and check JSON shapes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_folder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

using json = nlohmann::json;
using zelvano::test::Child;
using zelvano::test::TempFolder;

inline std::string random_key() {
  static const char* hex = "0123456789abcdef";
  std::string k = "zdm_";
  std::random_device rd;
  for (int i = 0; i < 40; ++i) k += hex[rd() % 16];
  return k;
}

// The tests through hostctl run against zelvano-hostctl.exe under Wine when ZELVANO_TEST_WINE_HOSTCTL
// names it (tests/windows/run.sh does, in its Wine prefix); ZELVANO_TEST_TRANSPORT_RUNNER then names
// the tool that adds the simulator's CA to the prefix's ROOT store.
inline const char* wine_hostctl() {
  const char* v = std::getenv("ZELVANO_TEST_WINE_HOSTCTL");
  return v && *v ? v : nullptr;
}

inline std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw std::runtime_error(name + " is not on PATH");
}

// Under Wine every simulator of the test program shares one RSA identity (Wine's TLS refuses some
// ECDSA signatures), trusted once in the prefix before any client starts.
inline std::vector<std::string> wine_identity_args() {
  static const std::string dir = [] {
    std::string folder = zelvano::test::make_temp_folder("zelvano-sim-wine").string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(wine_identity_args()[2], ec);
    });
    return folder;
  }();
  return {"--rsa", "--cert-dir", dir};
}

// A running simulator on a free port, with the control API.
class Simulator {
 public:
  explicit Simulator(std::string key = random_key(), std::vector<std::string> extra = {"--control"})
      : key_(std::move(key)) {
    std::vector<std::string> argv = {ZELVANO_SIMULATOR_BIN, "--port", "0", "--api-key", key_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (wine_hostctl())
      for (auto& a : wine_identity_args()) argv.push_back(a);
    child_ = std::make_unique<Child>(argv);
    std::string l1 = child_->next_line(), l2 = child_->next_line();
    if (l1.rfind("url: ", 0) != 0 || l2.rfind("ca: ", 0) != 0)
      throw std::runtime_error("unexpected start-up lines: " + l1 + " | " + l2);
    url_ = l1.substr(5);
    ca_ = l2.substr(4);
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    if (wine_hostctl()) trust_in_wine(ca_);
  }

  const std::string& url() const { return url_; }
  const std::string& ca() const { return ca_; }
  const std::string& key() const { return key_; }
  int port() const { return port_; }
  Child& process() { return *child_; }

  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(ca_.c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(30, 0);
    return c;
  }

  // One API call with the key; returns {status, parsed body (null when not JSON)}.
  std::pair<int, json> api(const std::string& method, const std::string& path, const json& body = nullptr,
                           const std::string& token = "", const std::string& lang = "tr") const {
    auto c = client();
    httplib::Headers h = {{"X-API-Key", key_}, {"Accept-Language", lang}, {"Accept", "application/json"}};
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET" ? c->Get(("/api/v1/" + path).c_str(), h)
                                        : c->Post(("/api/v1/" + path).c_str(), h, body.is_null() ? "" : body.dump(),
                                                  "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false).is_discarded() ? json() : json::parse(r->body)};
  }

  std::string login(const std::string& user, const std::string& password) const {
    auto [status, body] = api("POST", "auth/login", {{"username", user}, {"email", user}, {"password", password}});
    if (status != 200) throw std::runtime_error("login failed: " + body.dump());
    return body["data"]["token"];
  }

  json control(const std::string& method, const std::string& what, const json& body = json::object()) const {
    auto c = client();
    auto r = method == "GET" ? c->Get(("/__control/" + what).c_str())
                             : c->Post(("/__control/" + what).c_str(), body.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error("control " + what + " failed");
    return json::parse(r->body);
  }

  // Stops it and returns its exit status (128 + signal when a signal ended it).
  int stop() {
    if (stopped_) return status_;
    child_->signal(SIGTERM);
    status_ = child_->wait();
    stopped_ = true;
    return status_;
  }
  // A simulator that a signal ended (a crash, or a stop request it did not handle) fails the test.
  ~Simulator() {
    int status = stop();
    if (status >= 128) ADD_FAILURE() << "the simulator was ended by signal " << status - 128;
  }

 private:
  static void trust_in_wine(const std::string& ca) {
    static std::once_flag once;
    std::call_once(once, [&] {
      const char* runner = std::getenv("ZELVANO_TEST_TRANSPORT_RUNNER");
      if (!runner) throw std::runtime_error("ZELVANO_TEST_TRANSPORT_RUNNER is not set");
      Child trust({program_on_path("wine"), runner, "--trust", ca});
      trust.close_stdin();
      if (int rc = trust.wait(); rc != 0)
        throw std::runtime_error("cannot trust the simulator's CA in Wine: " + trust.all_stderr());
    });
  }

  std::string key_, url_, ca_;
  int port_ = 0;
  bool stopped_ = false;
  int status_ = 0;
  std::unique_ptr<Child> child_;
};

// Sends bytes exactly as given over TLS and returns everything the server sent back before closing.
// Returns nullopt when the TLS connection could not be made.
inline std::optional<std::string> raw_exchange(const Simulator& s, const std::string& request) {
  // A server that refuses a request early closes while we still write: that is an answer, not a crash.
  static const bool pipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)pipe_ignored;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, s.ca().c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(s.port())).c_str());
  std::optional<std::string> out;
  if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1) {
    BIO_write(bio, request.data(), static_cast<int>(request.size()));
    std::string got;
    char buf[4096];
    int n;
    while ((n = BIO_read(bio, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    out = got;
  }
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return out;
}

inline std::string get_request(const Simulator& s, const std::string& target, const std::vector<std::string>& headers) {
  std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  for (auto& h : headers) r += h + "\r\n";
  return r + "Connection: close\r\n\r\n";
}

// Shape check: a shape is a type name ("string", "number", "numeric", "integer", "bool", "array",
// "object", "null", "any", "flag", "string|null"…), an object of member shapes (value must be an object
// holding each), or a one-element array (value must be a non-empty array whose elements all match).
// Returns an empty text when it matches, else where it did not.
inline std::string shape_mismatch(const json& v, const json& shape, const std::string& at = "$") {
  if (shape.is_string()) {
    std::string s = shape;
    size_t start = 0;
    while (true) {
      size_t bar = s.find('|', start);
      std::string t = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      bool ok = t == "any" || t == "flag" || (t == "string" && v.is_string()) || (t == "number" && v.is_number()) ||
                (t == "integer" && v.is_number_integer()) ||
                (t == "numeric" && (v.is_number() || (v.is_string() && !v.get<std::string>().empty()))) ||
                (t == "bool" && v.is_boolean()) || (t == "array" && v.is_array()) || (t == "object" && v.is_object()) ||
                (t == "null" && v.is_null());
      if (ok) return "";
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return at + ": expected " + s + ", got " + v.dump().substr(0, 200);
  }
  if (shape.is_object()) {
    if (!v.is_object()) return at + ": expected an object, got " + v.dump().substr(0, 200);
    for (auto& [k, sub] : shape.items()) {
      if (!v.contains(k)) return at + ": missing member " + k;
      if (auto m = shape_mismatch(v[k], sub, at + "." + k); !m.empty()) return m;
    }
    return "";
  }
  if (shape.is_array() && shape.size() == 1) {
    if (!v.is_array() || v.empty()) return at + ": expected a non-empty array, got " + v.dump().substr(0, 200);
    for (size_t i = 0; i < v.size(); ++i)
      if (auto m = shape_mismatch(v[i], shape[0], at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
    return "";
  }
  return at + ": bad shape in the test";
}

}  // namespace simtest
