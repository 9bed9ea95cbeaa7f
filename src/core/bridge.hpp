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

// The text the page's channel script unwraps: {"ok":result} or {"error":value}.
std::string answer_envelope(const Answer& answer);

class Bridge {
 public:
  // Must be built on the UI thread: immediate commands answer on it without a round through the poster.
  // The key is the run's bridge key (see window_rules.hpp), given to the page's bridge script alone.
  Bridge(std::string page_origin, std::string key, std::shared_ptr<UiThreadPoster> ui);

  const std::string& key() const { return key_; }

  // Commands are refused until the setup step has built the table.
  void serve(std::shared_ptr<CommandTable> table) { table_ = std::move(table); }

  // One message from the page: checked, dispatched, and answered through its channel on the UI thread.
  void receive(const MessageSender& sender, std::string_view text, std::unique_ptr<PageChannel> channel);

 private:
  std::string page_origin_;
  std::string key_;
  std::shared_ptr<UiThreadPoster> ui_;
  std::shared_ptr<CommandTable> table_;
  std::thread::id ui_thread_;
};

// Refusal texts of the bridge itself besides those of check_bridge_message (the page shows them like any
// error text).
inline constexpr const char* kRefusedFrame = "not allowed from this frame";
inline constexpr const char* kNotReady = "the host is not ready";

}  // namespace zelvano
