#include "platform/windows/webview2_glue.hpp"

#include "core/served_files.hpp"
#include "core/window_rules.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/windows_platform.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace zelvano {
namespace {

// A COM event or completion handler calling a C++ function. COM objects end through Release, never
// through a pointer to their interface, so the interfaces' missing virtual destructor does not matter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class I, class... Args>
class Callback final : public I {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, Function f) : iid_(iid), f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

 private:
  IID iid_;
  Function f_;
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

template <class I, class... Args, class F>
Com<I> callback(const IID& iid, F f) {
  return Com<I>(new Callback<I, Args...>(iid, std::move(f)), false);
}

// Takes a string the control allocated with CoTaskMemAlloc.
std::string take_text(LPWSTR text) {
  std::string utf8;
  if (text) {
    auto converted = utf16_to_utf8(text);
    if (converted) utf8 = std::move(converted).value();
  }
  CoTaskMemFree(text);
  return utf8;
}

std::wstring wide(const std::string& text) {
  auto converted = utf8_to_utf16(text);
  return converted ? std::move(converted).value() : std::wstring();
}

// "Name: value" lines joined by CRLF, as CreateWebResourceResponse takes them.
std::string header_block(const ServedFile& served) {
  std::string block;
  for (const auto& [name, value] : served.headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return block;
}

// The answer to one tagged page message, posted to the top document.
class TaggedChannel final : public PageChannel {
 public:
  TaggedChannel(Com<ICoreWebView2> view, Json id) : view_(std::move(view)), id_(std::move(id)) {}
  void answer(const std::string& envelope) override {
    if (view_) view_->PostWebMessageAsJson(wide(tagged_reply(id_, envelope)).c_str());
  }

 private:
  Com<ICoreWebView2> view_;
  Json id_;
};

class Glue final : public WebViewGlue {
 public:
  Glue(HWND window, GlueSettings settings) : window_(window), s_(std::move(settings)) {}
  ~Glue() override {
    if (controller_) controller_->Close();
  }

  void resize(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void window_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void start(const EnvironmentFactory& factory) {
    factory_ = factory;
    create_environment();
  }

 private:
  void create_environment() {
    auto done =
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT hr, ICoreWebView2Environment* env) { return on_environment(hr, env); });
    HRESULT hr = factory_(s_.user_data_folder, done.get());
    if (FAILED(hr)) fail(hr, ControlStep::environment);
  }

  void fail(HRESULT hr, ControlStep step) { fail(webview_failure(hr, step)); }
  void fail(const ControlFailure& failure) {
    if (failed_) return;
    failed_ = true;
    if (s_.on_failure) s_.on_failure(failure);
  }

  HRESULT on_environment(HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr) || !env) {
      fail(FAILED(hr) ? hr : E_POINTER, ControlStep::environment);
      return S_OK;
    }
    env_ = Com<ICoreWebView2Environment>(env);
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT chr, ICoreWebView2Controller* c) { return on_controller(chr, c); });
    // InPrivate: the profile (cache, cookies, storage, autofill) lives in memory and ends with the
    // control, as the Linux window's ephemeral context does. Removing a profile folder at exit instead
    // would leave it behind after any crash or a forced end, and races the browser processes that
    // still hold its files as the window closes.
    Com<ICoreWebView2Environment10> env10;
    Com<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(env_->QueryInterface(IID_ICoreWebView2Environment10, reinterpret_cast<void**>(env10.put()))) &&
        env10 && SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(options.put())) && options &&
        SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE))) {
      hr = env10->CreateCoreWebView2ControllerWithOptions(window_, options.get(), done.get());
    } else {
      hr = env_->CreateCoreWebView2Controller(window_, done.get());  // a runtime older than InPrivate
    }
    if (FAILED(hr)) fail(hr, ControlStep::control);
    return S_OK;
  }

  HRESULT on_controller(HRESULT hr, ICoreWebView2Controller* controller) {
    if (FAILED(hr) || !controller) {
      fail(FAILED(hr) ? hr : E_POINTER, ControlStep::control);
      return S_OK;
    }
    controller_ = Com<ICoreWebView2Controller>(controller);
    if (FAILED(hr = controller_->get_CoreWebView2(view_.put())) || !view_) {
      fail(FAILED(hr) ? hr : E_POINTER, ControlStep::reaching);
      return S_OK;
    }
    apply_settings();
    view_->AddWebResourceRequestedFilter(wide(s_.origin + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token;
    view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource(a); })
            .get(),
        &token);
    view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation(a); })
            .get(),
        &token);
    view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return on_new_window(a); })
            .get(),
        &token);
    view_->add_ProcessFailed(
        callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return on_process_failed(a); })
            .get(),
        &token);
    view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return on_message(a); })
            .get(),
        &token);
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(TRUE);
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    add_scripts_then_navigate();
    return S_OK;
  }

  // The control adds a script asynchronously, and only once it has answered is the script sure to
  // run in the next document. So the page is asked for when every script has answered: a first
  // document without the bridge would have no host to call.
  void add_scripts_then_navigate() {
    scripts_pending_ = s_.scripts.size();
    if (scripts_pending_ == 0) return navigate();
    for (const auto& script : s_.scripts) {
      auto done = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [this](HRESULT hr, LPCWSTR) { return on_script_added(hr); });
      HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), done.get());
      if (FAILED(hr)) return fail(hr, ControlStep::scripts);
    }
  }

  HRESULT on_script_added(HRESULT hr) {
    if (FAILED(hr)) {
      fail(hr, ControlStep::scripts);
    } else if (--scripts_pending_ == 0 && !failed_) {
      navigate();
    }
    return S_OK;
  }

  void navigate() {
    view_->Navigate(wide(s_.origin + s_.start_path).c_str());
    if (s_.on_ready) s_.on_ready();
  }

  void apply_settings() {
    ViewSettings want = view_settings(s_.release_build);
    Com<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
    settings->put_IsScriptEnabled(want.scripts);
    settings->put_IsWebMessageEnabled(want.web_messages);
    settings->put_AreDefaultScriptDialogsEnabled(want.script_dialogs);
    settings->put_AreHostObjectsAllowed(want.host_objects);
    settings->put_AreDefaultContextMenusEnabled(want.default_context_menus);
    settings->put_IsStatusBarEnabled(want.status_bar);
    settings->put_IsZoomControlEnabled(want.zoom_control);
    settings->put_AreDevToolsEnabled(want.dev_tools);
    // Later settings interfaces, each where the runtime has it.
    Com<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put()))) &&
        settings3)
      settings3->put_AreBrowserAcceleratorKeysEnabled(want.browser_accelerator_keys);
    Com<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(settings4.put()))) &&
        settings4) {
      settings4->put_IsGeneralAutofillEnabled(want.general_autofill);
      settings4->put_IsPasswordAutosaveEnabled(want.password_autosave);
    }
    Com<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(settings5.put()))) &&
        settings5)
      settings5->put_IsPinchZoomEnabled(want.pinch_zoom);
    Com<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(settings6.put()))) &&
        settings6)
      settings6->put_IsSwipeNavigationEnabled(want.swipe_navigation);
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri))) return S_OK;
    ServedFile served = serve_page_file(s_.origin, take_text(uri));
    Com<IStream> body(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(served.body.data()), static_cast<UINT>(served.body.size())),
        false);
    Com<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(env_->CreateWebResourceResponse(body.get(), served.status, wide(served.reason).c_str(),
                                                  wide(header_block(served)).c_str(), response.put())))
      args->put_Response(response.get());
    return S_OK;
  }

  // WebView2 tells only whether the user started a navigation, not whether it was a link: a user-started
  // one counts as the user following a link.
  NavigationVerdict judge(const std::string& url, bool user, bool new_window) const {
    Navigation nav;
    nav.uri = url;
    nav.new_window = new_window;
    nav.user_gesture = user;
    nav.link_click = user;
    nav.main_frame = true;  // frames raise their own event, which is never subscribed
    return decide_navigation(nav, s_.origin);
  }

  void act(NavigationVerdict verdict, const std::string& url) {
    if (verdict == NavigationVerdict::hand_to_desktop && s_.open_externally) s_.open_externally(url);
  }

  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    NavigationVerdict verdict = judge(url, user != FALSE, false);
    if (verdict != NavigationVerdict::load) args->put_Cancel(TRUE);
    act(verdict, url);
    return S_OK;
  }

  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    args->put_Handled(TRUE);  // no second window, whatever the address
    act(judge(url, user != FALSE, true), url);
    return S_OK;
  }

  // A page process that ended (or hangs) leaves the control in place: the page is loaded again, and the
  // host, which kept the session, answers its start-up check signed in. A browser process that ended
  // takes the whole control with it: environment and controller are made again. Helper processes (GPU,
  // utility, a frame's renderer) are started again by the control itself.
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    if (failed_ || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
      return S_OK;
    if (!restarts_.may_restart(EngineRestarts::Clock::now())) {
      fail(ControlFailure{ControlTrouble::failed, ControlStep::restarts, "", ""});
      return S_OK;
    }
    if (!browser) {
      view_->Navigate(wide(s_.origin + s_.start_path).c_str());
      return S_OK;
    }
    // This event is running on the old control's objects: they are kept until the next restart (or the
    // end), not released under its feet.
    if (controller_) controller_->Close();
    retired_ = {env_, controller_, view_};
    env_ = Com<ICoreWebView2Environment>();
    controller_ = Com<ICoreWebView2Controller>();
    view_ = Com<ICoreWebView2>();
    create_environment();
    return S_OK;
  }

  // Only the top document raises this event (frames have their own, which is never subscribed). A
  // document of another origin gets no answer at all, not even the bridge's refusal.
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr, text = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    std::string page = take_text(source);
    if (!on_app_origin(page, s_.origin)) return S_OK;
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // not from our bridge script
    auto tagged = read_tagged_message(take_text(text));
    if (!tagged || !s_.bridge) return S_OK;
    s_.bridge->receive(MessageSender{page, true}, tagged->text, std::make_unique<TaggedChannel>(view_, tagged->id));
    return S_OK;
  }

  HWND window_;
  GlueSettings s_;
  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  struct Retired {
    Com<ICoreWebView2Environment> env;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
  } retired_;
  EnvironmentFactory factory_;
  EngineRestarts restarts_;
  std::size_t scripts_pending_ = 0;
  bool failed_ = false;
};

