// Bridge arguments for each command: the first byte picks the command, the rest is its arguments (JSON
// when it parses, else the text itself). Every call gets exactly one answer, which is one line of JSON
// and never holds the key or the session token.
#include "fuzz_host.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvano;
  static fuzz::Host host;
  static const char* kCommands[] = {"get_lang", "set_lang", "api", "session_check", "logout", kOpenUrlCommand};
  if (size == 0) return 0;
  const std::string name = kCommands[data[0] % (sizeof kCommands / sizeof *kCommands)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json args = parse_or_null(rest);
  if (args.is_null() && !rest.empty()) args = std::string(rest);

  host.hold_token();
  Answer a = fuzz::dispatch_once(host, name, args);
  fuzz::require_no_secret(rest, fuzz::envelope(a));
  std::string lang = host.state->language.get();
  fuzz::require(lang == "tr" || lang == "en", "the language in memory is neither tr nor en");
  return 0;
}
