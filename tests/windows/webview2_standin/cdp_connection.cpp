#include "cdp_connection.hpp"

#include <winhttp.h>

#include <vector>

namespace standin {
namespace {

constexpr UINT kRunTasks = WM_APP + 7;

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string error_text(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The body of a plain GET on `connect`, or an error.
bool http_get(HINTERNET connect, const wchar_t* path, std::string& body, std::string& error) {
  HINTERNET req =
      WinHttpOpenRequest(connect, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!req) return error = error_text("WinHttpOpenRequest"), false;
  bool ok = WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(req, nullptr);
  if (!ok) error = error_text("GET /json/version");
  for (DWORD n = 0; ok && WinHttpQueryDataAvailable(req, &n) && n > 0;) {
    std::string chunk(n, '\0');
    DWORD got = 0;
    if (!WinHttpReadData(req, chunk.data(), n, &got)) break;
    body.append(chunk.data(), got);
  }
  WinHttpCloseHandle(req);
  return ok;
}

}  // namespace

UiQueue::UiQueue() : thread_(GetCurrentThreadId()) {
  static const wchar_t* kClass = L"ZelvanoWebView2StandinQueue";
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiQueue::~UiQueue() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void UiQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(window_, kRunTasks, 0, 0);
}

void UiQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK UiQueue::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTasks) {
    if (auto* self = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->run();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::shared_ptr<CdpConnection> CdpConnection::open(const std::string& address, std::shared_ptr<UiQueue> ui,
                                                   std::string& error) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return error = "ZELVANO_STANDIN_CDP is not host:port: " + address, nullptr;
  std::wstring host = wide(address.substr(0, colon));
  int port = std::atoi(address.c_str() + colon + 1);
  std::shared_ptr<CdpConnection> c(new CdpConnection());
  c->ui_ = std::move(ui);
  c->session_ =
      WinHttpOpen(L"webview2-standin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!c->session_) return error = error_text("WinHttpOpen"), nullptr;
  c->connect_ = WinHttpConnect(c->session_, host.c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (!c->connect_) return error = error_text("WinHttpConnect"), nullptr;

  std::string body;
  if (!http_get(c->connect_, L"/json/version", body, error)) return nullptr;
  Json version = Json::parse(body, nullptr, false);
  if (!version.is_object() || !version.contains("webSocketDebuggerUrl"))
    return error = "no browser endpoint in /json/version: " + body, nullptr;
  c->browser_version_ = version.value("Browser", "");
  std::string url = version["webSocketDebuggerUrl"].get<std::string>();
  auto path_at = url.find('/', url.find("//") + 2);
  std::wstring path = wide(url.substr(path_at));

  HINTERNET req = WinHttpOpenRequest(c->connect_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!req) return error = error_text("WinHttpOpenRequest"), nullptr;
  if (!WinHttpSetOption(req, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
      !WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req, nullptr)) {
    error = error_text("the WebSocket upgrade");
    WinHttpCloseHandle(req);
    return nullptr;
  }
  c->socket_ = WinHttpWebSocketCompleteUpgrade(req, 0);
  WinHttpCloseHandle(req);
  if (!c->socket_) return error = error_text("WinHttpWebSocketCompleteUpgrade"), nullptr;
  c->reader_ = std::thread([c = c.get(), keep = std::weak_ptr<CdpConnection>(c)] { c->read_loop(); });
  return c;
}

CdpConnection::~CdpConnection() {
  close();
  if (reader_.joinable()) reader_.detach();  // it ends on the closed handle; it holds no reference
  if (connect_) WinHttpCloseHandle(connect_);
  if (session_) WinHttpCloseHandle(session_);
}

void CdpConnection::close() {
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (closed_) return;
  closed_ = true;
  if (socket_) WinHttpWebSocketClose(socket_, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
}

void CdpConnection::read_loop() {
  std::weak_ptr<CdpConnection> self = weak_from_this();
  std::vector<char> buf(1 << 16);
  std::string message;
  for (;;) {
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
    DWORD rc = WinHttpWebSocketReceive(socket_, buf.data(), static_cast<DWORD>(buf.size()), &got, &type);
    if (rc != NO_ERROR || type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) break;
    message.append(buf.data(), got);
    if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
      ui_->post([self, text = std::move(message)]() mutable {
        if (auto c = self.lock()) c->deliver(std::move(text));
      });
      message.clear();
    }
  }
  ui_->post([self] {
    auto c = self.lock();
    if (!c) return;
    bool was_closed;
    {
      std::lock_guard<std::mutex> lock(c->send_mutex_);
      was_closed = c->closed_;
      c->closed_ = true;
    }
    for (auto& [id, done] : c->waiting_)
      if (done) done(Json{{"error", {{"message", "the browser connection ended"}}}});
    c->waiting_.clear();
    if (!was_closed && c->on_closed) c->on_closed();
  });
}

void CdpConnection::send(const std::string& method, Json params, const std::string& session, Done done) {
  std::string text;
  int id;
  {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (closed_) {
      if (done) ui_->post([done] { done(Json{{"error", {{"message", "the browser connection ended"}}}}); });
      return;
    }
    id = next_id_++;
    Json m{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
    waiting_[id] = std::move(done);
    WinHttpWebSocketSend(socket_, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, text.data(),
                         static_cast<DWORD>(text.size()));
  }
}

void CdpConnection::on_events(const std::string& session, EventHandler handler) {
  handlers_[session] = std::move(handler);
}

void CdpConnection::forget(const std::string& session) { handlers_.erase(session); }

void CdpConnection::deliver(std::string text) {
  Json m = Json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  if (m.contains("id")) {
    auto it = waiting_.find(m["id"].get<int>());
    if (it == waiting_.end()) return;
    Done done = std::move(it->second);
    waiting_.erase(it);
    if (done) done(m.contains("error") ? Json{{"error", m["error"]}} : m.value("result", Json::object()));
    return;
  }
  std::string session = m.value("sessionId", "");
  auto it = handlers_.find(session);
  if (it == handlers_.end()) return;
  EventHandler handler = it->second;  // a handler may replace itself
  handler(m.value("method", ""), m.value("params", Json::object()));
}

}  // namespace standin
