#include "platform/linux/linux_platform.hpp"

#include <gio/gio.h>

namespace zelvano {
namespace {

class GioOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string reason = error ? error->message : "no handler is available";
    if (error) g_error_free(error);
    return fail("could not open " + url + ": " + reason);
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_gio_opener() { return std::make_shared<GioOpener>(); }

}  // namespace zelvano
