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
  void background(AnswerCallback reply, std::function<Answer()> work);

  std::shared_ptr<HostState> state_;
  std::shared_ptr<TaskRunner> runner_;
};

}  // namespace zelvano
