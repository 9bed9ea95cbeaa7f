// A stand-in of WebView2Loader.dll for tests: the WebView2 members the program uses, carried out by a
// Chromium the test started, over the Chrome DevTools Protocol. Test code only: it is built into
// standin/ of the Windows build folder, never beside the shipped program, and no package holds it.
//
// The program loads it as it loads Microsoft's loader (WebView2Loader.dll from its own folder,
// CreateCoreWebView2EnvironmentWithOptions). With ZELVANO_STANDIN_CDP=127.0.0.1:PORT, the debugging
// port of that Chromium, each controller opens one page target there and maps:
//   AddScriptToExecuteOnDocumentCreated  Page.addScriptToEvaluateOnNewDocument, answered once the
//                                        browser has answered (so asynchronously, as the control does)
//   chrome.webview.postMessage           a binding (Runtime.addBinding); Runtime.bindingCalled from the
//                                        top document's main world is WebMessageReceived, with Source the
//                                        top document's address; a frame's message raises nothing here
//                                        (the control raises it on the frame's own object)
//   PostWebMessageAsJson                 an evaluation in the top document's main world, dispatching a
//                                        "message" event whose data is the JSON value
//   AddWebResourceRequestedFilter,       Fetch.enable with the filters as URL patterns; Fetch.requestPaused
//   WebResourceRequested,                raises the event; the response put there is Fetch.fulfillRequest
//   CreateWebResourceResponse            (status, reason, headers, body), none is Fetch.continueRequest
//   NavigationStarting                   every top-document request is paused (Fetch, type Document) and
//                                        raises the event first; IsUserInitiated is the request's
//                                        Network.requestWillBeSent hasUserGesture, or true for Navigate();
//                                        Cancel fails the request as aborted, so the page stays as it was
//   NewWindowRequested                   Page.windowOpen (its userGesture); the new target the browser made
//                                        (Target.targetCreated with our target as opener) is closed
//   Navigate                             Page.navigate
//   put_Bounds                           Emulation.setDeviceMetricsOverride (the page's viewport)
//   MoveFocus                            Page.bringToFront and focus emulation
//   ProcessFailed                        Inspector.targetCrashed: RENDER_PROCESS_EXITED; the connection to
//                                        the browser ending: BROWSER_PROCESS_EXITED
//   Close                                Target.closeTarget
//   settings                             IsScriptEnabled is Emulation.setScriptExecutionDisabled,
//                                        IsWebMessageEnabled gates the messages both ways; the rest are kept
//                                        and read back, not applied
// Every callback runs on the thread that created the environment (a hidden message window of that
// thread); the protocol is read on a worker.
//
// What it does not model: the control's own window (the page is drawn by the test's Chromium, not
// inside the program's window, so keyboard, mouse, focus and visibility of the Win32 window do not
// reach it; put_IsVisible and NotifyParentWindowPositionChanged are kept only); InPrivate and the user
// data folder (the test's Chromium has a throwaway profile of its own); deferrals (GetDeferral answers
// E_NOTIMPL, so a handler must answer in the event); request and response header objects (get_Headers
// answers E_NOTIMPL); redirects (IsRedirected is always FALSE); frame events (FrameCreated and the
// frame's own navigation and message events); the message event's `source` (the event carries only
// `data`), and a page script that replaces window.chrome.webview no longer gets messages; a new window
// left unhandled (the browser's new target is closed whatever the handler did); the browser's error
// pages; host objects; every member not listed above, which answers E_NOTIMPL. IsUserInitiated is
// Chromium's transient activation, as in the control: a script's navigation within 5 s of a click (or
// of an evaluation with a gesture, as Playwright's are) counts as the user's. Without
// ZELVANO_STANDIN_CDP the environment fails as a missing runtime does (HRESULT_FROM_WIN32(
// ERROR_FILE_NOT_FOUND)). The protocol goes over WinHTTP's own WebSocket client, which Wine 8.0 has.
#include "cdp_connection.hpp"

#include <objbase.h>
#include <windows.h>

