// The baseline of the window benchmark: the least a GTK program showing a web page can be. Default
// WebKit settings and web context, one window, one static page.
//   bench-window-bare [--app-settings] [URI]
// --app-settings gives the view the rendering and memory settings the client's window runs with
// (src/platform/linux/app.cpp: an ephemeral context, the cache model, software rendering, WebKit's
// opportunistic collection off), so a static copy of one of the client's screens shown this way is
// the floor the engine sets for that screen. Keep the two lists the same.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "data:text/html;charset=utf-8,<!doctype html><html lang=en><head><meta charset=utf-8><title>Baseline</title>"
    "<style>body{font:15px system-ui,sans-serif;margin:40px;color:%23222}h1{font-size:22px}</style></head>"
    "<body><h1>Baseline</h1><p>A static page in a bare WebKitGTK window.</p></body></html>";

GtkWidget* view_like_app() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "OpportunisticSweepingAndGarbageCollection") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(all);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool like_app = argc > 1 && std::strcmp(argv[1], "--app-settings") == 0;
  const char* uri = argc > (like_app ? 2 : 1) ? argv[like_app ? 2 : 1] : kPage;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = like_app ? view_like_app() : webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
