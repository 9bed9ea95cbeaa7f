// Preloaded (LD_PRELOAD) into a window program by the window benchmarks. It reports, on the file
// descriptor named by ZELVANO_BENCH_LOAD_FD, the moment the program asks a web view for its first page
// ("start"), the moment that page has fired its load event ("loaded") and, when ZELVANO_BENCH_PAINT
// names a performance mark, the moment the page set that mark ("painted"), so the real executable is
// timed without any hook of its own. The baseline program gets the same library, so both pay the same for it.
// When ZELVANO_BENCH_SNAPSHOT names a file, the document as drawn at the mark, its scripts taken out,
// is written there before "painted" is reported: the static floor of that screen is made from it.
// When ZELVANO_BENCH_BRIDGE names the program's script message handler, the moment each message of
// the page reaches the program and the moment it is answered are reported too ("call" lines), and
// the moments the page started its navigation and had its files ("page", "file" lines) and the
// moments the program handed over each file of its own URI scheme ("served" lines), all before "painted":
// where the start goes, on the same clock.
#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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
const char* g_bridge = nullptr;

// The page's messages as the program received them, and when it answered each.
struct Call {
  const void* reply;
  char cmd[32];
  long long received_ns, answered_ns;
};
Call g_calls[64];
int g_call_count = 0;
// The files the program served its page through its own URI scheme, and when it handed each over.
struct Served {
  char file[64];
  long long at_ns;
};
Served g_served[32];
int g_served_count = 0;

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