#include <WebView2.h>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects end through Release
#include "webview2_not_implemented.hpp"              // generated from the SDK's header at build time
#include "fake_webview_parts.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace standin {
namespace {

using zelvano::Com;
using zelvano::fake::co_text;
using zelvano::fake::ControllerOptions;
using zelvano::fake::make;
using zelvano::fake::NavigationArgs;
using zelvano::fake::NewWindowArgs;
using zelvano::fake::ProcessFailedArgs;
using zelvano::fake::read_stream;
using zelvano::fake::Request;
using zelvano::fake::wide;

// The binding the page's chrome.webview posts through; the stand-in's script runs before the program's.
constexpr const char* kBinding = "__zelvanoStandinPost";
constexpr const char* kWebviewScript = R"JS((function () {
  'use strict';
  var post = window.__zelvanoStandinPost;
  var target = new EventTarget();
  var webview = {
    postMessage: function (message) { post(JSON.stringify(message)); },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  };
  Object.defineProperty(webview, '__zelvanoStandinDeliver', {
    value: function (data) { target.dispatchEvent(new MessageEvent('message', { data: data })); },
  });
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = webview;
})();
)JS";

void say(const std::string& text) {
  std::string line = "webview2-standin: " + text + "\n";
  OutputDebugStringA(line.c_str());
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE)
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// ZELVANO_STANDIN_TRACE=1: every event of the page, on standard error. Asked before the line is
// built, as every event of the page would otherwise be written out as text for nothing.
bool tracing() {
  static const bool on = GetEnvironmentVariableW(L"ZELVANO_STANDIN_TRACE", nullptr, 0) > 0;
  return on;
}

std::string utf8(const wchar_t* w) {
  if (!w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

// WebView2's filter wildcards: '*' any run of characters, '?' one.
bool wildcard_match(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  if (*text && (*pattern == '?' || *pattern == *text)) return wildcard_match(pattern + 1, text + 1);
  return false;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context(const std::string& type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kinds = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT}};
  auto it = kinds.find(type);
  return it == kinds.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : it->second;
}

// Event handlers added with add_X and removed with remove_X by their token.
template <class H>
class Handlers {
 public:
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_INVALIDARG;
    token->value = ++next_;
    list_.emplace_back(token->value, Com<H>(h));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](auto& e) { return e.first == token.value; }),
                list_.end());
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    auto copy = list_;  // a handler may remove itself
    for (auto& [token, h] : copy) h->Invoke(args...);
  }
  bool empty() const { return list_.empty(); }

 private:
  INT64 next_ = 0;
  std::vector<std::pair<INT64, Com<H>>> list_;
};

struct Settings final : NotImplementedChain_ICoreWebView2Settings6<ICoreWebView2Settings6> {
  FAKE_UNKNOWN(&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
               &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6)
  std::map<std::string, BOOL> values{{"IsScriptEnabled", TRUE},
                                     {"IsWebMessageEnabled", TRUE},
                                     {"AreDefaultScriptDialogsEnabled", TRUE},
                                     {"IsStatusBarEnabled", TRUE},
                                     {"AreDevToolsEnabled", TRUE},
                                     {"AreDefaultContextMenusEnabled", TRUE},
                                     {"AreHostObjectsAllowed", TRUE},
                                     {"IsZoomControlEnabled", TRUE},
                                     {"IsBuiltInErrorPageEnabled", TRUE},
                                     {"AreBrowserAcceleratorKeysEnabled", TRUE},
                                     {"IsGeneralAutofillEnabled", TRUE},
                                     {"IsPasswordAutosaveEnabled", FALSE},
                                     {"IsPinchZoomEnabled", TRUE},
                                     {"IsSwipeNavigationEnabled", TRUE}};
  std::function<void(const std::string&, BOOL)> changed;
#define SETTING(name)                                          \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    values[#name] = value;                                     \
    if (changed) changed(#name, value);                        \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    if (!value) return E_POINTER;                              \
    *value = values[#name];                                    \
    return S_OK;                                               \
  }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
  SETTING(AreBrowserAcceleratorKeysEnabled)
  SETTING(IsGeneralAutofillEnabled)
  SETTING(IsPasswordAutosaveEnabled)
  SETTING(IsPinchZoomEnabled)
  SETTING(IsSwipeNavigationEnabled)
#undef SETTING
};

struct Response final : NotImplementedChain_ICoreWebView2WebResourceResponse<ICoreWebView2WebResourceResponse> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceResponse)
  int status = 200;
  std::string reason, headers, body;
  FAKE_GET(get_StatusCode, int, status)
  HRESULT STDMETHODCALLTYPE put_StatusCode(int s) override {
    status = s;
    return S_OK;
  }
  FAKE_GET_TEXT(get_ReasonPhrase, reason)
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR r) override {
    reason = utf8(r);
    return S_OK;
  }
  // The headers as the protocol takes them, from the "Name: value" lines joined by CRLF.
  Json header_list() const {
    Json list = Json::array();
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(at, end - at);
      at = end + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      list.push_back({{"name", line.substr(0, colon)}, {"value", value}});
    }
    return list;
  }
};

