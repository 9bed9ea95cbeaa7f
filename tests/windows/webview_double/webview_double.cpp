#include "webview_double.hpp"

#include "webview2_not_implemented.hpp"  // generated from the SDK's header at build time
#include "fake_webview_parts.hpp"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace zelvano::test {
namespace {

using fake::co_text;
using fake::ControllerOptions;
using fake::NavigationArgs;
using fake::NewWindowArgs;
using fake::ProcessFailedArgs;
using fake::read_stream;
using fake::Request;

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
  FAKE_GET_TEXT(get_Source, source_)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // As the control does for a message that is not a string: E_INVALIDARG and no text.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_text(*text_);
    return S_OK;
  }
  FAKE_GET_TEXT(get_WebMessageAsJson, text_ ? L"\"" + *text_ + L"\"" : L"{}")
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
// Keeps the glue's handler of `event` in `slot`.
#define SUBSCRIBE(event, slot, id)                                                                                   \
  HRESULT STDMETHODCALLTYPE add_##event(ICoreWebView2##event##EventHandler* h, EventRegistrationToken* t) override { \
    hold(slot, h);                                                                                                   \
    t->value = id;                                                                                                   \
    return S_OK;                                                                                                     \
  }
  SUBSCRIBE(WebResourceRequested, resource_, 1)
  SUBSCRIBE(NavigationStarting, navigation_, 2)
  SUBSCRIBE(NewWindowRequested, new_window_, 3)
  SUBSCRIBE(WebMessageReceived, message_, 4)
  SUBSCRIBE(ProcessFailed, process_failed_, 6)
#undef SUBSCRIBE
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

struct Environment final : NotImplementedChain_ICoreWebView2Environment10<ICoreWebView2Environment10> {
  FAKE_UNKNOWN_IF(r_.environment10, &IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                  &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5,
                  &IID_ICoreWebView2Environment6, &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8,
                  &IID_ICoreWebView2Environment9, &IID_ICoreWebView2Environment10)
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

namespace {

// Raises an event as the control does: new arguments to the glue's handler, read back by `read` once
// the handler returned. False when the glue subscribed no handler.
template <class Args, class Handler, class Read, class... Made>
bool raise(View* view, Handler* handler, Read read, Made&&... made) {
  if (!handler) return false;
  auto* args = new Args(std::forward<Made>(made)...);
  handler->Invoke(view, args);
  read(*args);
  args->Release();
  return true;
}

}  // namespace

bool FakeControl::resource_request(const std::wstring& uri, ServedByGlue& out) {
  View* v = parts_->view;
  return raise<ResourceArgs>(
      v, v->resource_,
      [&](ResourceArgs& a) {
        if (a.response_) out = static_cast<Response*>(a.response_)->served;
      },
      uri);
}

bool FakeControl::web_message(const std::wstring& source, const std::optional<std::wstring>& text) {
  View* v = parts_->view;
  return raise<MessageArgs>(
      v, v->message_, [](MessageArgs&) {}, source, text);
}

bool FakeControl::navigation(const std::wstring& uri, bool user_initiated, NavigationOutcome& out) {
  View* v = parts_->view;
  return raise<NavigationArgs>(
      v, v->navigation_, [&](NavigationArgs& a) { out.cancelled = a.decided_ != FALSE; }, uri, user_initiated);
}

bool FakeControl::new_window(const std::wstring& uri, bool user_initiated, NewWindowOutcome& out) {
  View* v = parts_->view;
  return raise<NewWindowArgs>(
      v, v->new_window_,
      [&](NewWindowArgs& a) {
        out.handled = a.decided_ != FALSE;
        out.new_window_set = a.new_window_set_;
      },
      uri, user_initiated);
}

bool FakeControl::process_failed(int kind) {
  View* v = parts_->view;
  return raise<ProcessFailedArgs>(
      v, v->process_failed_, [](ProcessFailedArgs&) {}, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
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
