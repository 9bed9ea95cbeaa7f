// Preloaded (LD_PRELOAD) into a window program by the window benchmarks. It reports, on the file
// descriptor named by ZELVANO_BENCH_LOAD_FD, the moment the program asks a web view for its first page
// ("start"), the moment that page has fired its load event ("loaded") and, when ZELVANO_BENCH_PAINT
// names a performance mark, the moment the page set that mark ("painted"), so the real executable is
// timed without any hook of its own. The baseline program gets the same library, so both pay the same for it.
#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int g_fd = -1;
// The mark to wait for after the load event; none: the load event is the end. A plain pointer, set
// before C++ globals are constructed.
const char* g_paint = nullptr;

// Resolves with how long ago (ms) the page set the mark, as soon as it has; the page's own clock,
// so the delay of the answer coming back to this process is taken off.
constexpr const char* kWaitForMark = R"js(
  return await new Promise(function (resolve) {
    function look() {
      const e = performance.getEntriesByName(name, 'mark');
      if (e.length) resolve(performance.now() - e[0].startTime);
      return e.length > 0;
    }
    if (look()) return;
    new PerformanceObserver(function (list, observer) { if (look()) observer.disconnect(); })
      .observe({ entryTypes: ['mark'] });
  });
)js";

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(const char* what, const char* uri, bool last = true, long long at = 0) {
  if (g_fd < 0) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s %lld %s\n", what, at ? at : monotonic_ns(), uri ? uri : "");
  if (n > 0) (void)!write(g_fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  if (!last) return;
  close(g_fd);
  g_fd = -1;
}

void on_mark(GObject* view, GAsyncResult* result, gpointer) {
  long long now = monotonic_ns();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    report("failed", error ? error->message : "no paint mark");
    if (error) g_error_free(error);
    return;
  }
  double age_ms = jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  g_object_unref(value);
  report("painted", g_paint, true, now - static_cast<long long>(age_ms * 1e6));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool loaded = false;  // only the first load counts
  if (event != WEBKIT_LOAD_FINISHED || g_fd < 0 || loaded) return;
  loaded = true;
  report("loaded", webkit_web_view_get_uri(view), !g_paint);
  if (!g_paint) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", g_paint);
  webkit_web_view_call_async_javascript_function(view, kWaitForMark, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, on_mark, nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  report("failed", error ? error->message : uri);
  return FALSE;
}

// Runs before main. The web and network processes must not inherit the library: they would pay for
// it in memory, and it has nothing to do there.
__attribute__((constructor)) void take_fd() {
  if (const char* fd = std::getenv("ZELVANO_BENCH_LOAD_FD")) g_fd = std::atoi(fd);
  if (const char* paint = std::getenv("ZELVANO_BENCH_PAINT")) g_paint = strdup(paint);
  unsetenv("ZELVANO_BENCH_LOAD_FD");
  unsetenv("ZELVANO_BENCH_PAINT");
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