struct ResourceArgs final
    : NotImplementedChain_ICoreWebView2WebResourceRequestedEventArgs<ICoreWebView2WebResourceRequestedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceRequestedEventArgs)
  ResourceArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) : request_(request), context_(context) {}
  Com<Request> request_;
  Com<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    request_->AddRef();
    *out = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = response_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response_ = Com<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
  FAKE_GET(get_ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, context_)
};

struct MessageArgs final
    : NotImplementedChain_ICoreWebView2WebMessageReceivedEventArgs<ICoreWebView2WebMessageReceivedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebMessageReceivedEventArgs)
  MessageArgs(std::string source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  std::string source_, json_;
  FAKE_GET_TEXT(get_Source, source_)
  FAKE_GET_TEXT(get_WebMessageAsJson, json_)
  // As the control: the text of a message that is a string, else E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    Json value = Json::parse(json_, nullptr, false);
    if (!value.is_string()) return E_INVALIDARG;
    *text = co_text(value.get<std::string>());
    return S_OK;
  }
};

// One page target of the browser, attached through a flat session: the web view.
struct View final : NotImplementedChain_ICoreWebView2<ICoreWebView2> {
  FAKE_UNKNOWN(&IID_ICoreWebView2)
  View(std::shared_ptr<CdpConnection> cdp, std::string target, std::string session)
      : cdp_(std::move(cdp)), target_(std::move(target)), session_(std::move(session)), settings_(make<Settings>()) {
    settings_->changed = [this](const std::string& name, BOOL value) {
      if (name == "IsScriptEnabled") send("Emulation.setScriptExecutionDisabled", {{"value", !value}});
    };
  }
  ~View() { settings_->changed = nullptr; }

  std::shared_ptr<CdpConnection> cdp_;
  std::string target_, session_;
  Com<Settings> settings_;
  bool closed_ = false;
  std::vector<std::string> filters_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_handlers_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_handlers_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_handlers_;
  // The top document: its address and its main world.
  std::string top_url_ = "about:blank";
  int top_context_ = 0;
  std::map<int, std::string> context_frames_;  // main worlds only
  std::map<std::string, bool> gestures_;       // Network request id → hasUserGesture
  std::string host_navigation_;                // the address Navigate() asked for, until its request
  UINT64 navigation_ids_ = 0;
  Com<ICoreWebView2Environment> env_;

  void send(const std::string& method, Json params = Json::object(), CdpConnection::Done done = nullptr) {
    if (closed_) return;
    cdp_->send(method, std::move(params), session_, std::move(done));
  }

  void enable_fetch() {
    Json patterns = Json::array();
    for (const auto& f : filters_) patterns.push_back({{"urlPattern", f}, {"requestStage", "Request"}});
    patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
    send("Fetch.enable", {{"patterns", patterns}});
  }

