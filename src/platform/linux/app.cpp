// The desktop program on Linux: GTK 3 + WebKitGTK. One window, the embedded front end served from our
// own URI scheme, and the command bridge over a WebKit script message handler.
#include "platform/linux/app.hpp"

#include "core/bridge.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/page_rules.hpp"
#include "core/page_scripts.hpp"
#include "core/served_files.hpp"
#include "core/setup.hpp"
#include "core/url_opener.hpp"
#include "core/window_rules.hpp"
#include "platform/linux/linux_platform.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace zelvano {
namespace {

constexpr const char* kScheme = "zelvano";
constexpr const char* kOrigin = "zelvano://localhost";
constexpr const char* kStartPage = "zelvano://localhost/index.html";
constexpr const char* kHandler = "zelvano";

const char* kHelp =
    "Usage: zelvano-clientarea [--version] [--help]\n"
    "The desktop client of the Zelvano customer area.\n\n"
    "Configuration (environment, overriding the values the program was built with):\n"
    "  ZELVANO_SERVICE_ORIGIN  the service origin, https://host[:port]\n"
    "  ZELVANO_API_KEY         the application's key for the service\n"
    "  ZELVANO_CA_FILE         an extra PEM CA bundle to trust besides the system roots\n"
    "The language is kept in $XDG_CONFIG_HOME/<application id>/settings.json and the session in the\n"
    "desktop's keyring (Secret Service).\n";

// The window's whole state, handed to every GTK and WebKit callback as its user data.
struct App {
  bool automation = false;
  ConfigDefaults defaults;
  Platform platform;
  std::shared_ptr<HostState> state;
  std::shared_ptr<TaskRunner> runner;
  std::unique_ptr<Bridge> bridge;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  EngineRestarts restarts;
  int exit_status = 0;
};

// Work for the UI thread, through the GTK main loop.
class GtkUiPoster final : public UiThreadPoster {
 public:
  void post(std::function<void()> task) override {
    g_main_context_invoke(nullptr, &GtkUiPoster::run, new std::function<void()>(std::move(task)));
  }

 private:
  static gboolean run(gpointer data) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
    return G_SOURCE_REMOVE;
  }
};

// ---- the private origin -------------------------------------------------------------------------

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ServedFile file = serve_page_file(kOrigin, uri ? uri : "");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : file.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  gsize size = file.body.size();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(file.body.data(), size), static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(file.status), file.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the bridge ---------------------------------------------------------------------------------

// The way back for one script message: WebKit's reply object and the JS context to build the value in.
class ScriptMessageChannel final : public PageChannel {
 public:
  ScriptMessageChannel(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptMessageChannel() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void answer(const std::string& envelope) override {
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  auto channel = std::make_unique<ScriptMessageChannel>(reply, jsc_value_get_context(message));
  const char* page = app.view ? webkit_web_view_get_uri(app.view) : nullptr;
  std::string text;
  if (jsc_value_is_string(message)) {
    gchar* t = jsc_value_to_string(message);
    text = t ? t : "";
    g_free(t);
  }
  app.bridge->receive({page ? page : "", true}, text, std::move(channel));
  return TRUE;
}

// ---- navigation lock ----------------------------------------------------------------------------

void hand_to_browser(App& app, const std::string& uri) {
  if (!app.state || !may_open(uri)) return;
  auto state = app.state;
  if (!app.runner->post([state, uri] { (void)open_url(*state, uri); }))
    log_debug("link not opened, the host is too busy: " + loggable_url(uri));
}

Navigation navigation_of(WebKitNavigationAction* action, bool new_window) {
  Navigation nav;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  nav.uri = uri ? uri : "";
  nav.new_window = new_window;
  nav.user_gesture = webkit_navigation_action_is_user_gesture(action);
  nav.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return nav;
}

void carry_out(App& app, NavigationVerdict verdict, const Navigation& nav) {
  // Anything else never shows in the window; web, mail and phone addresses go to the desktop instead.
  log_debug(std::string(nav.new_window ? "second window refused: " : "navigation kept out of the window: ") +
            loggable_url(std::string(nav.uri)));
  if (verdict == NavigationVerdict::hand_to_desktop) hand_to_browser(app, std::string(nav.uri));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A frame's document never loads, even from our own origin: only the top page may sit beside the bridge.
    if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  const Navigation nav = navigation_of(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  const NavigationVerdict verdict = decide_navigation(nav, kOrigin);
  if (verdict == NavigationVerdict::load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  carry_out(app, verdict, nav);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  if (action) {
    const Navigation nav = navigation_of(action, true);
    carry_out(app, decide_navigation(nav, kOrigin), nav);
  }
  return nullptr;  // no second window
}

// ---- automation (WebKitWebDriver) ---------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
  return static_cast<App*>(user_data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, ZELVANO_BUILD_VERSION_MAJOR, ZELVANO_BUILD_VERSION_MINOR,
                                      ZELVANO_BUILD_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), user_data);
}

void on_view_close(WebKitWebView*, gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  if (app.window) gtk_widget_destroy(app.window);
}

// ---- the web process ending --------------------------------------------------------------------

// A crashed or killed web process leaves the window showing its last frame and taking no input. The
// page is loaded again in a new one; the host still holds the session, so the page comes back signed in.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  if (!app.window || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the window is closing
  if (app.restarts.may_restart(EngineRestarts::Clock::now())) {
    log_debug("the web process ended; loading the page again");
    webkit_web_view_load_uri(view, kStartPage);
    return;
  }
  // Reported as a window that cannot show its page, as on Windows.
  std::fprintf(stderr, "Failed to setup app: the page's web process ended four times within a minute\n");
  app.exit_status = 1;
  gtk_widget_destroy(app.window);  // quits the loop
}

// ---- light and dark -----------------------------------------------------------------------------

void apply_color_scheme(GVariant* value) {
  // org.freedesktop.appearance color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(value) == 1,
               nullptr);
}

