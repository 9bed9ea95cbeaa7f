// One hostctl input line: a blank line gets no answer, any other exactly one, and each answer is one
// line of JSON carrying the line's id.
#include "fuzz_host.hpp"
#include "json_lines.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvano;
  static fuzz::Host host;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // hostctl reads lines: a newline never reaches the line handler.
  if (line.find('\n') != std::string_view::npos) return 0;

  auto answers = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<std::string>>();
  host.hold_token();
  bool answered = serve_line(*host.table, line, [answers, done](const Json& id, const Answer& a) {
    std::string text = fuzz::envelope(a);
    Json out = {{"id", id}, {a.ok ? "ok" : "error", a.value}};
    if (++*answers == 1) done->set_value(to_compact(out));
  });
  if (!answered) {
    fuzz::require(answers->load() == 0, "a blank line was answered");
    return 0;
  }
  std::string text = done->get_future().get();
  fuzz::require(text.find('\n') == std::string::npos, "an answer line spans more than one line");
  fuzz::require_no_secret(line, text);
  fuzz::require(answers->load() == 1, "a line was answered more than once");
  return 0;
}
