#include "webview_double.hpp"

#include "webview2_not_implemented.hpp"  // generated from the SDK's header at build time

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects end through Release

namespace zelvano::test {
namespace {

LPWSTR co_text(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
  return p;
}

// IUnknown for a fake answering to `iids` (and IUnknown).
#define FAKE_UNKNOWN(...)                                                      \
  std::atomic<ULONG> refs_{1};                                                 \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
    if (!out) return E_POINTER;                                                \
    *out = nullptr;                                                            \
    if (IsEqualIID(riid, IID_IUnknown)) *out = this;                           \
    for (const IID* iid : std::initializer_list<const IID*>{__VA_ARGS__})      \
      if (IsEqualIID(riid, *iid)) *out = this;                                 \
    if (!*out) return E_NOINTERFACE;                                           \
    AddRef();                                                                  \
    return S_OK;                                                               \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }                \
  ULONG STDMETHODCALLTYPE Release() override {                                 \
    ULONG n = --refs_;                                                         \
    if (n == 0) delete this;                                                   \
    return n;                                                                  \
  }

template <class T>
void hold(T*& slot, T* p) {
  if (p) p->AddRef();
  if (slot) slot->Release();
  slot = p;
}

struct Settings final : NotImplementedChain_ICoreWebView2Settings6<ICoreWebView2Settings6> {
  FAKE_UNKNOWN(&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
               &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6)
  explicit Settings(ControlRecord& r) : r_(r) {}
  ControlRecord& r_;
#define PUT(name)                                             \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { \
    r_.settings[#name] = value;                               \
    return S_OK;                                              \
  }
  PUT(IsScriptEnabled)
  PUT(IsWebMessageEnabled)
  PUT(AreDefaultScriptDialogsEnabled)
  PUT(IsStatusBarEnabled)
  PUT(AreDevToolsEnabled)
  PUT(AreDefaultContextMenusEnabled)
  PUT(AreHostObjectsAllowed)
  PUT(IsZoomControlEnabled)
  PUT(IsBuiltInErrorPageEnabled)
  PUT(AreBrowserAcceleratorKeysEnabled)
  PUT(IsGeneralAutofillEnabled)
  PUT(IsPasswordAutosaveEnabled)
  PUT(IsPinchZoomEnabled)
  PUT(IsSwipeNavigationEnabled)
#undef PUT
};

struct Request final : NotImplementedChain_ICoreWebView2WebResourceRequest<ICoreWebView2WebResourceRequest> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceRequest)
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  std::wstring uri_;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_text(L"GET");
    return S_OK;
  }
};

struct Response final : NotImplementedChain_ICoreWebView2WebResourceResponse<ICoreWebView2WebResourceResponse> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceResponse)
  ServedByGlue served;
};

struct ResourceArgs final
    : NotImplementedChain_ICoreWebView2WebResourceRequestedEventArgs<ICoreWebView2WebResourceRequestedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceRequestedEventArgs)
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() {
    request_->Release();
    if (response_) response_->Release();
  }
  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    hold(response_, r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
};

struct MessageArgs final
    : NotImplementedChain_ICoreWebView2WebMessageReceivedEventArgs<ICoreWebView2WebMessageReceivedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebMessageReceivedEventArgs)
  MessageArgs(std::wstring source, std::optional<std::wstring> text)
      : source_(std::move(source)), text_(std::move(text)) {}
  std::wstring source_;
  std::optional<std::wstring> text_;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // As the control does for a message that is not a string: E_INVALIDARG and no text.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_text(*text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_text(text_ ? L"\"" + *text_ + L"\"" : L"{}");
    return S_OK;
  }
};

struct NavigationArgs final
    : NotImplementedChain_ICoreWebView2NavigationStartingEventArgs<ICoreWebView2NavigationStartingEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2NavigationStartingEventArgs)
  NavigationArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  std::wstring uri_;
  bool user_;
  BOOL cancel_ = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* r) override {
    *r = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
};