// With the timeline asked for: the page's own times of its navigation, on its clock, beside how long
// ago the mark was set; the benchmark puts them on the program's clock from the moment of the answer.
constexpr const char* kWaitForMarkAndTimeline = R"js(
  const age = await new Promise(function (resolve) {
    function look() {
      const e = performance.getEntriesByName(name, 'mark');
      if (e.length) resolve(e[0].startTime);
      return e.length > 0;
    }
    if (look()) return;
    new PerformanceObserver(function (list, observer) { if (look()) observer.disconnect(); })
      .observe({ entryTypes: ['mark'] });
  });
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const files = performance.getEntriesByType('resource').map(function (r) {
    return [r.name.replace(/^.*\//, ''), r.startTime, r.responseEnd];
  });
  return JSON.stringify({ now: performance.now(), mark: age, response: nav.responseEnd || 0,
    interactive: nav.domInteractive || 0, files: files });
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

// The page's navigation and files, and the program's calls, as lines of their own; answers how long
// ago the mark was set. The page's times are put on the program's clock: its time zero lay `now` ms
// before the answer arrived (the answer's own delay, a fraction of a millisecond, is not taken off).
double report_timeline(JSCValue* value, long long answered_ns) {
  char* text = jsc_value_to_string(value);
  JSCContext* ctx = jsc_value_get_context(value);
  JSCValue* parsed = jsc_value_new_from_json(ctx, text);
  g_free(text);
  auto number = [&](const char* key) {
    JSCValue* v = jsc_value_object_get_property(parsed, key);
    double d = jsc_value_to_double(v);
    g_object_unref(v);
    return d;
  };
  const double now = number("now"), mark = number("mark");
  const long long zero_ns = answered_ns - static_cast<long long>(now * 1e6);
  auto at = [&](double ms) { return zero_ns + static_cast<long long>(ms * 1e6); };
  char line[256];
  std::snprintf(line, sizeof line, "page navigation %lld document %lld interactive %lld", zero_ns,
                at(number("response")), at(number("interactive")));
  report("t", line, false);
  JSCValue* files = jsc_value_object_get_property(parsed, "files");
  JSCValue* length = jsc_value_object_get_property(files, "length");
  const int n = jsc_value_to_int32(length);
  g_object_unref(length);
  for (int i = 0; i < n; ++i) {
    JSCValue* f = jsc_value_object_get_property_at_index(files, static_cast<guint>(i));
    JSCValue* name = jsc_value_object_get_property_at_index(f, 0);
    JSCValue* start = jsc_value_object_get_property_at_index(f, 1);
    JSCValue* end = jsc_value_object_get_property_at_index(f, 2);
    char* file = jsc_value_to_string(name);
    std::snprintf(line, sizeof line, "file %.64s %lld %lld", file, at(jsc_value_to_double(start)),
                  at(jsc_value_to_double(end)));
    report("t", line, false);
    g_free(file);
    g_object_unref(name);
    g_object_unref(start);
    g_object_unref(end);
    g_object_unref(f);
  }
  g_object_unref(files);
  g_object_unref(parsed);
  for (int i = 0; i < g_call_count; ++i) {
    std::snprintf(line, sizeof line, "call %s %lld %lld", g_calls[i].cmd, g_calls[i].received_ns,
                  g_calls[i].answered_ns);
    report("t", line, false);
  }
  for (int i = 0; i < g_served_count; ++i) {
    std::snprintf(line, sizeof line, "served %.64s %lld", g_served[i].file, g_served[i].at_ns);
    report("t", line, false);
  }
  return now - mark;
}

// Every message the page sends the program, before the program's own handler sees it.
gboolean on_bridge_emission(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 3 || g_call_count >= static_cast<int>(sizeof g_calls / sizeof g_calls[0])) return TRUE;
  Call& c = g_calls[g_call_count++];
  c.received_ns = monotonic_ns();
  c.answered_ns = 0;
  c.reply = g_value_get_boxed(&params[2]);
  std::snprintf(c.cmd, sizeof c.cmd, "?");
  auto* message = static_cast<JSCValue*>(g_value_get_object(&params[1]));
  if (message && jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    const char* at = text ? std::strstr(text, "\"cmd\":\"") : nullptr;
    if (at) {
      at += 7;
      size_t len = std::strcspn(at, "\"");
      std::snprintf(c.cmd, sizeof c.cmd, "%.*s", static_cast<int>(std::min<size_t>(len, 31)), at);
    }
    g_free(text);
  }
  return TRUE;
}

void answered(const void* reply) {
  for (int i = g_call_count - 1; i >= 0; --i) {
    if (g_calls[i].reply == reply && !g_calls[i].answered_ns) {
      g_calls[i].answered_ns = monotonic_ns();
      return;
    }
  }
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
  double age_ms = 0;
  if (g_bridge && jsc_value_is_string(value)) {
    age_ms = report_timeline(value, now);
  } else if (jsc_value_is_number(value)) {
    age_ms = jsc_value_to_double(value);
  }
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
  webkit_web_view_call_async_javascript_function(view, g_bridge ? kWaitForMarkAndTimeline : kWaitForMark, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_mark,
                                                 nullptr);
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
  if (const char* bridge = std::getenv("ZELVANO_BENCH_BRIDGE")) g_bridge = strdup(bridge);
  unsetenv("ZELVANO_BENCH_BRIDGE");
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
    if (g_bridge) {
      const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
      if (signal) {
        g_signal_add_emission_hook(signal, 0, on_bridge_emission, nullptr, nullptr);
      }
    }
  }
  real(view, uri);
}

extern "C" __attribute__((visibility("default"))) void webkit_script_message_reply_return_value(
    WebKitScriptMessageReply* reply, JSCValue* value) {
  using Return = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static auto real = reinterpret_cast<Return>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  if (g_bridge) answered(reply);
  real(reply, value);
}

extern "C" __attribute__((visibility("default"))) void webkit_script_message_reply_return_error_message(
    WebKitScriptMessageReply* reply, const char* message) {
  using Return = void (*)(WebKitScriptMessageReply*, const char*);
  static auto real = reinterpret_cast<Return>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_error_message"));
  if (g_bridge) answered(reply);
  real(reply, message);
}

extern "C" __attribute__((visibility("default"))) void webkit_uri_scheme_request_finish_with_response(
    WebKitURISchemeRequest* request, WebKitURISchemeResponse* response) {
  using Finish = void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
  static auto real = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response"));
  if (g_bridge && g_served_count < static_cast<int>(sizeof g_served / sizeof g_served[0])) {
    Served& s = g_served[g_served_count++];
    s.at_ns = monotonic_ns();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* name = uri ? std::strrchr(uri, '/') : nullptr;
    std::snprintf(s.file, sizeof s.file, "%s", name ? name + 1 : "?");
  }
  real(request, response);
}
