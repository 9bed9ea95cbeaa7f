#include "platform/windows/windows_platform.hpp"

namespace zelvano {
namespace {

// Stands in for the Windows HTTP client until it exists: the setup step succeeds, so the commands that
// need no service (languages, open-URL, session_check without a token, logout's local clearing) work,
// and each service request answers a NETWORK error naming the cause.
class UnavailableHttpClient final : public HttpClient {
 public:
  HttpResponse perform(const HttpRequest&) override {
    HttpResponse r;
    r.error = kNoHttpClientText;
    return r;
  }
};

}  // namespace

ClientFactory unavailable_client_factory() {
  return [](const Config&) -> Result<std::shared_ptr<HttpClient>> {
    return std::shared_ptr<HttpClient>(std::make_shared<UnavailableHttpClient>());
  };
}

}  // namespace zelvano
