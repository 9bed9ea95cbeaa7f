#include "platform/linux/curl_http_client.hpp"
#include "core/setup.hpp"

namespace zelvano {

ClientFactory curl_client_factory() {
  return [](const Config& config) {
    CurlClientOptions options;
    options.extra_ca_file = config.ca_file;
    options.allow_plain_http = config.origin.starts_with("http://");
    return make_curl_client(options);
  };
}

}  // namespace zelvano