using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace

ControlFailure webview_failure(HRESULT hr, ControlStep step) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  ControlFailure f{ControlTrouble::failed, step, code, ""};
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    f.trouble = ControlTrouble::runtime_missing;
    return f;
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
    f.trouble = ControlTrouble::installation_damaged;
    return f;
  }
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n && text) {
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
      view.remove_suffix(1);
    auto converted = utf16_to_utf8(view);
    if (converted) f.system_text = std::move(converted).value();
  }
  LocalFree(text);
  return f;
}

EnvironmentFactory loader_environment_factory() {
  return [](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_MOD_NOT_FOUND);
    std::wstring path(exe, n);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
    static HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return create(nullptr, folder.c_str(), nullptr, done);
  };
}

void follow_window(MainWindow& window, const std::unique_ptr<WebViewGlue>& glue) {
  window.on_resize = [&glue](const RECT& r) {
    if (glue) glue->resize(r);
  };
  window.on_focus = [&glue] {
    if (glue) glue->focus();
  };
  window.on_move = [&glue] {
    if (glue) glue->window_moved();
  };
}

std::unique_ptr<WebViewGlue> start_webview(HWND window, GlueSettings settings, const EnvironmentFactory& factory) {
  auto glue = std::make_unique<Glue>(window, std::move(settings));
  glue->start(factory);
  return glue;
}

}  // namespace zelvano
