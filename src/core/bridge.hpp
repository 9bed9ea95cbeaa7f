#pragma once
// The command bridge between the page and the command table, the same on every platform. A window
// supplies two small things: a poster that runs work on its UI thread, and for each page message the
// channel its answer goes back through. Everything the page can see of the bridge is decided here.
#include "core/commands.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zelvano {

// Runs tasks on the window's UI thread, in the order posted; safe to call from any thread.
class UiThreadPoster {
 public:
  virtual ~UiThreadPoster() = default;
  virtual void post(std::function<void()> task) = 0;
};

// The way back to the page for one message. `answer` is called exactly once, on the UI thread.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual void answer(const std::string& envelope) = 0;
};

// What the window knows of a message's sender.
struct MessageSender {
  std::string_view page_uri;  // the address of the document the window shows
  bool top_frame = true;      // false when the window can tell the message came from a subframe
};

// The page's own origin, e.g. "zelvano://localhost": documents below it are ours.
bool on_page_origin(std::string_view page_origin, std::string_view uri);

// The text the page's channel script unwraps: {"ok":result} or {"error":value}.
std::string answer_envelope(const Answer& answer);

class Bridge {
 public:
  // Must be built on the UI thread: immediate commands answer on it without a round through the poster.
  Bridge(std::string page_origin, std::shared_ptr<UiThreadPoster> ui);

  // Commands are refused until the setup step has built the table.
  void serve(std::shared_ptr<CommandTable> table) { table_ = std::move(table); }

  // One message from the page: checked, dispatched, and answered through its channel on the UI thread.
  void receive(const MessageSender& sender, std::string_view text, std::unique_ptr<PageChannel> channel);

 private:
  std::string page_origin_;
  std::shared_ptr<UiThreadPoster> ui_;
  std::shared_ptr<CommandTable> table_;
  std::thread::id ui_thread_;
};

// Refusal texts of the bridge itself (the page shows them like any error text).
inline constexpr const char* kRefusedSender = "not allowed from this page";
inline constexpr const char* kNotReady = "the host is not ready";
inline constexpr const char* kUnreadableMessage = "unreadable command message";

}  // namespace zelvano