// Without an answer from the portal, GTK's own theme setting stands.
void drop_portal_error(GError* error) {
  log_debug(std::string("desktop portal: ") + (error ? error->message : "no answer"));
  if (error) g_error_free(error);
}

void on_portal_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (!reply) return drop_portal_error(error);
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  apply_color_scheme(inner);
  g_variant_unref(reply);
}

void on_portal_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  const gchar *ns = nullptr, *key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0)
    apply_color_scheme(value);
}

void on_portal_proxy(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) return drop_portal_error(error);
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_portal_signal), nullptr);
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_portal_read, nullptr);
}

void follow_desktop_color_scheme() {
  if (std::getenv("GTK_THEME")) return;  // an explicit theme wins
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr,
                           "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, on_portal_proxy, nullptr);
}

// ---- keyboard -----------------------------------------------------------------------------------

// Ctrl+Q and Ctrl+W close the window, as in other GTK programs; every other key goes on to the page
// (F5 and Ctrl+R included: the page answers them by loading its data again, and WebKitGTK binds no
// reload of its own to them).
gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  const GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_q && key != GDK_KEY_w) return FALSE;
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// ---- start-up -----------------------------------------------------------------------------------

// Turns off one of WebKit's switchable features, if this WebKit still has it.
void disable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(all);
}

void create_window(App& app) {
  app.context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(app.context, kScheme, serve_scheme, nullptr, nullptr);
  // Every page change rebuilds the shell, and with it the sidebar's logo. With no memory cache
  // (DOCUMENT_VIEWER) each new <img> decoded the logo again (2.1 MiB) and the old decodes were freed
  // more slowly than new ones came: the web process climbed by hundreds of MiB over 1,000 changes,
  // and a change took up to twice as long. A moderate cache shares one decode and measured the same
  // at rest.
  webkit_web_context_set_cache_model(app.context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  if (app.automation) {
    webkit_web_context_set_automation_allowed(app.context, TRUE);
    g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  g_signal_connect(ucm, std::string("script-message-with-reply-received::").append(kHandler).c_str(),
                   G_CALLBACK(on_bridge_message), &app);

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Software rendering: the page is plain HTML/CSS, and a GL compositor costs ~90 MiB in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebKit's opportunistic collection defers the script collector to idle time between frames. When
  // pages change back to back that time never comes, nor did it in a rest afterwards: the heap ran
  // 1,100 changes on two collections and kept 29 MiB of old pages, and 2,000 changes left the web
  // process about 30 MiB higher. The collector's own timers collect it; page changes measured as
  // fast, and the start and memory at rest the same.
  disable_feature(settings, "OpportunisticSweepingAndGarbageCollection");

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings", settings,
                                          "user-content-manager", ucm, "is-controlled-by-automation",
                                          app.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(app.view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), &app);
  g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
  // No context menu: there is nothing in it for this page but reload and inspect.
  g_signal_connect(
      app.view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }),
      nullptr);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(app.window, "main");
  gtk_window_set_title(GTK_WINDOW(app.window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1180, 780);
  gtk_window_set_icon_name(GTK_WINDOW(app.window), "zelvano-clientarea");
  gtk_widget_set_size_request(GTK_WIDGET(app.view), 900, 600);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_window_key), nullptr);
  g_signal_connect(app.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user_data) {
                     App& self = *static_cast<App*>(user_data);
                     self.window = nullptr;
                     self.view = nullptr;
                     gtk_main_quit();
                   }),
                   &app);
}

