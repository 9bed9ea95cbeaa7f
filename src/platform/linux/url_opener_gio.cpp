#include "platform/linux/linux_platform.hpp"

#include "core/log.hpp"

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
    // The page tells the user in the app's language; the desktop's own reason is for the log.
    // The reason may quote the address, which the log never holds in full.
    std::string logged = reason;
    const std::string shown = loggable_url(url);
    for (auto at = url.empty() ? std::string::npos : logged.find(url); at != std::string::npos;
         at = logged.find(url, at + shown.size()))
      logged.replace(at, url.size(), shown);
    log_debug("could not open " + shown + ": " + logged);
    return fail("could not open " + url + ": " + reason);
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_gio_opener() { return std::make_shared<GioOpener>(); }

}  // namespace zelvano
