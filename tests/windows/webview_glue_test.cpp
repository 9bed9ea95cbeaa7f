// The WebView2 glue driven through a stand-in control: what it sets up, what it serves, what it lets
// through the bridge and the navigation lock, and how it fails. The window is the program's real one,
// so replies from worker threads come back through its message loop.
#include "core/embedded_files.hpp"
#include "core/page_rules.hpp"
#include "core/page_scripts.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/webview2_glue.hpp"
#include "platform/windows/windows_platform.hpp"
#include "webview_double/webview_double.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

namespace zelvano::test {
namespace {

constexpr const char* kOrigin = "https://zelvano.localhost";
constexpr const char* kKey = "k3y-of-this-run";

// A page message as the bridge script sends it, tagged as the channel script does.
std::string tagged(int id, const std::string& cmd, const std::string& args = "null", const std::string& key = kKey,
                   int frames = 0) {
  Json message = parse_or_null(R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
  message["key"] = key;
  message["frames"] = frames;
  return to_compact(Json{{"id", id}, {"message", to_compact(message)}});
}

std::string utf8(const std::wstring& w) {
  auto r = utf16_to_utf8(w);
  return r ? r.value() : "?";
}
std::wstring wide(const std::string& s) {
  auto r = utf8_to_utf16(s);
  return r ? r.value() : L"?";
}

std::string ui_file(const std::string& name) {
  std::ifstream in(std::string(ZELVANO_UI_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RecordingOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back(url);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

struct GlueFixture : ::testing::Test {
  FakeControl control;
  std::shared_ptr<MainWindow> window_ptr = std::make_shared<MainWindow>();
  MainWindow& window = *window_ptr;
  std::shared_ptr<HostState> state = std::make_shared<HostState>(std::make_shared<MemoryTokenStore>(), "test.app");
  std::shared_ptr<TaskRunner> runner = std::make_shared<TaskRunner>();
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> opened, failures;
  std::vector<ControlTrouble> troubles;
  int ready = 0;
  std::unique_ptr<WebViewGlue> glue;

  void SetUp() override {
    ASSERT_EQ(window.create(GetModuleHandleW(nullptr), SW_HIDE),
              std::nullopt);  // hidden: Wine takes ~2 s to destroy a shown window
    state->http = nullptr;
    state->service_origin = "https://zelvano.com";
    state->service_host = "zelvano.com";
    bridge = std::make_shared<Bridge>(kOrigin, kKey, window_ptr);
    bridge->serve(std::make_shared<CommandTable>(state, runner));
  }

  void start(bool release = true) {
    GlueSettings s;
    s.origin = kOrigin;
    s.user_data_folder = L"C:\\data\\test.app\\WebView2";
    s.release_build = release;
    s.scripts = {"window.first = 1;", "window.second = 2;"};
    s.bridge = bridge;
    s.open_externally = [this](const std::string& url) { opened.push_back(url); };
    s.on_failure = [this](const ControlFailure& f) {
      failures.push_back(control_failure_text(f));
      troubles.push_back(f.trouble);
    };
    s.on_ready = [this] { ++ready; };
    glue = start_webview(window.handle(), std::move(s), [this](const std::wstring& folder, auto* done) {
      return control.create_environment(folder, done);
    });
    follow_window(window, glue);
  }

  // Runs the window's message loop until `done` holds or the time is up.
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(1);
    }
    return done();
  }

  std::string send(const std::wstring& source, const std::string& tagged) {
    std::size_t before = control.record.posted.size();
    EXPECT_TRUE(control.web_message(source, wide(tagged)));
    pump_until([&] { return control.record.posted.size() > before; });
    return control.record.posted.size() > before ? utf8(control.record.posted.back().json) : "";
  }
};

TEST_F(GlueFixture, SetsUpTheControlInTheWindow) {
  start();
  ASSERT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(ready, 1);
  const ControlRecord& r = control.record;
  EXPECT_EQ(r.user_data_folder, L"C:\\data\\test.app\\WebView2");
  EXPECT_TRUE(r.in_private);  // the profile stays off the disk
  EXPECT_EQ(r.parent, window.handle());
  RECT client = window.client_rect();
  EXPECT_EQ(r.bounds.right - r.bounds.left, client.right - client.left);
  EXPECT_EQ(r.bounds.bottom - r.bounds.top, client.bottom - client.top);
  EXPECT_TRUE(r.visible);
  EXPECT_EQ(r.scripts, (std::vector<std::wstring>{L"window.first = 1;", L"window.second = 2;"}));
  EXPECT_EQ(r.filters, (std::vector<std::wstring>{L"https://zelvano.localhost/*"}));
  EXPECT_EQ(r.navigations, (std::vector<std::wstring>{L"https://zelvano.localhost/index.html"}));
  // Frames raise their own message event; nobody subscribing to frames means nothing of theirs gets in.
  EXPECT_FALSE(r.frame_created_subscribed);

  // The bounds follow the window.
  SetWindowPos(window.handle(), nullptr, 0, 0, 1400, 1000, SWP_NOMOVE | SWP_NOZORDER);
  client = window.client_rect();
  EXPECT_EQ(control.record.bounds.right - control.record.bounds.left, client.right - client.left);
  EXPECT_EQ(control.record.bounds.bottom - control.record.bounds.top, client.bottom - client.top);
}

// A runtime without controller options still gets its control (with a profile on the disk).
TEST_F(GlueFixture, ARuntimeWithoutInPrivateStillShowsThePage) {
  control.record.environment10 = false;
  start();
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(control.record.in_private);
  EXPECT_EQ(control.record.controllers, 1);
  EXPECT_EQ(control.record.navigations, (std::vector<std::wstring>{L"https://zelvano.localhost/index.html"}));
}

// As Microsoft's own hosts do: the page gets the keyboard focus back when the window is activated or
// focused again, and the control hears of every move of the window.
TEST_F(GlueFixture, FocusComesBackToThePageAndMovesReachTheControl) {
  start();
  const int focused = control.record.focus_moves;  // the page takes the focus once it is shown
  struct Case {
    UINT msg;
    WPARAM wp;
    int focus, moves;
  } cases[] = {
      {WM_ACTIVATE, WA_INACTIVE, 0, 0}, {WM_ACTIVATE, WA_ACTIVE, 1, 0}, {WM_ACTIVATE, WA_CLICKACTIVE, 1, 0},
      {WM_SETFOCUS, 0, 1, 0},           {WM_KILLFOCUS, 0, 0, 0},        {WM_MOVING, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    int focus = control.record.focus_moves, moves = control.record.position_notices;
    RECT r{};
    SendMessageW(window.handle(), c.msg, c.wp, c.msg == WM_MOVING ? reinterpret_cast<LPARAM>(&r) : 0);
    EXPECT_EQ(control.record.focus_moves - focus, c.focus);
    EXPECT_EQ(control.record.position_notices - moves, c.moves);
  }
  // A real move of the window (WM_MOVE, from the system).
  int moves = control.record.position_notices;
  SetWindowPos(window.handle(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(control.record.position_notices, moves);
  EXPECT_GE(focused, 1);
}

TEST_F(GlueFixture, ViewSettingsInReleaseAndDebugBuilds) {
  struct Case {
    bool release;
    std::map<std::string, BOOL> want;
  } cases[] = {
      {true,
       {{"IsScriptEnabled", TRUE},
        {"IsWebMessageEnabled", TRUE},
        {"AreDefaultScriptDialogsEnabled", TRUE},
        {"AreHostObjectsAllowed", FALSE},
        {"AreDefaultContextMenusEnabled", FALSE},
        {"AreBrowserAcceleratorKeysEnabled", FALSE},
        {"IsStatusBarEnabled", FALSE},
        {"IsZoomControlEnabled", FALSE},
        {"AreDevToolsEnabled", FALSE},
        {"IsGeneralAutofillEnabled", FALSE},
        {"IsPasswordAutosaveEnabled", FALSE},
        {"IsPinchZoomEnabled", FALSE},
        {"IsSwipeNavigationEnabled", FALSE}}},
      {false,
       {{"IsScriptEnabled", TRUE},
        {"IsWebMessageEnabled", TRUE},
        {"AreDefaultScriptDialogsEnabled", TRUE},
        {"AreHostObjectsAllowed", FALSE},
        {"AreDefaultContextMenusEnabled", FALSE},
        {"AreBrowserAcceleratorKeysEnabled", FALSE},
        {"IsStatusBarEnabled", FALSE},
        {"IsZoomControlEnabled", FALSE},
        {"AreDevToolsEnabled", TRUE},
        {"IsGeneralAutofillEnabled", FALSE},
        {"IsPasswordAutosaveEnabled", FALSE},
        {"IsPinchZoomEnabled", FALSE},
        {"IsSwipeNavigationEnabled", FALSE}}},
  };
  for (const auto& c : cases) {
    control.record.settings.clear();
    start(c.release);
    EXPECT_EQ(control.record.settings, c.want) << (c.release ? "release" : "debug");
  }
}

TEST_F(GlueFixture, ServesTheEmbeddedFilesOnOurOriginOnly) {
  start();
  const std::string policy = served_policy();
  ASSERT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  struct Case {
    const wchar_t* uri;
    int status;
    const char* type;
    std::string body;  // empty: not compared
  } cases[] = {
      {L"https://zelvano.localhost/index.html", 200, "text/html", ui_file("index.html")},
      {L"https://zelvano.localhost/index.html?from=start#top", 200, "text/html", ui_file("index.html")},
      {L"https://zelvano.localhost/app.js", 200, "text/javascript", ui_file("app.js")},
      {L"https://zelvano.localhost/style.css", 200, "text/css", ui_file("style.css")},
      {L"https://zelvano.localhost/i18n/en.json", 200, "application/json", ui_file("i18n/en.json")},
      {L"https://zelvano.localhost/assets/logo.png", 200, "image/png", ui_file("assets/logo.png")},
      {L"https://zelvano.localhost/missing.html", 404, "text/plain", "Not Found"},
      {L"https://zelvano.localhost/", 404, "text/plain", "Not Found"},
      {L"https://zelvano.localhost/../index.html", 404, "text/plain", ""},
      {L"https://zelvano.localhost/I18N/EN.JSON", 404, "text/plain", ""},
      {L"https://zelvano.localhost.example.com/index.html", 404, "text/plain", ""},
      {L"https://other.localhost/index.html", 404, "text/plain", ""},
      {L"http://zelvano.localhost/index.html", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.uri));
    ServedByGlue served;
    ASSERT_TRUE(control.resource_request(c.uri, served));
    ASSERT_TRUE(served.set) << "no response put";
    EXPECT_EQ(served.status, c.status);
    std::string headers = utf8(served.headers);
    EXPECT_NE(headers.find(std::string("Content-Type: ") + c.type), std::string::npos) << headers;
    EXPECT_NE(headers.find("Cache-Control: no-store"), std::string::npos) << headers;
    bool html = std::string(c.type) == "text/html";
    EXPECT_EQ(headers.find("Content-Security-Policy: " + policy) != std::string::npos, html) << headers;
    if (!c.body.empty()) {
      EXPECT_EQ(served.body, c.body);
    }
  }
  // Both scripts' digests are in the policy the page gets.
  EXPECT_EQ(std::count(policy.begin(), policy.end(), '\'') % 2, 0);
  EXPECT_NE(policy.find("'sha256-", policy.find("'sha256-") + 1), std::string::npos) << policy;
}

TEST_F(GlueFixture, BridgeAnswersOurTopDocumentThroughPostWebMessageAsJson) {
  start();
  const std::wstring ours = L"https://zelvano.localhost/index.html";
  // Immediate commands answer within the event, on the UI thread.
  EXPECT_EQ(send(ours, tagged(1, "get_lang")), R"({"envelope":"{\"ok\":\"tr\"}","id":1})");
  EXPECT_EQ(send(ours, tagged(2, "set_lang", R"({"lang":"en"})")), R"({"envelope":"{\"ok\":null}","id":2})");
  EXPECT_EQ(state->language.get(), "en");
  // The table's and the bridge's own refusals come back as error envelopes, to the call that asked.
  EXPECT_EQ(send(ours, tagged(3, "no_such")).find(R"({"envelope":"{\"error\":)"), 0u);
  EXPECT_EQ(send(ours, R"({"id":4,"message":"not json"})"),
            R"({"envelope":"{\"error\":\"unreadable command message\"}","id":4})");
  EXPECT_EQ(send(ours, tagged(5, "set_lang", R"({"lang":"tr"})", "another-key")),
            R"({"envelope":"{\"error\":\"not allowed from this frame\"}","id":5})");
  EXPECT_EQ(send(ours, tagged(6, "set_lang", R"({"lang":"tr"})", kKey, 1)),
            R"({"envelope":"{\"error\":\"not allowed while the page holds a frame\"}","id":6})");
  EXPECT_EQ(state->language.get(), "en");
  // A background command answers from a worker; the reply reaches the control on the UI thread.
  state->opener = std::make_shared<RecordingOpener>();
  EXPECT_EQ(send(ours, tagged(7, "session_check")), R"({"envelope":"{\"ok\":null}","id":7})");
  EXPECT_EQ(send(ours, tagged(8, "open_url", R"({"url":"ftp://x.example/"})")),
            R"({"envelope":"{\"error\":\"Not allowed to open url ftp://x.example/\"}","id":8})");
  ASSERT_EQ(control.record.posted.size(), 8u);
  for (const auto& p : control.record.posted) EXPECT_EQ(p.thread, GetCurrentThreadId());
}

TEST_F(GlueFixture, BridgeIgnoresOtherOriginsAndMessagesNotFromOurScript) {
  start();
  const std::string set_en = tagged(1, "set_lang", R"({"lang":"en"})");
  struct Case {
    const wchar_t* source;
    std::optional<std::string> text;
  } cases[] = {
      {L"https://evil.example/index.html", set_en},
      {L"https://zelvano.localhost.evil.example/", set_en},
      {L"http://zelvano.localhost/index.html", set_en},
      {L"about:blank", set_en},
      {L"https://zelvano.localhost/index.html", std::nullopt},  // not a string: not our bridge script
      {L"https://zelvano.localhost/index.html",
       R"({"cmd":"set_lang","args":{"lang":"en"},"key":"k3y-of-this-run","frames":0})"},  // untagged
      {L"https://zelvano.localhost/index.html", R"({"id":-1,"message":"{}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.source));
    ASSERT_TRUE(control.web_message(c.source, c.text ? std::optional<std::wstring>(wide(*c.text)) : std::nullopt));
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(control.record.posted.empty());
    EXPECT_EQ(state->language.get(), "tr");
  }
}

TEST_F(GlueFixture, NavigationLock) {
  start();
  struct Case {
    const wchar_t* uri;
    bool user;
    bool cancelled;
    bool handed_to_shell;
  } cases[] = {
      {L"https://zelvano.localhost/index.html", false, false, false},
      {L"https://zelvano.localhost/index.html", true, false, false},
      {L"https://zelvano.com/", true, true, true},
      {L"https://zelvano.com/", false, true, false},
      {L"http://example.com/page", true, true, true},
      {L"mailto:destek@zelvano.com", true, true, true},
      {L"tel:+905551112233", true, true, true},
      {L"javascript:alert(1)", true, true, false},
      {L"file:///C:/Windows/win.ini", true, true, false},
      {L"data:text/html,<script>1</script>", true, true, false},
      {L"ftp://example.com/", true, true, false},
      {L"https://zelvano.localhost.example.com/", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.uri));
    opened.clear();
    FakeControl::NavigationOutcome out;
    ASSERT_TRUE(control.navigation(c.uri, c.user, out));
    EXPECT_EQ(out.cancelled, c.cancelled);
    EXPECT_EQ(opened, c.handed_to_shell ? std::vector<std::string>{utf8(c.uri)} : std::vector<std::string>{});
  }
}

TEST_F(GlueFixture, NewWindowsAreNeverOpenedAndWebAddressesGoToTheShell) {
  start();
  struct Case {
    const wchar_t* uri;
    bool user;
    bool handed_to_shell;
  } cases[] = {
      {L"https://zelvano.com/odeme", true, true}, {L"https://zelvano.com/odeme", false, false},
      {L"mailto:destek@zelvano.com", true, true}, {L"https://zelvano.localhost/index.html", true, false},
      {L"javascript:alert(1)", true, false},      {L"file:///C:/Windows/win.ini", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.uri));
    opened.clear();
    FakeControl::NewWindowOutcome out;
    ASSERT_TRUE(control.new_window(c.uri, c.user, out));
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.new_window_set);
    EXPECT_EQ(opened, c.handed_to_shell ? std::vector<std::string>{utf8(c.uri)} : std::vector<std::string>{});
  }
}

TEST_F(GlueFixture, FailuresToCreateTheControlAreReportedOnce) {
  struct Case {
    HRESULT factory, environment, controller, script;
    const char* cause_has;
    ControlTrouble trouble;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, S_OK, S_OK, "WebView2 Runtime is not installed",
       ControlTrouble::runtime_missing},
      // The loader DLL beside the program is gone: our installation is damaged, the runtime may be fine.
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), S_OK, S_OK, S_OK, "WebView2Loader.dll is missing",
       ControlTrouble::installation_damaged},
      {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), S_OK, S_OK, S_OK, "WebView2Loader.dll is missing",
       ControlTrouble::installation_damaged},
      {S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, S_OK, "WebView2 Runtime is not installed",
       ControlTrouble::runtime_missing},
      {S_OK, E_ACCESSDENIED, S_OK, S_OK, "creating the WebView2 environment failed", ControlTrouble::failed},
      {S_OK, S_OK, E_FAIL, S_OK, "creating the WebView2 control failed", ControlTrouble::failed},
      // Both scripts fail: still one report, and no page without its bridge.
      {S_OK, S_OK, S_OK, E_FAIL, "adding the page's scripts failed", ControlTrouble::failed},
  };
  for (const auto& c : cases) {
    failures.clear();
    troubles.clear();
    ready = 0;
    control.record.factory_result = c.factory;
    control.record.environment_result = c.environment;
    control.record.controller_result = c.controller;
    control.record.script_result = c.script;
    start();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.cause_has), std::string::npos) << failures[0];
    EXPECT_EQ(troubles.at(0), c.trouble) << failures[0];
    EXPECT_EQ(ready, 0);
  }
  EXPECT_TRUE(control.record.navigations.empty());
}