// The bridge script goes in before the load starts, so the page's first script finds the host object.
void start_loading(App& app, const Config& config) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(app.view);
  const char* allow[] = {"zelvano://localhost/*", nullptr};
  const std::string post =
      std::string("function (text) { return window.webkit.messageHandlers.") + kHandler + ".postMessage(text); }";
  for (const std::string& source :
       {host_object_script(post, config.origin, config.host, app.bridge->key()), link_click_script()}) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  webkit_web_view_load_uri(app.view, kStartPage);
}

void show_window(App& app) {
  gtk_widget_show_all(app.window);
  gtk_window_present(GTK_WINDOW(app.window));
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
}

void fail_setup(App& app, const std::string& cause) {
  std::fprintf(stderr, "%s\n", setup_failure_text(cause).c_str());
  app.exit_status = 1;
  if (app.window) {
    gtk_widget_destroy(app.window);  // quits the loop
  } else {
    gtk_main_quit();
  }
}

gboolean on_loop_ready(gpointer user_data) {
  App& app = *static_cast<App*>(user_data);
  auto config = load_config(app.defaults, app.platform.env);
  if (!config) {
    fail_setup(app, config.error());
    return G_SOURCE_REMOVE;
  }
  create_window(app);
  // The page starts loading before the rest of setup runs: its web process takes longer to start
  // than reading the settings and the credential store, so that time is no longer added to the
  // start. No command is served before setup has finished: both run on this thread, and the page's
  // messages are handled only once this function has returned.
  start_loading(app, *config);
  // Visible from its creation: mapped and sized while the web process starts, not after setup.
  show_window(app);
  auto setup = run_setup_with(*config, app.platform);
  if (!setup) {
    fail_setup(app, setup.error());
    return G_SOURCE_REMOVE;
  }
  app.state = *setup;
  app.bridge->serve(std::make_shared<CommandTable>(app.state, app.runner));
  follow_desktop_color_scheme();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_app(int argc, char** argv) {
  App app;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version") {
      std::printf("%s %s\n", kProductName, kProductVersion);
      return 0;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--automation") {
      app.automation = true;
      continue;
    }
    std::fprintf(stderr, "%s\n", run_failure_text("unknown argument " + a + " (see --help)").c_str());
    return 1;
  }

  // The configuration is read once, first; the key then leaves the environment, so nothing the program
  // starts (the toolkit's helpers, the web engine's processes, URL handlers) ever holds it.
  app.platform.env = take_configuration_environment();
  set_engine_environment();
  // This process holds a script heap of its own only for the bridge's messages and answers (a few
  // KiB). At its first full collection JavaScriptCore would start a pool of parallel marking threads
  // (one fewer than min(CPUs, 8)) that then sit idle for the rest of the run; one marker is plenty.
  // Options are per process: the web process, where the page's scripts run, keeps its own.
  jsc_options_set_uint("numberOfGCMarkers", 1);

  // Build the host: everything that needs no window.
  g_set_prgname("zelvano-clientarea");
  g_set_application_name(kProductName);
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s\n",
                 run_failure_text(std::string("cannot open display: ") + (display ? display : "")).c_str());
    return 1;
  }
  app.defaults = build_defaults();
  app.platform.config_root = xdg_config_root;
  app.platform.tokens = make_libsecret_store(app.defaults.app_id);
  app.platform.opener = make_gio_opener();
  app.platform.make_client = curl_client_factory();
  app.runner = std::make_shared<TaskRunner>();
  app.bridge = std::make_unique<Bridge>(kOrigin, new_bridge_key(), std::make_shared<GtkUiPoster>());

  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, &app, nullptr);
  gtk_main();

  // Background calls may still be waiting on the network (up to their time limit); nothing of theirs
  // needs to finish once the window is gone, so the process ends without joining them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(app.exit_status);
}

}  // namespace zelvano