struct NewWindowArgs final
    : NotImplementedChain_ICoreWebView2NewWindowRequestedEventArgs<ICoreWebView2NewWindowRequestedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2NewWindowRequestedEventArgs)
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  std::wstring uri_;
  bool user_;
  BOOL handled_ = FALSE;
  bool new_window_set_ = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    new_window_set_ = true;
    return S_OK;
  }
};

struct ProcessFailedArgs final
    : NotImplementedChain_ICoreWebView2ProcessFailedEventArgs<ICoreWebView2ProcessFailedEventArgs> {
  FAKE_UNKNOWN(&IID_ICoreWebView2ProcessFailedEventArgs)
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
};

struct View final : NotImplementedChain_ICoreWebView2_4<ICoreWebView2_4> {
  FAKE_UNKNOWN(&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4)
  explicit View(ControlRecord& r) : r_(r), settings_(new Settings(r)) {}
  ~View() {
    settings_->Release();
    for (IUnknown* h :
         {static_cast<IUnknown*>(resource_), static_cast<IUnknown*>(navigation_), static_cast<IUnknown*>(new_window_),
          static_cast<IUnknown*>(message_), static_cast<IUnknown*>(process_failed_)})
      if (h) h->Release();
    for (auto* h : held_scripts_) h->Release();
  }
  ControlRecord& r_;
  Settings* settings_;
  std::vector<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> held_scripts_;
  ICoreWebView2WebResourceRequestedEventHandler* resource_ = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigation_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window_ = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_ = nullptr;
  ICoreWebView2ProcessFailedEventHandler* process_failed_ = nullptr;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings_->AddRef();
    *out = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    r_.scripts.emplace_back(script);
    if (!done) return S_OK;
    if (r_.scripts_answer_later) {
      done->AddRef();
      held_scripts_.push_back(done);
    } else {
      answer(done);
    }
    return S_OK;
  }
  void answer(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) const {
    done->Invoke(r_.script_result, SUCCEEDED(r_.script_result) ? L"script" : nullptr);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    r_.filters.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    hold(resource_, h);
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    hold(navigation_, h);
    t->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    hold(new_window_, h);
    t->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    hold(message_, h);
    t->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    hold(process_failed_, h);
    t->value = 6;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                             EventRegistrationToken* t) override {
    r_.frame_created_subscribed = true;
    t->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    r_.posted.push_back({json, GetCurrentThreadId()});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    r_.navigations.emplace_back(uri);
    return S_OK;
  }
};

struct Controller final : NotImplementedChain_ICoreWebView2Controller<ICoreWebView2Controller> {
  FAKE_UNKNOWN(&IID_ICoreWebView2Controller)
  Controller(ControlRecord& r, View* view) : r_(r), view_(view) { view_->AddRef(); }
  ~Controller() { view_->Release(); }
  ControlRecord& r_;
  View* view_;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    r_.bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    r_.visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++r_.focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++r_.position_notices;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    r_.closed = true;
    return S_OK;
  }
};

// The body of a response, read back from the stream the glue handed over.
std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buf[4096];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

struct ControllerOptions final : NotImplementedChain_ICoreWebView2ControllerOptions<ICoreWebView2ControllerOptions> {
  FAKE_UNKNOWN(&IID_ICoreWebView2ControllerOptions)
  BOOL in_private = FALSE;
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    in_private = value;
    return S_OK;
  }
};

