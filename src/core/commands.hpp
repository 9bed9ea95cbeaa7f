#pragma once
// The command table the page calls through the bridge (and hostctl through its JSON lines).
#include "core/host_state.hpp"
#include "core/json_rules.hpp"
#include "core/service_call.hpp"
#include "core/task_runner.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zelvano {

// A command's outcome: its JSON result, or its error value (a text, or an API error object).
struct Answer {
  bool ok = true;
  Json value;
};
using AnswerCallback = std::function<void(Answer)>;

inline constexpr const char* kOpenUrlCommand = "open_url";

// Why a background command did not run: the host could not get a thread for it (too many calls are
// waiting at once). The service commands reject with it as a "NETWORK" error, the open-URL call as text.
inline constexpr const char* kNoThreadText = "the host is too busy to start this call: too many calls are in progress";

// The five application commands, runnable on their own (tests, benchmarks).
std::string get_lang(HostState& state);
void set_lang(HostState& state, const std::string& lang);
CallResult session_check(HostState& state);
void logout(HostState& state);
Result<void> open_url(HostState& state, const std::string& url);  // a failure is the refusal text

class CommandTable {
 public:
  CommandTable(std::shared_ptr<HostState> state, std::shared_ptr<TaskRunner> runner)
      : state_(std::move(state)), runner_(std::move(runner)) {}

  // Immediate commands reply before this returns, on the caller's thread; background ones reply later
  // from a worker thread (the caller's face moves the reply where it belongs).
  void dispatch(const std::string& name, const Json& args, AnswerCallback reply);

 private:
  // Runs `work` on a worker and replies with its answer; when no worker can be had, replies `busy` at
  // once instead (or, for `kQueue`, once a worker is free).
  void background(AnswerCallback reply, std::function<Answer()> work, Answer busy,
                  TaskRunner::WhenBusy when_busy = TaskRunner::WhenBusy::kRefuse);

  std::shared_ptr<HostState> state_;
  std::shared_ptr<TaskRunner> runner_;
};

}  // namespace zelvano
