// The long session's baseline: a bare WebKitGTK window (default settings and web context, as in
// bare_window.cpp) whose page replaces one small fragment of markup again and again, as our page
// replaces its own on every change. Driven over its standard streams: each line read is a count N,
// the page replaces the fragment N times (one task each), and the program answers "done N". It ends
// when its input closes. The caller measures the memory between rounds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

// About thirty elements: headings, nested blocks, a form and a small table, with text in each.
constexpr const char* kPage =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Baseline</title></head><body><main id=m></main>"
    "<script>"
    "const fragment = '<h1>Title</h1><p>Text</p><div><div><div>Nested</div></div></div>' +"
    "  '<div><form><input name=a><button>Send</button></form><p>More text</p></div>' +"
    "  '<table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead>' +"
    "  '<tbody><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td>5</td><td>6</td></tr></tbody></table>';"
    "</script></body></html>";

constexpr const char* kReplace =
    "const m = document.getElementById('m');"
    "for (let i = 0; i < count; i++) { m.innerHTML = fragment; await new Promise((r) => setTimeout(r)); }"
    "return count;";

struct Driver {
  WebKitWebView* view = nullptr;
  bool loaded = false;
  long pending = 0;  // a count read before the page was ready
};

void replace(Driver& driver, long count) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "count", "x", static_cast<gint64>(count));
  webkit_web_view_call_async_javascript_function(
      driver.view, kReplace, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          std::fprintf(stderr, "bare-replace: %s\n", error->message);
          g_error_free(error);
          std::exit(1);
        }
        std::printf("done %d\n", jsc_value_to_int32(value));
        std::fflush(stdout);
        g_object_unref(value);
      },
      nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer user_data) {
  Driver& driver = *static_cast<Driver*>(user_data);
  gchar* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    if (driver.loaded) {
      replace(driver, std::atol(line));
    } else {
      driver.pending = std::atol(line);
    }
    g_free(line);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Driver driver;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = webkit_web_view_new();
  driver.view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
                     Driver& self = *static_cast<Driver*>(user_data);
                     if (event != WEBKIT_LOAD_FINISHED || self.loaded) return;
                     self.loaded = true;
                     if (self.pending > 0) replace(self, self.pending);
                   }),
                   &driver);
  webkit_web_view_load_html(driver.view, kPage, "about:blank");
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &driver);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
