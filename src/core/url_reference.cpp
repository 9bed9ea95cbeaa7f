#include "core/url_resolve.hpp"

#include <string_view>

namespace zelvano {
namespace {

// Whether the text starts with "scheme:".
bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// RFC 3986 section 5.2.2 up to the merged text, which the build's parser then reads (dot segments
// included): libcurl's own merging drops the empty segment of ".//x".
Result<UrlParts> resolve_reference(const std::string& base, const std::string& reference) {
  std::string_view ref(reference);
  ref = ref.substr(0, ref.find('#'));
  for (unsigned char c : ref)
    if (c <= 0x20 || c >= 0x7f) return fail("a space, control or non-ASCII character in it");
  if (has_scheme(ref)) return parse_url(std::string(ref));
  auto b = parse_url(base);
  if (!b) return b;
  if (ref.starts_with("//")) return parse_url(b->scheme + ":" + std::string(ref));
  const std::string origin = b->scheme + "://" + b->host + ":" + std::to_string(b->port);
  const std::string_view ref_path = ref.substr(0, ref.find('?'));
  const std::string_view ref_query = ref.substr(ref_path.size());  // with its '?'
  std::string target;
  if (ref_path.empty())
    target = b->path + (ref_query.empty() ? (b->query ? "?" + *b->query : "") : std::string(ref_query));
  else if (ref_path.front() == '/')
    target = std::string(ref);
  else
    target = b->path.substr(0, b->path.rfind('/') + 1) + std::string(ref);
  return parse_url(origin + target);
}

}  // namespace zelvano
