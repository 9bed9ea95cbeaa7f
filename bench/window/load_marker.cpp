// Preloaded (LD_PRELOAD) into a window program by the window benchmarks. It reports, on the file
// descriptor named by ZELVANO_BENCH_LOAD_FD, the moment the program asks a web view for its first page
// ("start"), the moment that page has fired its load event ("loaded") and, when ZELVANO_BENCH_PAINT
// names a performance mark, the moment the page set that mark ("painted"), so the real executable is
// timed without any hook of its own. The baseline program gets the same library, so both pay the same for it.
// When ZELVANO_BENCH_SNAPSHOT names a file, the document as drawn at the mark, its scripts taken out,
// is written there before "painted" is reported: the static floor of that screen is made from it.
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
const char* g_snapshot = nullptr;
long long g_painted_ns = 0;

// The screen as drawn: the document with its scripts taken out (what is left is markup and the
// stylesheet link), so nothing of it is kept by hand.
constexpr const char* kSnapshot = R"js(
  const copy = document.documentElement.cloneNode(true);
  for (const s of copy.querySelectorAll('script')) s.remove();
  return '<!doctype html>\n' + copy.outerHTML;
)js";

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

void on_snapshot(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (value) g_object_unref(value);
  if (!text || !g_file_set_contents(g_snapshot, text, -1, nullptr)) {
    report("failed", error ? error->message : "no snapshot of the page");
    if (error) g_error_free(error);
    g_free(text);
    return;
  }
  g_free(text);
  report("painted", g_paint, true, g_painted_ns);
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
  g_painted_ns = now - static_cast<long long>(age_ms * 1e6);
  if (!g_snapshot) {
    report("painted", g_paint, true, g_painted_ns);
    return;
  }
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kSnapshot, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_snapshot, nullptr);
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
  if (const char* snapshot = std::getenv("ZELVANO_BENCH_SNAPSHOT")) g_snapshot = strdup(snapshot);
  unsetenv("ZELVANO_BENCH_PAINT");
  unsetenv("ZELVANO_BENCH_SNAPSHOT");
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
