// URL resolution: whatever path the page sends (first line) and whatever GET parameters (the rest, as
// JSON), the request URL stays on the service's origin and carries only characters a URL may hold.
#include "core/service_call.hpp"
#include "core/url_resolve.hpp"
#include "fuzz_host.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvano;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  std::string_view path = input.substr(0, newline);
  Json params = newline == std::string_view::npos ? Json() : parse_or_null(input.substr(newline + 1));

  static const std::string kBase = "https://zelvano.com/api/v1";
  auto url = build_request_url(kBase, path, params.is_object() ? &params : nullptr);
  if (url) {
    fuzz::require(url->starts_with("https://zelvano.com/"), "a request URL left the service's origin");
    for (unsigned char c : *url) {
      fuzz::require(c > 0x20 && c < 0x7f, "a request URL holds a space, a control or a non-ASCII byte");
      fuzz::require(c != '#', "a request URL holds a fragment");
    }
  }

  // The resolver on its own, for text as the service call hands it over: printable ASCII, no fragment.
  bool clean = input.find('#') == std::string_view::npos;
  for (unsigned char c : input) clean = clean && c > 0x20 && c < 0x7f;
  if (clean) {
    auto resolved = resolve_url(std::string(input));
    if (resolved) fuzz::require(resolved->without_query.find('?') == std::string::npos, "a query left in the path");
  }
  return 0;
}
