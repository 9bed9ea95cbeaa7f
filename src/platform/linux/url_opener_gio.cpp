#include "platform/linux/linux_platform.hpp"

#include "core/log.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace zelvano {
namespace {

// What set_engine_environment added, to be kept from the programs the opener starts. Written once
// before any other thread runs, read-only afterwards.
std::vector<std::string>& added_for_the_engine() {
  static std::vector<std::string> names;
  return names;
}

class GioOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override {
    GError* error = nullptr;
    // The user's browser may be built on the same engine: it must not start with our settings of it.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : added_for_the_engine()) g_app_launch_context_unsetenv(context, name.c_str());
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (opened) return {};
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

void set_engine_environment() {
  // With hardware acceleration off, WebKit's DMA-BUF renderer still sets up GL in this process when
  // the web context is made: Mesa's software rasterizer with a thread per CPU, about 9 MiB over the
  // window's processes, and 50-150 ms of the start before the page is asked for. Without it the engine
  // hands over the same software-drawn frames in shared memory.
  static const char* const kSettings[][2] = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  for (const auto& [name, value] : kSettings) {
    if (g_getenv(name)) continue;
    g_setenv(name, value, TRUE);
    added_for_the_engine().emplace_back(name);
  }
}

}  // namespace zelvano
