// transport-runner.exe: the WinHTTP client as a service for tests that run on Linux. The host tests'
// table of service calls runs the core's service call in the Linux test process, and each request
// it makes is performed here, under Wine, by the Windows transport. JSON lines on standard streams:
//   {"id":1,"op":"client","limit_ms":700,"ca":"<PEM>"}          → {"id":1,"client":1} or {"id":1,"error":"…"}
//     (optional: "allow_plain_http":true for a loopback test server without TLS, "max_body_bytes":N)
//   {"id":2,"op":"perform","client":1,"request":{…}}            → {"id":2,"response":{…}}  (in completion order)
// Every text of a request or response crosses in hex (it need not be UTF-8).
// A "ca" is added to the current user's ROOT store first: that is how a private CA is trusted on Windows.
//   transport-runner.exe --trust FILE.pem                        adds one CA and exits
#include "core/json_rules.hpp"
#include "hex.hpp"
#include "platform/windows/windows_platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

using namespace zelvano;
using zelvano::test::hex_decode;
using zelvano::test::hex_encode;

namespace {

// The PEM's certificate into the current user's ROOT store (Wine asks no question; Windows would).
std::optional<std::string> trust(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return "the CA is not a PEM certificate";
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                       nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) return "cannot open the current user's ROOT store";
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  if (!ok) return "cannot add the CA to the ROOT store (error " + std::to_string(GetLastError()) + ")";
  return std::nullopt;
}

std::mutex out_mutex;
void write_line(const Json& line) {
  std::string text = to_compact(line) + "\n";
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

HttpRequest request_of(const Json& j) {
  HttpRequest r;
  r.method = hex_decode(j.at("method"));
  r.url = hex_decode(j.at("url"));
  for (const auto& h : j.at("headers")) r.headers.emplace_back(hex_decode(h.at(0)), hex_decode(h.at(1)));
  r.has_body = j.at("has_body");
  r.body = hex_decode(j.at("body"));
  r.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(j.at("deadline_ms").get<long long>());
  r.max_body = j.at("max_body");
  r.may_resend = j.at("may_resend");
  return r;
}

Json response_json(const HttpResponse& r) {
  return {{"received", r.received},
          {"error", hex_encode(r.error)},
          {"status", r.status},
          {"location", r.location ? Json(hex_encode(*r.location)) : Json()},
          {"body_complete", r.body_complete},
          {"too_large", r.too_large},
          {"body", hex_encode(r.body)}};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && std::wstring(argv[1]) == L"--trust") {
    std::ifstream in(argv[2], std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto err = trust(pem);
    if (err) std::fprintf(stderr, "transport-runner: %s\n", err->c_str());
    return err ? 1 : 0;
  }
  std::map<long, std::shared_ptr<HttpClient>> clients;
  std::vector<std::thread> calls;
  long next_client = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    Json msg = parse_or_null(line);
    if (!msg.is_object()) continue;
    Json id = msg.value("id", Json());
    std::string op = msg.value("op", "");
    if (op == "client") {
      if (msg.contains("ca") && msg["ca"].is_string() && !msg["ca"].get<std::string>().empty()) {
        if (auto err = trust(msg["ca"])) {
          write_line({{"id", id}, {"error", *err}});
          continue;
        }
      }
      WinHttpClientOptions options;
      options.time_limit = std::chrono::milliseconds(msg.value("limit_ms", 45000));
      options.allow_plain_http = msg.value("allow_plain_http", false);
      if (msg.contains("max_body_bytes")) options.max_body_bytes = msg["max_body_bytes"];
      auto client = make_winhttp_client(options, ProxyChoice{ProxyChoice::kDirect, {}});
      if (!client) {
        write_line({{"id", id}, {"error", client.error()}});
        continue;
      }
      clients[++next_client] = *client;
      write_line({{"id", id}, {"client", next_client}});
    } else if (op == "perform") {
      auto it = clients.find(msg.value("client", 0L));
      if (it == clients.end()) {
        write_line({{"id", id}, {"error", "no such client"}});
        continue;
      }
      calls.emplace_back([client = it->second, request = request_of(msg.at("request")), id] {
        write_line({{"id", id}, {"response", response_json(client->perform(request))}});
      });
    }
  }
  for (auto& t : calls) t.join();
  return 0;
}