// A renderer that ended: the page again in the same control. A browser process that ended: a new
// environment and controller, and the page in them. A fourth end within a minute: reported as a
// control that cannot be made. Helper processes are the control's own business.
TEST_F(GlueFixture, ProcessesThatEndBringThePageBackThreeTimesAMinute) {
  start();
  const std::wstring page = L"https://zelvano.localhost/index.html";
  struct Step {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int environments, controllers, navigations;
    bool failed;
  } steps[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, 1, 1, 1, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 1, 1, 1, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1, 1, 2, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 2, 2, 3, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 2, 2, 4, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 2, 2, 4, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    ASSERT_TRUE(control.process_failed(step.kind));
    EXPECT_EQ(control.record.environments, step.environments);
    EXPECT_EQ(control.record.controllers, step.controllers);
    EXPECT_EQ(control.record.navigations, std::vector<std::wstring>(step.navigations, page));
    EXPECT_EQ(failures.size(), step.failed ? 1u : 0u);
  }
  EXPECT_NE(failures.at(0).find("ended four times within a minute"), std::string::npos) << failures[0];
  // The browser's restart closed the old controller and set the new one up as the first.
  EXPECT_TRUE(control.record.closed);
  EXPECT_EQ(control.record.user_data_folder, L"C:\\data\\test.app\\WebView2");
  EXPECT_TRUE(control.record.visible);
}

