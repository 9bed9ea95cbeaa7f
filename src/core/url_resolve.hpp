#pragma once
// Resolves the dot segments of a request URL and splits off its query. The text given needs no more
// encoding (the service call cleans it first). One definition per build: libcurl's URL API where the
// build has libcurl (url_resolve_curl.cpp), RFC 3986's remove_dot_segments alone elsewhere
// (url_resolve_rfc3986.cpp); the request-URL table of the host tests holds both to the same answers.
#include "core/result.hpp"

#include <string>

namespace zelvano {

struct ResolvedUrl {
  std::string without_query;  // scheme, authority and the resolved path
  std::string query;          // after the first '?', as given; empty when none
};

// Fails when the text is not an absolute URL.
Result<ResolvedUrl> resolve_url(const std::string& text);

// A reference (such as a Location header) resolved against an absolute URL, without its fragment.
// Fails when it does not form a URL.
Result<std::string> resolve_reference(const std::string& base, const std::string& reference);

}  // namespace zelvano
