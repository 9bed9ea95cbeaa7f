// URL resolution: whatever path the page sends (first line) and whatever GET parameters (the rest, as
// JSON), the request URL stays on the service's origin and carries only characters a URL may hold; and
// whatever Location the service sends, the URL followed is the one that was checked.
#include "core/service_call.hpp"
#include "core/origin.hpp"
#include "core/url_resolve.hpp"
#include "fuzz_host.hpp"

#include <cstddef>
#include <cstdint>

namespace zelvano {
// url_rfc3986_side.cpp: the Windows build's parser and reference resolution.
Result<UrlParts> rfc3986_parse_url(const std::string& text);
Result<UrlParts> rfc3986_resolve_reference(const std::string& base, const std::string& reference);
}  // namespace zelvano

namespace {

// The same answer from both builds: both refuse, or both give the same parts.
void require_same(const zelvano::Result<zelvano::UrlParts>& curl, const zelvano::Result<zelvano::UrlParts>& rfc,
                  const char* what) {
  zelvano::fuzz::require(curl.ok() == rfc.ok() && (!curl.ok() || *curl == *rfc), what);
}

}  // namespace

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

  // The parser on its own: whatever it takes, the URL rebuilt from its parts parses back to them (the
  // request goes to that URL, so what was checked is what is sent).
  require_same(parse_url(std::string(input)), rfc3986_parse_url(std::string(input)),
               "the two builds' URL parsers read a URL differently");
  if (auto parts = parse_url(std::string(input))) {
    auto again = parse_url(parts->url());
    fuzz::require(again && *again == *parts, "a rebuilt URL parses to other parts");
  }

  // The input as a Location: a target on the service's origin is a URL of that origin.
  static const UrlParts kService = *parse_url(kBase);
  if (auto reference = screen_location(input))
    require_same(resolve_reference(kBase + "/start?q", *reference),
                 rfc3986_resolve_reference(kBase + "/start?q", *reference),
                 "the two builds resolve a Location differently");
  if (auto target = redirect_target(kBase + "/start", input)) {
    const std::string url = target->url();
    auto again = parse_url(url);
    fuzz::require(again && *again == *target, "a redirect target rebuilds to other parts");
    if (same_origin(*target, kService))
      fuzz::require(url.starts_with("https://zelvano.com/"), "a redirect on the service's origin left it");
    for (unsigned char c : url) fuzz::require(c > 0x20 && c < 0x7f, "a redirect URL holds a byte it cannot send");
  }
  return 0;
}
