#include "core/commands.hpp"

#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/url_opener.hpp"

namespace zelvano {

std::string get_lang(HostState& state) { return state.language.get(); }

void set_lang(HostState& state, const std::string& lang) {
  state.language.set(normalise_language(lang));
  // A separate copy for the save: the lock is never held across file access.
  (void)save_language(state.settings_path, state.language.get());
}

CallResult session_check(HostState& state) {
  if (!state.token.snapshot()) return Json();
  CallResult result = service_call(state, "GET", "auth/me", Json());
  if (auto* err = std::get_if<ApiError>(&result)) {
    if (err->code != "NETWORK" && err->code != "SESSION_EXPIRED") {
      state.token.update(std::nullopt);
      err->code = "SESSION_EXPIRED";
    }
  }
  return result;
}

void logout(HostState& state) {
  (void)service_call(state, "POST", "auth/logout", Json::object());
  state.token.update(std::nullopt);
}

Result<void> open_url(HostState& state, const std::string& url) {
  if (!may_open(url)) {
    log_debug("open-URL call refused: " + loggable_url(url));
    return fail("Not allowed to open url " + url);
  }
  if (!state.opener) return fail("no handler is available to open urls");
  return state.opener->open(url);
}

namespace {

struct ArgError {
  std::string text;
};

// Reads the command's named arguments; an unreadable one names itself and the command.
class Args {
 public:
  Args(const std::string& command, const Json& args) : command_(command), args_(args) {}

  std::optional<ArgError> shape() const {
    if (args_.is_null() || args_.is_object()) return std::nullopt;
    return ArgError{"invalid args for command `" + command_ + "`: expected an object of named arguments"};
  }
  // A required text; sets an error when it is missing or of another type.
  std::string text(const char* name, std::optional<ArgError>& error) const {
    const Json* v = find(name);
    if (!v) {
      if (!error) error = ArgError{bad(name, "missing required argument")};
      return {};
    }
    if (!v->is_string()) {
      if (!error) error = ArgError{bad(name, "expected a text")};
      return {};
    }
    return v->get<std::string>();
  }
  std::optional<std::string> optional_text(const char* name, std::optional<ArgError>& error) const {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      if (!error) error = ArgError{bad(name, "expected a text")};
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  Json any(const char* name) const {
    const Json* v = find(name);
    return v ? *v : Json();
  }

 private:
  const Json* find(const char* name) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : &*it;
  }
  std::string bad(const char* name, const char* why) const {
    return "invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + why;
  }
  const std::string& command_;
  const Json& args_;
};

Answer from_call(CallResult r) {
  if (auto* err = std::get_if<ApiError>(&r)) return {false, err->to_json()};
  return {true, std::move(std::get<Json>(r))};
}

// A service command that could not be started: the call got no answer, as when the service is unreachable.
Answer no_thread_for_call() { return {false, ApiError{"NETWORK", 0, kNoThreadText, nullptr}.to_json()}; }

}  // namespace

void CommandTable::background(AnswerCallback reply, std::function<Answer()> work, Answer busy,
                              TaskRunner::WhenBusy when_busy) {
  auto shared = std::make_shared<AnswerCallback>(std::move(reply));
  if (!runner_->post([shared, work = std::move(work)] { (*shared)(work()); }, when_busy)) (*shared)(std::move(busy));
}

void CommandTable::dispatch(const std::string& name, const Json& raw_args, AnswerCallback reply) {
  Args args(name, raw_args);
  std::optional<ArgError> error = args.shape();
  auto refuse = [&](const std::string& text) { reply({false, text}); };
  auto state = state_;

  if (name == "get_lang") {
    if (error) return refuse(error->text);
    return reply({true, get_lang(*state)});
  }
  if (name == "set_lang") {
    std::string lang = args.text("lang", error);
    if (error) return refuse(error->text);
    set_lang(*state, lang);
    return reply({true, nullptr});
  }
  if (name == "api") {
    std::string method = args.text("method", error);
    std::string path = args.text("path", error);
    Json body = args.any("body");
    if (error) return refuse(error->text);
    return background(
        std::move(reply),
        [state, method = std::move(method), path = std::move(path), body = std::move(body)] {
          return from_call(service_call(*state, method, path, body));
        },
        no_thread_for_call());
  }
  if (name == "session_check") {
    if (error) return refuse(error->text);
    return background(
        std::move(reply), [state] { return from_call(session_check(*state)); }, no_thread_for_call());
  }
  if (name == "logout") {
    if (error) return refuse(error->text);
    // A sign-out never fails: without a free worker it waits for one, and the token is forgotten then.
    auto work = [state] {
      logout(*state);
      return Answer{true, nullptr};
    };
    if (runner_->post([reply, work] { reply(work()); }, TaskRunner::WhenBusy::kQueue)) return;
    // The runner has no thread at all and can start none: the service cannot be told, and the token is
    // forgotten on this thread, the only one there is.
    state->token.update(std::nullopt);
    return reply({true, nullptr});
  }
  if (name == kOpenUrlCommand) {
    std::string url = args.text("url", error);
    auto with = args.optional_text("with", error);
    if (error) return refuse(error->text);
    // The page may not pick a program for the host to run.
    if (with) {
      log_debug("open-URL call refused: it named a program to open " + loggable_url(url) + " with");
      return refuse("Not allowed to open url with a chosen program");
    }
    return background(
        std::move(reply),
        [state, url] {
          auto opened = open_url(*state, url);
          return opened ? Answer{true, nullptr} : Answer{false, opened.error()};
        },
        // A refused address is refused as ever, busy or not.
        Answer{false,
               may_open(url) ? "could not open " + url + ": " + kNoThreadText : "Not allowed to open url " + url});
  }
  refuse("command `" + name + "` not found");
}

}  // namespace zelvano