struct Environment final : NotImplementedChain_ICoreWebView2Environment10<ICoreWebView2Environment10> {
  std::atomic<ULONG> refs_{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const IID* all[] = {&IID_IUnknown,
                        &IID_ICoreWebView2Environment,
                        &IID_ICoreWebView2Environment2,
                        &IID_ICoreWebView2Environment3,
                        &IID_ICoreWebView2Environment4,
                        &IID_ICoreWebView2Environment5,
                        &IID_ICoreWebView2Environment6,
                        &IID_ICoreWebView2Environment7,
                        &IID_ICoreWebView2Environment8,
                        &IID_ICoreWebView2Environment9,
                        &IID_ICoreWebView2Environment10};
    // An older runtime's environment answers to the first interface only.
    for (const IID* iid : all)
      if (IsEqualIID(riid, *iid) && (r_.environment10 || iid == all[0] || iid == all[1])) *out = this;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    r_.in_private = options && static_cast<ControllerOptions*>(options)->in_private;
    return CreateCoreWebView2Controller(parent, done);
  }
  Environment(ControlRecord& r, View* view) : r_(r), view_(view) { view_->AddRef(); }
  ~Environment() { view_->Release(); }
  ControlRecord& r_;
  View* view_;
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    r_.parent = parent;
    ++r_.controllers;
    if (FAILED(r_.controller_result)) return done->Invoke(r_.controller_result, nullptr);
    auto* c = new Controller(r_, view_);
    HRESULT hr = done->Invoke(S_OK, c);
    c->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto* r = new Response();
    r->served = {status, reason ? reason : L"", headers ? headers : L"", read_stream(content), true};
    *out = r;
    return S_OK;
  }
};

}  // namespace

struct FakeControl::Parts {
  View* view = nullptr;
};

FakeControl::FakeControl() : parts_(std::make_unique<Parts>()) { parts_->view = new View(record); }
FakeControl::~FakeControl() { parts_->view->Release(); }

HRESULT FakeControl::create_environment(const std::wstring& folder,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  record.user_data_folder = folder;
  ++record.environments;
  if (FAILED(record.factory_result)) return record.factory_result;
  if (FAILED(record.environment_result)) return done->Invoke(record.environment_result, nullptr);
  auto* env = new Environment(record, parts_->view);
  HRESULT hr = done->Invoke(S_OK, env);
  env->Release();
  return hr;
}

bool FakeControl::resource_request(const std::wstring& uri, ServedByGlue& out) {
  View* v = parts_->view;
  if (!v->resource_) return false;
  auto* args = new ResourceArgs(uri);
  v->resource_->Invoke(v, args);
  if (args->response_) out = static_cast<Response*>(args->response_)->served;
  args->Release();
  return true;
}

bool FakeControl::web_message(const std::wstring& source, const std::optional<std::wstring>& text) {
  View* v = parts_->view;
  if (!v->message_) return false;
  auto* args = new MessageArgs(source, text);
  v->message_->Invoke(v, args);
  args->Release();
  return true;
}

bool FakeControl::navigation(const std::wstring& uri, bool user_initiated, NavigationOutcome& out) {
  View* v = parts_->view;
  if (!v->navigation_) return false;
  auto* args = new NavigationArgs(uri, user_initiated);
  v->navigation_->Invoke(v, args);
  out.cancelled = args->cancel_ != FALSE;
  args->Release();
  return true;
}

bool FakeControl::new_window(const std::wstring& uri, bool user_initiated, NewWindowOutcome& out) {
  View* v = parts_->view;
  if (!v->new_window_) return false;
  auto* args = new NewWindowArgs(uri, user_initiated);
  v->new_window_->Invoke(v, args);
  out.handled = args->handled_ != FALSE;
  out.new_window_set = args->new_window_set_;
  args->Release();
  return true;
}

bool FakeControl::process_failed(int kind) {
  View* v = parts_->view;
  if (!v->process_failed_) return false;
  auto* args = new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
  v->process_failed_->Invoke(v, args);
  args->Release();
  return true;
}

int FakeControl::answer_scripts(std::size_t n) {
  View* v = parts_->view;
  auto& all = v->held_scripts_;
  std::vector<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> held(
      all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(held.size()));
  for (auto* h : held) {
    v->answer(h);
    h->Release();
  }
  return static_cast<int>(held.size());
}

}  // namespace zelvano::test
