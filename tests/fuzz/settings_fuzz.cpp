// The settings reader: any bytes in settings.json give "tr" or "en", and "en" only for an object whose
// one "lang" member is the text "en".
#include "core/json_rules.hpp"
#include "core/settings_store.hpp"
#include "fuzz_host.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvano;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string lang = language_from_bytes(bytes);
  fuzz::require(lang == "tr" || lang == "en", "the language is neither tr nor en");
  if (lang == "en") {
    Json plain = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    fuzz::require(!plain.is_discarded() && plain.is_object(), "en from a text that is not a JSON object");
    auto it = plain.find("lang");
    fuzz::require(it != plain.end() && *it == "en", "en from an object whose lang is not \"en\"");
    fuzz::require(!bytes.starts_with("\xEF\xBB\xBF"), "en from a file with a byte-order mark");
  }
  return 0;
}