// The control adds scripts asynchronously; a document asked for before they are in place may lack them.
TEST_F(GlueFixture, ThePageIsAskedForOnlyOnceEveryScriptIsInPlace) {
  control.record.scripts_answer_later = true;
  start();
  EXPECT_EQ(control.record.scripts.size(), 2u);
  EXPECT_TRUE(control.record.navigations.empty());
  EXPECT_EQ(control.answer_scripts(1), 1);
  EXPECT_TRUE(control.record.navigations.empty());
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(control.answer_scripts(), 1);
  EXPECT_EQ(control.record.navigations, (std::vector<std::wstring>{L"https://zelvano.localhost/index.html"}));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(failures.empty());
}

TEST(PosterOfTheWindow, RunsWorkerTasksOnTheUiThreadInOrder) {
  MainWindow window;
  ASSERT_EQ(window.create(GetModuleHandleW(nullptr), SW_HIDE),
            std::nullopt);  // hidden: Wine takes ~2 s to destroy a shown window
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      window.post([&order, &threads, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
      });
  });
  worker.join();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (order.size() < 50 && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(1);
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (DWORD t : threads) EXPECT_EQ(t, GetCurrentThreadId());
  // Once the window is gone, posts are dropped rather than run against a dead window.
  DestroyWindow(window.handle());
  bool ran = false;
  window.post([&ran] { ran = true; });
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_FALSE(ran);
}

