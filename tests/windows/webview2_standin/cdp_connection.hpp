#pragma once
// One DevTools Protocol connection to the browser endpoint of a Chromium the test started, over
// WinHTTP's WebSocket client. A worker reads; every answer and event is handed to the thread that
// opened the connection, through a hidden message window of that thread, so the control's callbacks
// all run on the thread that made it.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

using Json = nlohmann::json;

// Tasks for the thread that made it, run from that thread's message loop (a hidden message-only window).
class UiQueue {
 public:
  UiQueue();  // on the UI thread
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;
  void post(std::function<void()> task);  // from any thread
  DWORD thread() const { return thread_; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run();
  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
 public:
  // `address` is "127.0.0.1:PORT". Blocks while it connects: call it from a worker.
  static std::shared_ptr<CdpConnection> open(const std::string& address, std::shared_ptr<UiQueue> ui,
                                             std::string& error);
  ~CdpConnection();

  // The command `method` with `params` (for the session `session`, or the browser when empty). `done`
  // runs on the UI thread with the result, or with {"error": …}.
  using Done = std::function<void(const Json& result)>;
  void send(const std::string& method, Json params = Json::object(), const std::string& session = "",
            Done done = nullptr);

  // Events of the browser (session "") or of a session: called on the UI thread.
  using EventHandler = std::function<void(const std::string& method, const Json& params)>;
  void on_events(const std::string& session, EventHandler handler);
  void forget(const std::string& session);
  // Called on the UI thread once the connection has ended (the browser went away).
  std::function<void()> on_closed;

  const std::string& browser_version() const { return browser_version_; }

  // Ends the connection (the reader stops; no callback runs after it).
  void close();

 private:
  CdpConnection() = default;
  void read_loop();
  void deliver(std::string text);

  HANDLE session_ = nullptr, connect_ = nullptr, socket_ = nullptr;
  std::shared_ptr<UiQueue> ui_;
  std::string browser_version_;
  std::thread reader_;
  std::mutex send_mutex_;
  int next_id_ = 1;
  std::map<int, Done> waiting_;
  std::map<std::string, EventHandler> handlers_;
  bool closed_ = false;
};

}  // namespace standin
