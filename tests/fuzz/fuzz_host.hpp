#pragma once
// What the fuzz targets share: a host state with no network and no keyring, and a check that stops
// the run the way libFuzzer records a finding.
#include "core/commands.hpp"
#include "core/url_opener.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace zelvano::fuzz {

// A property that must hold for every input; a violation is a finding like a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: property violated: %s\n", what);
  std::abort();
}

inline const std::string kKey = "zts_fuzz00000000000000000000abcdefghij0123456789";
inline const std::string kToken = "tok-fuzz-session-7f3a9c";

// Neither the key nor the token may come back in an answer, unless the input itself carried it.
inline void require_no_secret(std::string_view input, const std::string& text) {
  for (const std::string& secret : {kKey, kToken}) {
    if (input.find(secret) != std::string_view::npos) continue;
    require(text.find(secret) == std::string::npos, "an answer holds the key or the session token");
  }
}

class CannedClient final : public HttpClient {
 public:
  HttpResponse perform(const HttpRequest&) override {
    HttpResponse r;
    r.received = true;
    r.status = 200;
    r.body_complete = true;
    r.body = R"({"data":{"ok":true}})";
    return r;
  }
};

class NoOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string&) override { return {}; }
};

// The command table over a host that answers every service call with a canned success.
struct Host {
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<HostState> state;
  std::shared_ptr<TaskRunner> runner = std::make_shared<TaskRunner>();
  std::unique_ptr<CommandTable> table;

  Host() {
    state = std::make_shared<HostState>(store, "com.zelvano.clientarea.fuzz");
    state->api_base = "https://zelvano.com/api/v1";
    state->api_key = kKey;
    state->http = std::make_shared<CannedClient>();
    state->opener = std::make_shared<NoOpener>();
    char tmpl[] = "/tmp/zelvano-fuzz.XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) state->settings_path = std::filesystem::path(dir) / "settings.json";
    table = std::make_unique<CommandTable>(state, runner);
  }
  ~Host() {
    if (!state->settings_path.empty()) std::filesystem::remove_all(state->settings_path.parent_path());
  }
  void hold_token() { state->token.update(kToken); }
};

// Runs one command and waits for its one answer (a second answer throws, none hangs: both are findings).
inline Answer dispatch_once(Host& host, const std::string& name, const Json& args) {
  auto done = std::make_shared<std::promise<Answer>>();
  host.table->dispatch(name, args, [done](Answer a) { done->set_value(std::move(a)); });
  return done->get_future().get();
}

// What the page or hostctl receives must serialise to one line of JSON, whatever bytes came in.
inline std::string envelope(const Answer& a) {
  require(a.ok || a.value.is_string() || (a.value.is_object() && a.value.contains("code")),
          "an error is neither a text nor an API error object");
  std::string text = to_compact(Json{{a.ok ? "ok" : "error", a.value}});
  require(text.find('\n') == std::string::npos, "an answer spans more than one line");
  require(!parse_or_null(text).is_null(), "an answer is not valid JSON");
  return text;
}

}  // namespace zelvano::fuzz
