#pragma once
// Test helpers: run the simulator (and hostctl) as child processes, talk to them, and check JSON shapes.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_folder.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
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

// A running simulator on a free port, with the control API.
class Simulator {
 public:
  explicit Simulator(std::string key = random_key(), std::vector<std::string> extra = {"--control"})
      : key_(std::move(key)) {
    std::vector<std::string> argv = {ZELVANO_SIMULATOR_BIN, "--port", "0", "--api-key", key_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<Child>(argv);
    std::string l1 = child_->next_line(), l2 = child_->next_line();
    if (l1.rfind("url: ", 0) != 0 || l2.rfind("ca: ", 0) != 0)
      throw std::runtime_error("unexpected start-up lines: " + l1 + " | " + l2);
    url_ = l1.substr(5);
    ca_ = l2.substr(4);
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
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

  int stop() {
    child_->signal(SIGTERM);
    return child_->wait();
  }

 private:
  std::string key_, url_, ca_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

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