TEST(FirstWindowRect, FitsTheWorkAreaAtAnyScaling) {
  const DWORD style = WS_OVERLAPPEDWINDOW, ex = WS_EX_APPWINDOW;
  struct Case {
    const char* name;
    RECT work;
    UINT dpi;
    POINT placed;
    bool full_width, full_height;  // the whole 1180×780 fits that way
  } cases[] = {
      {"1920x1080 at 100 %", {0, 0, 1920, 1040}, 96, {26, 26}, true, true},
      // The customer's screen: 1920×1200 at 150 %, the taskbar below.
      {"1920x1200 at 150 %", {0, 0, 1920, 1152}, 144, {39, 39}, true, false},
      {"1366x768 at 100 %", {0, 0, 1366, 728}, 96, {200, 100}, true, false},
      {"2560x1440 at 200 %, a monitor left of the main one", {-2560, 0, 0, 1392}, 192, {-2500, 60}, true, false},
      {"placed too far right", {0, 0, 1920, 1040}, 96, {1500, 20}, true, true},
      {"1440x900 at 125 %", {0, 0, 1440, 860}, 120, {10, 10}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SIZE want = outer_size_for(kInnerWidth, kInnerHeight, c.dpi, style, ex);
    RECT r = first_window_rect(c.placed, c.work, c.dpi, style, ex);
    LONG w = r.right - r.left, h = r.bottom - r.top;
    EXPECT_GE(r.left, c.work.left);
    EXPECT_GE(r.top, c.work.top);
    EXPECT_LE(r.right, c.work.right);
    EXPECT_LE(r.bottom, c.work.bottom);
    EXPECT_EQ(w, c.full_width ? want.cx : c.work.right - c.work.left);
    EXPECT_EQ(h, c.full_height ? want.cy : c.work.bottom - c.work.top);
    // Where the system put it, unless an edge would lie outside: then against that edge.
    EXPECT_EQ(r.left, c.placed.x + w <= c.work.right ? c.placed.x : c.work.right - w);
    EXPECT_EQ(r.top, c.placed.y + h <= c.work.bottom ? c.placed.y : c.work.bottom - h);
  }
  // A work area smaller than the minimum: the minimum stands, from the work area's corner.
  SIZE least = outer_size_for(kMinInnerWidth, kMinInnerHeight, 96, style, ex);
  RECT r = first_window_rect({300, 300}, {0, 0, 800, 560}, 96, style, ex);
  EXPECT_EQ(r.right - r.left, least.cx);
  EXPECT_EQ(r.bottom - r.top, least.cy);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
}

TEST(MainWindowTheme, FollowsTheAppsColourSetting) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  auto set = [&](std::optional<DWORD> value) {
    if (!value) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
      return;
    }
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &*value, sizeof(DWORD));
  };
  struct Case {
    std::optional<DWORD> apps_use_light;
    bool dark;
  } cases[] = {{0u, true}, {1u, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    set(c.apps_use_light);
    EXPECT_EQ(system_prefers_dark(), c.dark) << (c.apps_use_light ? std::to_string(*c.apps_use_light) : "absent");
  }
  set(std::nullopt);
}

TEST(ControlDataFolder, IsTheApplicationsFolderUnderLocalAppData) {
  auto folder = local_data_folder("com.zelvano.clientarea");
  ASSERT_TRUE(folder);
  std::string path = utf8(*folder);
  EXPECT_NE(path.find("\\AppData\\Local\\com.zelvano.clientarea\\WebView2"), std::string::npos) << path;
  EXPECT_EQ(path.find("Roaming"), std::string::npos) << path;  // a cache has no business roaming
}

TEST(PageScriptsForWebView2, OnlyTheTopDocumentGetsTheBridge) {
  std::string script = top_frame_only(host_object_script(tagged_channel_post_expression(), "https://a", "a", kKey));
  EXPECT_EQ(script.rfind("if (window === window.top) {", 0), 0u);
  EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
  EXPECT_NE(script.find("__HOST__"), std::string::npos);
}

}  // namespace
}  // namespace zelvano::test
