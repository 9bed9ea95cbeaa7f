#include "core/url_resolve.hpp"

#include <curl/curl.h>

#include <memory>

namespace zelvano {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

Result<ResolvedUrl> resolve_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return fail("not a URL");

  // The query is taken out as text and the rest assembled without it: libcurl would rewrite
  // percent-escapes in a query it assembles.
  ResolvedUrl out;
  {
    char* q = nullptr;
    if (curl_url_get(url.get(), CURLUPART_QUERY, &q, 0) == CURLUE_OK && q) {
      std::unique_ptr<char, CurlFree> held(q);
      out.query = q;
    }
  }
  if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK) return fail("not a URL");
  char* full = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return fail("not a URL");
  std::unique_ptr<char, CurlFree> held(full);
  out.without_query = full;
  return out;
}

Result<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return fail("not a URL");
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) != CURLUE_OK) return fail("not a URL");
  if (curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return fail("not a URL");
  char* full = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return fail("not a URL");
  std::unique_ptr<char, CurlFree> held(full);
  return std::string(full);
}

}  // namespace zelvano