  void on_event(const std::string& method, const Json& p) {
    if (tracing()) say("event " + method + " " + p.dump().substr(0, 300));
    if (closed_) return;
    if (method == "Fetch.requestPaused") {
      on_paused(p);
    } else if (method == "Network.requestWillBeSent") {
      if (p.value("type", "") == "Document") gestures_[p.value("requestId", "")] = p.value("hasUserGesture", false);
    } else if (method == "Runtime.executionContextCreated") {
      const Json& c = p["context"];
      const Json aux = c.value("auxData", Json::object());
      if (aux.value("isDefault", false)) {
        context_frames_[c.value("id", 0)] = aux.value("frameId", "");
        if (aux.value("frameId", "") == target_) top_context_ = c.value("id", 0);
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      int id = p.value("executionContextId", 0);
      context_frames_.erase(id);
      if (id == top_context_) top_context_ = 0;
    } else if (method == "Runtime.executionContextsCleared") {
      context_frames_.clear();
      top_context_ = 0;
    } else if (method == "Page.frameNavigated") {
      const Json& f = p["frame"];
      if (!f.contains("parentId")) top_url_ = f.value("url", "") + f.value("urlFragment", "");
    } else if (method == "Page.navigatedWithinDocument") {
      if (p.value("frameId", "") == target_) top_url_ = p.value("url", "");
    } else if (method == "Runtime.bindingCalled") {
      on_binding(p);
    } else if (method == "Page.windowOpen") {
      if (new_window_handlers_.empty()) return;
      auto args = make<NewWindowArgs>(wide(p.value("url", "")), p.value("userGesture", false));
      new_window_handlers_.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    } else if (method == "Inspector.targetCrashed") {
      process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make<ProcessFailedArgs>(kind);
    process_failed_handlers_.raise(static_cast<ICoreWebView2*>(this),
                                   static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  }

  void on_binding(const Json& p) {
    if (p.value("name", "") != kBinding || !settings_->values["IsWebMessageEnabled"]) return;
    int context = p.value("executionContextId", 0);
    if (context == 0 || context != top_context_) return;  // a frame's message, or a world not ours
    std::string payload = p.value("payload", "");
    if (!Json::accept(payload)) return;
    auto args = make<MessageArgs>(top_url_, payload);
    message_handlers_.raise(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  }

  void on_paused(const Json& p) {
    std::string id = p.value("requestId", "");
    const Json& req = p["request"];
    std::string url = req.value("url", "") + req.value("urlFragment", "");
    std::string type = p.value("resourceType", "");
    if (type == "Document" && p.value("frameId", "") == target_) {
      bool user = false;
      if (!host_navigation_.empty() && host_navigation_ == url) {
        user = true;  // the control counts its host's Navigate() as the user's
        host_navigation_.clear();
      } else {
        auto g = gestures_.find(p.value("networkId", ""));
        user = g != gestures_.end() && g->second;
      }
      gestures_.erase(p.value("networkId", ""));
      auto args = make<NavigationArgs>(wide(url), user, ++navigation_ids_);
      navigation_handlers_.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
      if (closed_) return;
      if (args->decided_) {
        send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}});
        return;
      }
    }
    bool filtered = std::any_of(filters_.begin(), filters_.end(),
                                [&](const std::string& f) { return wildcard_match(f.c_str(), url.c_str()); });
    if (filtered && !resource_handlers_.empty()) {
      auto request = make<Request>(wide(url), wide(req.value("method", "GET")));
      auto args = make<ResourceArgs>(request.get(), resource_context(type));
      resource_handlers_.raise(static_cast<ICoreWebView2*>(this),
                               static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
      if (closed_) return;
      if (args->response_) {
        auto* r = static_cast<Response*>(args->response_.get());
        Json params{{"requestId", id},
                    {"responseCode", r->status},
                    {"responseHeaders", r->header_list()},
                    {"body", base64(r->body)}};
        if (!r->reason.empty()) params["responsePhrase"] = r->reason;
        send("Fetch.fulfillRequest", params);
        return;
      }
    }
    send("Fetch.continueRequest", {{"requestId", id}});
  }

  void close() {
    if (closed_) return;
    cdp_->send("Target.closeTarget", {{"targetId", target_}});
    cdp_->forget(session_);
    closed_ = true;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    settings_->AddRef();
    *out = settings_.get();
    return S_OK;
  }
  FAKE_GET_TEXT(get_Source, top_url_)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!uri) return E_INVALIDARG;
    host_navigation_ = utf8(uri);
    send("Page.navigate", {{"url", host_navigation_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!script) return E_INVALIDARG;
    Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", utf8(script)}}, [handler](const Json& r) {
      if (!handler) return;
      if (r.contains("error")) {
        handler->Invoke(E_FAIL, nullptr);
        return;
      }
      std::wstring id = wide(r.value("identifier", ""));
      handler->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", utf8(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    std::string text = utf8(json);
    if (!Json::accept(text)) return E_INVALIDARG;
    if (tracing()) say("post " + std::to_string(top_context_) + " " + text.substr(0, 200));
    if (!settings_->values["IsWebMessageEnabled"] || top_context_ == 0) return S_OK;
    send("Runtime.evaluate",
         {{"expression", "window.chrome.webview.__zelvanoStandinDeliver(" + text + ")"}, {"contextId", top_context_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    return PostWebMessageAsJson(wide(Json(utf8(text)).dump()).c_str());
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (!uri) return E_INVALIDARG;
    filters_.push_back(utf8(uri));
    enable_fetch();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    auto it = std::find(filters_.begin(), filters_.end(), utf8(uri));
    if (it == filters_.end()) return E_INVALIDARG;
    filters_.erase(it);
    enable_fetch();
    return S_OK;
  }
#define EVENT(name, handlers)                                                                                      \
  HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler* h, EventRegistrationToken* t) override { \
    return handlers.add(h, t);                                                                                     \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken t) override { return handlers.remove(t); }
  EVENT(WebResourceRequested, resource_handlers_)
  EVENT(NavigationStarting, navigation_handlers_)
  EVENT(NewWindowRequested, new_window_handlers_)
  EVENT(WebMessageReceived, message_handlers_)
  EVENT(ProcessFailed, process_failed_handlers_)
#undef EVENT
  FAKE_GET(get_BrowserProcessId, UINT32, 0)
};

struct Controller final : NotImplementedChain_ICoreWebView2Controller<ICoreWebView2Controller> {
  FAKE_UNKNOWN(&IID_ICoreWebView2Controller)
  Controller(View* view, HWND parent) : view_(view), parent_(parent) {}
  Com<View> view_;
  HWND parent_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->AddRef();
    *out = view_.get();
    return S_OK;
  }
  FAKE_GET(get_Bounds, RECT, bounds_)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = b;
    LONG w = b.right - b.left, h = b.bottom - b.top;
    if (w > 0 && h > 0)
      view_->send("Emulation.setDeviceMetricsOverride",
                  {{"width", w}, {"height", h}, {"deviceScaleFactor", 0}, {"mobile", false}});
    return S_OK;
  }
  FAKE_GET(get_IsVisible, BOOL, visible_)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->send("Page.bringToFront");
    view_->send("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  FAKE_GET(get_ParentWindow, HWND, parent_)
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed_) return S_OK;
    closed_ = true;
    view_->close();
    return S_OK;
  }
};

struct Environment final : NotImplementedChain_ICoreWebView2Environment10<ICoreWebView2Environment10> {
  FAKE_UNKNOWN(&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
               &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
               &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9,
               &IID_ICoreWebView2Environment10)
  Environment(std::shared_ptr<CdpConnection> cdp, std::shared_ptr<UiQueue> ui, std::wstring folder)
      : cdp_(std::move(cdp)), ui_(std::move(ui)), folder_(std::move(folder)) {
    // The browser went away: every view of this environment has lost its browser process.
    cdp_->on_closed = [this] {
      auto views = views_;
      for (auto& v : views)
        if (!v->closed_) v->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    };
    cdp_->on_events("", [this](const std::string& method, const Json& p) { on_browser_event(method, p); });
  }
  ~Environment() {
    cdp_->on_closed = nullptr;
    cdp_->forget("");
    cdp_->close();
  }
  std::shared_ptr<CdpConnection> cdp_;
  std::shared_ptr<UiQueue> ui_;
  std::wstring folder_;
  std::vector<Com<View>> views_;

