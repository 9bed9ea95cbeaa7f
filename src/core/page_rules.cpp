#include "core/page_rules.hpp"

#include "core/embedded_files.hpp"
#include "core/url_opener.hpp"

#include <memory>
#include <thread>

namespace zelvano {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string ServedResponse::header_block() const {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return block;
}

ServedResponse serve_path(std::string_view path) {
  ServedResponse r;
  if (auto file = lookup_embedded(path)) {
    r.status = 200;
    r.reason = "OK";
    r.headers.emplace_back("Content-Type", file->content_type);
    if (file->content_type == "text/html") r.headers.emplace_back("Content-Security-Policy", served_policy());
    r.body = std::move(file->bytes);
  } else {
    r.status = 404;
    r.reason = "Not Found";
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body = "Not Found";
  }
  // The files change with each build; a cached copy would outlive an update.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

std::optional<std::string> path_on_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.size() <= origin.size() || !equal_ignoring_case(url.substr(0, origin.size()), origin))
    return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  if (rest.front() != '/') return std::nullopt;  // another port, a longer host name, user info…
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

Navigation judge_navigation(std::string_view url, std::string_view origin, bool user_initiated) {
  if (path_on_origin(url, origin)) return Navigation::allow;
  return user_initiated && may_open(url) ? Navigation::cancel_and_open : Navigation::cancel;
}

Navigation judge_new_window(std::string_view url, std::string_view origin, bool user_initiated) {
  if (path_on_origin(url, origin)) return Navigation::cancel;
  return user_initiated && may_open(url) ? Navigation::cancel_and_open : Navigation::cancel;
}

ViewSettings view_settings(bool release_build) {
  ViewSettings s;
  s.dev_tools = !release_build;
  return s;
}

std::string envelope_of(const Answer& answer) { return to_compact(Json{{answer.ok ? "ok" : "error", answer.value}}); }

void dispatch_page_message(CommandTable* table, std::string_view text, UiPoster& ui,
                           std::function<void(std::string)> reply) {
  if (!table) return reply(envelope_of({false, "the host is not ready"}));
  Json msg = parse_or_null(text);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return reply(envelope_of({false, "unreadable command message"}));
  const auto ui_thread = std::this_thread::get_id();
  auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  UiPoster* poster = &ui;
  table->dispatch(msg["cmd"].get<std::string>(), msg.contains("args") ? msg["args"] : Json(),
                  [shared_reply, poster, ui_thread](Answer a) {
                    std::string envelope = envelope_of(a);
                    if (std::this_thread::get_id() == ui_thread)
                      (*shared_reply)(std::move(envelope));
                    else
                      poster->post([shared_reply, envelope = std::move(envelope)]() mutable {
                        (*shared_reply)(std::move(envelope));
                      });
                  });
}

std::optional<TaggedMessage> read_tagged_message(std::string_view message) {
  Json m = parse_or_null(message);
  if (!m.is_object()) return std::nullopt;
  auto id = m.find("id");
  auto text = m.find("message");
  if (id == m.end() || !id->is_number_unsigned() || text == m.end() || !text->is_string()) return std::nullopt;
  return TaggedMessage{*id, text->get<std::string>()};
}

std::string tagged_reply(const Json& id, const std::string& envelope) {
  return to_compact(Json{{"envelope", envelope}, {"id", id}});
}

const std::string& tagged_channel_post_expression() {
  static const std::string expression = R"JS((function () {
    var port = window.chrome && window.chrome.webview;
    var waiting = new Map();
    var next = 1;
    if (port) port.addEventListener('message', function (event) {
      var d = event.data;
      if (!d || typeof d.id !== 'number' || typeof d.envelope !== 'string' || !waiting.has(d.id)) return;
      var resolve = waiting.get(d.id);
      waiting.delete(d.id);
      resolve(d.envelope);
    });
    return function (text) {
      if (!port) return Promise.reject('the host channel is not available');
      return new Promise(function (resolve) {
        var id = next++;
        waiting.set(id, resolve);
        port.postMessage(JSON.stringify({ id: id, message: text }));
      });
    };
  })())JS";
  return expression;
}

std::string top_frame_only(const std::string& script) { return "if (window === window.top) {\n" + script + "}\n"; }

}  // namespace zelvano
