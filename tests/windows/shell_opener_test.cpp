// Open-URL through the shell: the scheme rule before it, the exact address handed over, failures as text.
#include "core/commands.hpp"
#include "platform/windows/windows_platform.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace zelvano::test {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::wstring> launched;
  std::optional<std::string> failure;
  ShellLaunch launch() {
    return [this](const std::wstring& url) -> Result<void> {
      std::lock_guard<std::mutex> lock(mutex);
      launched.push_back(url);
      if (failure) return fail(*failure);
      return {};
    };
  }
};

Answer call_open(const std::shared_ptr<HostState>& state, const std::string& url) {
  CommandTable table(state, std::make_shared<TaskRunner>());
  std::promise<Answer> p;
  table.dispatch(kOpenUrlCommand, {{"url", url}}, [&p](Answer a) { p.set_value(std::move(a)); });
  return p.get_future().get();
}

TEST(ShellOpener, RefusedSchemesNeverReachTheShell) {
  Recorder rec;
  auto state = std::make_shared<HostState>(nullptr, "com.zelvano.clientarea");
  state->opener = make_shell_opener(rec.launch());
  for (const char* url :
       {"ftp://zelvano.com/file", "file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", "shell:startup",
        "ms-settings:privacy", "\\\\server\\share\\x.exe", "C:\\Windows\\notepad.exe"}) {
    Answer a = call_open(state, url);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, std::string("Not allowed to open url ") + url);
  }
  EXPECT_TRUE(rec.launched.empty());
}

TEST(ShellOpener, HandsTheExactAddressToTheShell) {
  Recorder rec;
  auto state = std::make_shared<HostState>(nullptr, "com.zelvano.clientarea");
  state->opener = make_shell_opener(rec.launch());
  const std::string url =
      "https://zelvano.com/\xC3\xB6"
      "deme?order=\"a b\"&x=1 & calc.exe";
  EXPECT_TRUE(call_open(state, url).ok);
  EXPECT_TRUE(call_open(state, "mailto:destek@zelvano.com").ok);
  ASSERT_EQ(rec.launched.size(), 2u);
  EXPECT_EQ(rec.launched[0], L"https://zelvano.com/\u00F6deme?order=\"a b\"&x=1 & calc.exe");
  EXPECT_EQ(rec.launched[1], L"mailto:destek@zelvano.com");
}

TEST(ShellOpener, FailuresAreReportedAsText) {
  Recorder rec;
  rec.failure = "Application not found";
  auto opener = make_shell_opener(rec.launch());
  EXPECT_EQ(opener->open("https://zelvano.com").error(), "could not open https://zelvano.com: Application not found");
  EXPECT_EQ(opener->open("https://zelvano.com/\xff").error(),
            "could not open https://zelvano.com/\xff: the address is not valid UTF-8");
  EXPECT_EQ(rec.launched.size(), 1u);
}

TEST(ShellOpener, RealShellReportsAnAddressWithoutHandler) {
  // No handler is registered for this scheme: the shell fails at once, with no dialog and no hang.
  auto launched = shell_execute_launch()(L"zelvano-no-such-scheme:test");
  ASSERT_FALSE(launched);
  EXPECT_FALSE(launched.error().empty());
}

}  // namespace
}  // namespace zelvano::test
