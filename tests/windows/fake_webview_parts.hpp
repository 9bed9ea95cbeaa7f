#pragma once
// What both stand-ins of the WebView2 control are made of: the in-process one of the glue tests
// (webview_double) and the loader on Chromium of the end-to-end tests (webview2_standin). COM plumbing,
// getters that answer as the control does (E_POINTER for a null out-parameter, texts allocated with
// CoTaskMemAlloc for the caller to free), and the event-argument objects whose behaviour the
// reference fixes. Include after WebView2.h and the generated webview2_not_implemented.hpp.
#include <objbase.h>
#include <windows.h>

#include <WebView2.h>

#include "platform/windows/com_ptr.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <utility>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects end through Release

namespace zelvano::fake {

using zelvano::Com;

inline std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline LPWSTR co_text(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
  return p;
}
inline LPWSTR co_text(const std::string& utf8) { return co_text(wide(utf8)); }
inline LPWSTR co_text(const wchar_t* s) { return co_text(std::wstring(s ? s : L"")); }

// A new object, held: the reference `new` gave it is the holder's.
template <class T, class... A>
Com<T> make(A&&... args) {
  return Com<T>(new T(std::forward<A>(args)...), false);
}

// The body of a response, read back from the stream the program handed over.
inline std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buf[8192];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace zelvano::fake

// IUnknown for a fake answering to IUnknown and the IIDs that follow; when `newer` is false, to the
// first of them only, as an older runtime's object does.
#define FAKE_UNKNOWN_IF(newer, ...)                                            \
  std::atomic<ULONG> refs_{1};                                                 \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
    if (!out) return E_POINTER;                                                \
    *out = nullptr;                                                            \
    const IID* const iids[] = {&IID_IUnknown, __VA_ARGS__};                    \
    for (std::size_t i = 0; i < std::size(iids); ++i)                          \
      if (IsEqualIID(riid, *iids[i]) && (i < 2 || (newer))) *out = this;       \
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
#define FAKE_UNKNOWN(...) FAKE_UNKNOWN_IF(true, __VA_ARGS__)

// A getter of a value of type T; a text getter; a property the program may set and read back.
#define FAKE_GET(getter, T, value)                    \
  HRESULT STDMETHODCALLTYPE getter(T* out) override { \
    if (!out) return E_POINTER;                       \
    *out = (value);                                   \
    return S_OK;                                      \
  }
#define FAKE_GET_TEXT(getter, value) FAKE_GET(getter, LPWSTR, ::zelvano::fake::co_text(value))
#define FAKE_PROPERTY(name, T, slot)                       \
  HRESULT STDMETHODCALLTYPE put_##name(T value) override { \
    slot = value;                                          \
    return S_OK;                                           \
  }                                                        \
  FAKE_GET(get_##name, T, slot)

namespace zelvano::fake {

struct Request final : NotImplementedChain_ICoreWebView2WebResourceRequest<ICoreWebView2WebResourceRequest> {
  FAKE_UNKNOWN(&IID_ICoreWebView2WebResourceRequest)
  explicit Request(std::wstring uri, std::wstring method = L"GET") : uri_(std::move(uri)), method_(std::move(method)) {}
  std::wstring uri_, method_;
  FAKE_GET_TEXT(get_Uri, uri_)
  FAKE_GET_TEXT(get_Method, method_)
};

// The arguments of an event about a URI the page asked for, with or without a user's gesture, and the
// program's yes or no to it (Cancel for a navigation, Handled for a new window).
template <class Chain>
struct UriArgs : Chain {
  UriArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  std::wstring uri_;
  bool user_;
  BOOL decided_ = FALSE;
  FAKE_GET_TEXT(get_Uri, uri_)
  FAKE_GET(get_IsUserInitiated, BOOL, user_ ? TRUE : FALSE)
};

struct NavigationArgs final
    : UriArgs<NotImplementedChain_ICoreWebView2NavigationStartingEventArgs<ICoreWebView2NavigationStartingEventArgs>> {
  FAKE_UNKNOWN(&IID_ICoreWebView2NavigationStartingEventArgs)
  NavigationArgs(std::wstring uri, bool user, UINT64 id = 0) : UriArgs(std::move(uri), user), id_(id) {}
  UINT64 id_;
  FAKE_GET(get_IsRedirected, BOOL, FALSE)
  FAKE_GET(get_NavigationId, UINT64, id_)
  FAKE_PROPERTY(Cancel, BOOL, decided_)
};

struct NewWindowArgs final
    : UriArgs<NotImplementedChain_ICoreWebView2NewWindowRequestedEventArgs<ICoreWebView2NewWindowRequestedEventArgs>> {
  FAKE_UNKNOWN(&IID_ICoreWebView2NewWindowRequestedEventArgs)
  using UriArgs::UriArgs;
  bool new_window_set_ = false;
  FAKE_PROPERTY(Handled, BOOL, decided_)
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
  FAKE_GET(get_ProcessFailedKind, COREWEBVIEW2_PROCESS_FAILED_KIND, kind_)
};

struct ControllerOptions final : NotImplementedChain_ICoreWebView2ControllerOptions<ICoreWebView2ControllerOptions> {
  FAKE_UNKNOWN(&IID_ICoreWebView2ControllerOptions)
  BOOL in_private = FALSE;
  std::wstring profile;
  FAKE_PROPERTY(IsInPrivateModeEnabled, BOOL, in_private)
  FAKE_GET_TEXT(get_ProfileName, profile)
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR v) override {
    profile = v ? v : L"";
    return S_OK;
  }
};

}  // namespace zelvano::fake