  void on_browser_event(const std::string& method, const Json& p) {
    if (method != "Target.targetCreated") return;
    const Json& info = p["targetInfo"];
    std::string opener = info.value("openerId", "");
    for (auto& v : views_)
      if (!v->closed_ && opener == v->target_)
        cdp_->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
  }

  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (!done) return E_INVALIDARG;
    if (!IsWindow(parent)) return E_INVALIDARG;
    Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    Com<Environment> self(this);
    auto fail = [handler](const Json& r) {
      handler->Invoke(E_FAIL, nullptr);
      (void)r;
    };
    cdp_->send("Target.createTarget", {{"url", "about:blank"}}, "", [=, this](const Json& r) {
      if (r.contains("error")) return fail(r);
      std::string target = r.value("targetId", "");
      cdp_->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", [=, this](const Json& a) {
        if (a.contains("error")) return fail(a);
        std::string session = a.value("sessionId", "");
        auto view = make<View>(cdp_, target, session);
        view->env_ = Com<ICoreWebView2Environment>(static_cast<ICoreWebView2Environment*>(self.get()));
        views_.push_back(view);
        View* v = view.get();
        cdp_->on_events(session, [v](const std::string& method, const Json& p) { v->on_event(method, p); });
        v->send("Inspector.enable");
        v->send("Page.enable");
        v->send("Network.enable");
        v->send("Runtime.addBinding", {{"name", kBinding}});
        v->send("Page.addScriptToEvaluateOnNewDocument", {{"source", kWebviewScript}});
        v->send("Runtime.enable");
        v->enable_fetch();
        // The last setup call answered: the control is ready, and its events flow.
        v->send("Page.setLifecycleEventsEnabled", {{"enabled", false}}, [=](const Json& last) {
          if (last.contains("error")) return fail(last);
          auto controller = make<Controller>(v, parent);
          handler->Invoke(S_OK, controller.get());
        });
      });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    if (!out) return E_POINTER;
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions*,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    return CreateCoreWebView2Controller(parent, done);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    auto* r = new Response();
    r->status = status;
    r->reason = utf8(reason);
    r->headers = utf8(headers);
    r->body = read_stream(content);
    *out = r;
    return S_OK;
  }
  FAKE_GET_TEXT(get_BrowserVersionString, cdp_->browser_version())
  FAKE_GET_TEXT(get_UserDataFolder, folder_)
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken* t) override {
    if (t) t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return S_OK; }
};

std::string cdp_address() {
  wchar_t buf[256];
  DWORD n = GetEnvironmentVariableW(L"ZELVANO_STANDIN_CDP", buf, 256);
  if (n == 0 || n >= 256) return {};
  return utf8(buf);
}

}  // namespace
}  // namespace standin

using namespace standin;

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  std::string address = cdp_address();
  if (address.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto ui = std::make_shared<UiQueue>();
  Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  std::wstring folder = user_data_folder ? user_data_folder : L"";
  // Connecting blocks: a worker connects, and the answer comes back on this thread.
  std::thread([ui, handler, folder, address] {
    std::string error;
    auto cdp = CdpConnection::open(address, ui, error);
    ui->post([ui, handler, folder, cdp, error, address] {
      if (!cdp) {
        say("cannot reach the browser at " + address + ": " + error);
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        return;
      }
      auto env = make<Environment>(cdp, ui, folder);
      handler->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(env.get()));
    });
  }).detach();
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  if (cdp_address().empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_text(std::string("standin"));
  return S_OK;
}
