#include "core/url_resolve.hpp"

#include <algorithm>
#include <string_view>

namespace zelvano {
namespace {

// RFC 3986 section 5.2.4. Only literal dots count: "%2e" is a name, as libcurl treats it.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  auto drop_last_segment = [&out] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto end = in.find('/', in.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

}  // namespace

Result<ResolvedUrl> resolve_url(const std::string& text) {
  const auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return fail("not a URL");
  for (std::size_t i = 0; i < sep; ++i)
    if (!scheme_char(text[i], i == 0)) return fail("not a URL");
  const auto authority_end = text.find_first_of("/?", sep + 3);
  if (authority_end == sep + 3) return fail("not a URL");  // no host

  ResolvedUrl out;
  std::string_view rest =
      std::string_view(text).substr(authority_end == std::string::npos ? text.size() : authority_end);
  std::string_view path = rest.substr(0, rest.find('?'));
  if (path.size() < rest.size()) out.query = std::string(rest.substr(path.size() + 1));
  out.without_query = text.substr(0, text.size() - rest.size());
  std::string resolved = remove_dot_segments(path);
  out.without_query += resolved.empty() ? "/" : resolved;
  return out;
}

namespace {

// Whether the text starts with "scheme:".
bool has_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return false;
  return true;
}

}  // namespace

// RFC 3986 section 5.2.2, for the references a service sends in a Location header.
Result<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  std::string_view ref(reference);
  ref = ref.substr(0, ref.find('#'));
  for (unsigned char c : ref)
    if (c <= 0x20 || c == 0x7f) return fail("not a URL");  // unencoded text is not a reference we follow
  std::string target;
  if (has_scheme(ref)) {
    target = std::string(ref);
  } else {
    const auto sep = base.find("://");
    if (sep == std::string::npos) return fail("not a URL");
    const std::string scheme = base.substr(0, sep);
    const auto authority_end = std::min(base.find_first_of("/?", sep + 3), base.size());
    const std::string origin = base.substr(0, authority_end);
    std::string_view rest = std::string_view(base).substr(authority_end);
    std::string_view base_path = rest.substr(0, rest.find('?'));
    std::string_view base_query = rest.substr(base_path.size());
    if (ref.starts_with("//")) {
      target = scheme + ":" + std::string(ref);
    } else {
      std::string_view ref_path = ref.substr(0, ref.find('?'));
      std::string_view ref_query = ref.substr(ref_path.size());
      if (ref_path.empty()) {
        target = origin + std::string(base_path.empty() ? "/" : base_path) +
                 std::string(ref_query.empty() ? base_query : ref_query);
      } else if (ref_path.front() == '/') {
        target = origin + std::string(ref_path) + std::string(ref_query);
      } else {
        std::string merged(base_path.empty() ? "/" : base_path.substr(0, base_path.rfind('/') + 1));
        target = origin + merged + std::string(ref_path) + std::string(ref_query);
      }
    }
  }
  auto resolved = resolve_url(target);
  if (!resolved) return fail(resolved.error());
  return resolved->query.empty() && target.find('?') == std::string::npos
             ? resolved->without_query
             : resolved->without_query + "?" + resolved->query;
}

}  // namespace zelvano
