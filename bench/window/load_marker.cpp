// Preloaded (LD_PRELOAD) into a window program by the window benchmark. It reports, on the file
// descriptor named by ZELVANO_BENCH_LOAD_FD, the moment the program asks a web view for its first page
// ("start") and the moment that page has fired its load event ("loaded"), so the real executable is timed without any
// hook of its own. The baseline program gets the same library, so both pay the same for it.
#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int g_fd = -1;

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(const char* what, const char* uri, bool last = true) {
  if (g_fd < 0) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s %lld %s\n", what, monotonic_ns(), uri ? uri : "");
  if (n > 0) (void)!write(g_fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  if (!last) return;
  close(g_fd);
  g_fd = -1;  // only the first load counts
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) report("loaded", webkit_web_view_get_uri(view));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  report("failed", error ? error->message : uri);
  return FALSE;
}

// Runs before main. The web and network processes must not inherit the library: they would pay for
// it in memory, and it has nothing to do there.
__attribute__((constructor)) void take_fd() {
  if (const char* fd = std::getenv("ZELVANO_BENCH_LOAD_FD")) g_fd = std::atoi(fd);
  unsetenv("ZELVANO_BENCH_LOAD_FD");
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (!g_object_get_data(G_OBJECT(view), "zelvano-bench-watched")) {
    g_object_set_data(G_OBJECT(view), "zelvano-bench-watched", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    report("start", uri, false);
  }
  real(view, uri);
}
