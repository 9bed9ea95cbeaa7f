#include "core/json_rules.hpp"
#include "child_process.hpp"
#include "scripted_server.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zelvano::test {
namespace {
namespace fs = std::filesystem;

const std::string kKey = "zht_" + std::string(30, '1') + "abcdefghij";

class Hostctl : public ::testing::Test {
 protected:
  void SetUp() override { settings = root / "com.zelvano.clientarea" / "settings.json"; }
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", root.string()},
            {"ZELVANO_API_KEY", kKey},
            {"ZELVANO_SERVICE_ORIGIN", "https://127.0.0.1:1"},
            {"ZELVANO_CA_FILE", kUnset}};
  }
  ProcessResult run(const std::string& input, std::map<std::string, std::string> extra = {},
                    std::vector<std::string> args = {"--memory-store"}) {
    auto e = env();
    for (auto& [k, v] : extra) e[k] = v;
    std::vector<std::string> argv{ZELVANO_HOSTCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, e, input);
  }
  std::vector<Json> lines(const std::string& out) {
    std::vector<Json> r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) r.push_back(Json::parse(l));
    return r;
  }
  void write_settings(const std::string& bytes) {
    fs::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary) << bytes;
  }
  std::string settings_text() {
    std::ifstream in(settings, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  TempFolder temp{"zelvano-hostctl"};
  fs::path root = temp.path(), settings;
};

TEST_F(Hostctl, SavedLanguageEdgeCases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* lang;
  } cases[] = {
      {"first_run", std::nullopt, "tr"},
      {"english_with_extra", R"({"lang":"en","x":1})", "en"},
      {"upper_case", R"({"lang":"EN"})", "tr"},
      {"german", R"({"lang":"de"})", "tr"},
      {"number", R"({"lang":1})", "tr"},
      {"empty_object", "{}", "tr"},
      {"empty_file", "", "tr"},
      {"bom", "\xEF\xBB\xBF{\"lang\":\"en\"}", "tr"},
      {"duplicate", R"({"lang":"en","lang":"en"})", "tr"},
  };
  for (const auto& c : cases) {
    fs::remove_all(settings.parent_path());
    if (c.file) write_settings(*c.file);
    auto r = run(R"({"id":1,"cmd":"get_lang"})"
                 "\n");
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<Json>{{{"id", 1}, {"ok", c.lang}}})) << c.name;
    // Reading never writes: a bad file is left as it was until the next set_lang.
    if (c.file)
      EXPECT_EQ(settings_text(), *c.file) << c.name;
    else
      EXPECT_FALSE(fs::exists(settings)) << c.name;
  }
}

TEST_F(Hostctl, SetLangSavesAndNextRunReadsIt) {
  auto r = run(R"({"id":"a","cmd":"set_lang","args":{"lang":"fr"}})"
               "\n"
               R"({"id":"b","cmd":"get_lang"})"
               "\n");
  EXPECT_EQ(lines(r.out), (std::vector<Json>{{{"id", "a"}, {"ok", nullptr}}, {{"id", "b"}, {"ok", "tr"}}}));
  EXPECT_EQ(settings_text(), R"({"lang":"tr"})");
  run(R"({"id":1,"cmd":"set_lang","args":{"lang":"en"}})"
      "\n");
  EXPECT_EQ(settings_text(), R"({"lang":"en"})");
  auto again = run(R"({"id":1,"cmd":"get_lang"})"
                   "\n");
  EXPECT_EQ(lines(again.out)[0]["ok"], "en");
}

TEST_F(Hostctl, ReadOnlySettingsFileHoldsUntilRestart) {
  write_settings(R"({"lang":"tr"})");
  chmod(settings.c_str(), 0444);
  auto r = run(R"({"id":1,"cmd":"set_lang","args":{"lang":"en"}})"
               "\n"
               R"({"id":2,"cmd":"get_lang"})"
               "\n");
  EXPECT_EQ(lines(r.out), (std::vector<Json>{{{"id", 1}, {"ok", nullptr}}, {{"id", 2}, {"ok", "en"}}}));
  EXPECT_EQ(settings_text(), R"({"lang":"tr"})");
  EXPECT_EQ(lines(run(R"({"id":1,"cmd":"get_lang"})"
                      "\n")
                      .out)[0]["ok"],
            "tr");
}

TEST_F(Hostctl, AnswersInCompletionOrderAndWaitsForPendingAtEndOfInput) {
  // The slow call is sent first and answered last, after input has already ended.
  ScriptedServer server([](const Received& r) {
    ScriptedReply reply;
    reply.body = R"({"data":")" + r.path + "\"}";
    reply.delay_ms = r.path == "/api/v1/slow" ? 900 : 150;
    return reply;
  });
  auto r = run(R"({"id":1,"cmd":"api","args":{"method":"GET","path":"slow"}})"
               "\n"
               R"({"id":2,"cmd":"api","args":{"method":"GET","path":"fast"}})"
               "\n"
               R"({"id":3,"cmd":"get_lang"})"
               "\n"
               "not json\n"
               R"({"id":4,"cmd":"nope"})"
               "\n",
               {{"ZELVANO_SERVICE_ORIGIN", server.origin()}, {"ZELVANO_CA_FILE", server.ca_file()}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  // The immediate answers come first, in input order; the two calls in the order they finished.
  EXPECT_EQ(out[0], (Json{{"id", 3}, {"ok", "tr"}}));
  EXPECT_TRUE(out[1]["error"].is_string());
  EXPECT_EQ(out[1]["id"], nullptr);
  EXPECT_EQ(out[2], (Json{{"id", 4}, {"error", "command `nope` not found"}}));
  EXPECT_EQ(out[3], (Json{{"id", 2}, {"ok", "/api/v1/fast"}}));
  EXPECT_EQ(out[4], (Json{{"id", 1}, {"ok", "/api/v1/slow"}}));
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
}

TEST_F(Hostctl, SetupFailuresUseTheFailureText) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* cause;
  } cases[] = {
      {"no_key", {{"ZELVANO_API_KEY", kUnset}}, "no API key"},
      {"bad_key", {{"ZELVANO_API_KEY", kKey + "x"}}, "malformed"},
      {"bad_origin", {{"ZELVANO_SERVICE_ORIGIN", "https://zelvano.com/api"}}, "ZELVANO_SERVICE_ORIGIN"},
      {"plain_http", {{"ZELVANO_SERVICE_ORIGIN", "http://zelvano.com"}}, "https"},
      {"missing_ca", {{"ZELVANO_CA_FILE", "/nonexistent/ca.pem"}}, "/nonexistent/ca.pem"},
      {"ca_is_a_folder", {{"ZELVANO_CA_FILE", root.string()}}, "is a folder, not a file"},
      {"ca_is_a_device", {{"ZELVANO_CA_FILE", "/dev/zero"}}, "/dev/zero (ZELVANO_CA_FILE) is not a regular file"},
      {"ca_is_a_fifo",
       {{"ZELVANO_CA_FILE", (root / "ca.fifo").string()}},
       "ca.fifo (ZELVANO_CA_FILE) is not a regular"},
  };
  ASSERT_EQ(::mkfifo((root / "ca.fifo").c_str(), 0644), 0);
  for (const auto& c : cases) {
    // Should the program wait on the FIFO, a writer that opens and closes it lets it go on.
    std::thread unblock;
    if (std::string(c.name) == "ca_is_a_fifo")
      unblock = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        int fd = ::open((root / "ca.fifo").c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
    auto r = run(R"({"id":1,"cmd":"get_lang"})"
                 "\n",
                 c.env);
    if (unblock.joinable()) unblock.join();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << c.name;
  }
  auto gui = run_process({ZELVANO_CLIENTAREA}, {{"ZELVANO_API_KEY", kUnset}, {"XDG_CONFIG_HOME", root.string()}}, "");
  EXPECT_NE(gui.status, 0);
  EXPECT_EQ(gui.err.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << gui.err;
}

TEST_F(Hostctl, DeeplyNestedInputIsRefusedLineByLine) {
  const std::string deep_args = R"({"id":1,"cmd":"api","args":{"method":"GET","path":"x","body":)" +
                                std::string(100000, '[') + std::string(100000, ']') + "}}";
  const std::string deep_id = R"({"id":)" + std::string(600, '[') + std::string(600, ']') + R"(,"cmd":"get_lang"})";
  auto r = run(deep_args + "\n" + deep_id + "\n" + R"({"id":3,"cmd":"get_lang"})" + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (int i : {0, 1}) {
    ASSERT_TRUE(got[i].contains("error")) << got[i];
    EXPECT_NE(got[i]["error"].get<std::string>().find("nested deeper than 512 levels"), std::string::npos) << got[i];
  }
  EXPECT_EQ(got[2], (Json{{"id", 3}, {"ok", "tr"}}));
}

TEST_F(Hostctl, DesktopProgramWithoutADisplayExplainsAndLeavesNothingOpen) {
  auto gui = run_process(
      {ZELVANO_CLIENTAREA},
      {{"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset}, {"ZELVANO_API_KEY", kKey}, {"XDG_CONFIG_HOME", root.string()}},
      "");
  EXPECT_EQ(gui.status, 1);
  EXPECT_EQ(gui.err.rfind("error while running Zelvano Clientarea: cannot open display", 0), 0u) << gui.err;
  EXPECT_EQ(gui.out, "");
  EXPECT_FALSE(fs::exists(settings));  // it stopped before the setup step
}

TEST_F(Hostctl, DesktopProgramIdentity) {
  auto version = run_process({ZELVANO_CLIENTAREA, "--version"}, {}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Zelvano Clientarea " ZELVANO_EXPECTED_VERSION "\n");
  auto help = run_process({ZELVANO_CLIENTAREA, "--help"}, {}, "");
  EXPECT_EQ(help.status, 0);
  for (const char* v : {"ZELVANO_SERVICE_ORIGIN", "ZELVANO_API_KEY", "ZELVANO_CA_FILE"})
    EXPECT_NE(help.out.find(v), std::string::npos) << v;
  auto bad = run_process({ZELVANO_CLIENTAREA, "--bogus"}, {}, "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("error while running Zelvano Clientarea: ", 0), 0u) << bad.err;
}

TEST_F(Hostctl, MissingSecretServiceIsSilent) {
  // Without a Secret Service the keyring-backed store fails at once: no token, no hang, no message.
  auto r = run(R"({"id":1,"cmd":"session_check"})"
               "\n"
               R"({"id":2,"cmd":"logout"})"
               "\n",
               {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& line : out) EXPECT_EQ(line["ok"], nullptr) << line.dump();
  EXPECT_EQ(r.err, "");
}

TEST_F(Hostctl, IgnoredFailuresLeaveADebugTraceWithoutSecrets) {
  // A sign-in whose token the keyring cannot keep, a sign-out it cannot clear, and refused addresses
  // that carry a password and tokens: each leaves a line in the "zelvano" domain, none a secret.
  const std::string password = "pw-Secret-81", token = "tok-Secret-3c9e", url_token = "urltok-Secret-55";
  ScriptedServer server([&](const Received&) {
    ScriptedReply reply;
    reply.status = 200;
    reply.body = Json{{"data", {{"token", token}}}}.dump();
    return reply;
  });
  auto line = [](const Json& j) { return j.dump() + "\n"; };
  Json login = {{"method", "POST"}, {"path", "auth/login"}, {"body", {{"email", "a@b.c"}, {"password", password}}}};
  const std::string input =
      line({{"id", 1}, {"cmd", "api"}, {"args", login}}) + line({{"id", 2}, {"cmd", "logout"}}) +
      line({{"id", 3}, {"cmd", "open_url"}, {"args", {{"url", "javascript:fetch('/?t=" + url_token + "')"}}}}) +
      line({{"id", 4},
            {"cmd", "open_url"},
            {"args", {{"url", "ftp://me:" + password + "@files.zelvano.com/x?t=" + url_token}}}}) +
      line(
          {{"id", 5}, {"cmd", "open_url"}, {"args", {{"url", "https://zelvano.com/?t=" + url_token}, {"with", "sh"}}}});
  auto r = run(input,
               {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                {"G_MESSAGES_DEBUG", "zelvano"},
                {"ZELVANO_SERVICE_ORIGIN", server.origin()},
                {"ZELVANO_CA_FILE", server.ca_file()}},
               {});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);  // standard output holds only the answers
  ASSERT_EQ(out.size(), 5u) << r.out;
  for (const Json& answer : out)  // in completion order
    if (answer["id"] == 1) EXPECT_EQ(answer["ok"], Json({{"token", token}})) << "the sign-in went through";

  for (const char* trace : {"keyring lookup failed", "keyring store failed", "keyring clear failed",
                            "open-URL call refused: javascript:", "open-URL call refused: ftp://files.zelvano.com/",
                            "named a program to open https://zelvano.com/"})
    EXPECT_NE(r.err.find(trace), std::string::npos) << "no trace \"" << trace << "\" in:\n" << r.err;
  for (const std::string& secret : {kKey, password, token, url_token})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in the traces:\n" << r.err;
}

TEST_F(Hostctl, HelpListsConfiguration) {
  auto r = run("", {}, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* v : {"ZELVANO_SERVICE_ORIGIN", "ZELVANO_API_KEY", "ZELVANO_CA_FILE", "--memory-store"})
    EXPECT_NE(r.out.find(v), std::string::npos) << v;
  EXPECT_EQ(run("", {}, {"--bogus"}).status, 2);
}

// A URL handler that open_url starts inherits the program's environment, but never the key: a stand-in
// tel: handler writes what it was given.
TEST_F(Hostctl, UrlHandlersDoNotInheritTheKey) {
  const fs::path apps = root / "data" / "applications", dump = root / "handler-environment.txt";
  fs::create_directories(apps);
  const fs::path script = root / "handler.sh";
  std::ofstream(script) << "#!/bin/sh\nenv > '" << dump.string() << ".part' && mv '" << dump.string() << ".part' '"
                        << dump.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(apps / "zelvano-test-tel.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test dialer\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/tel;\nNoDisplay=true\n";
  std::ofstream(root / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/tel=zelvano-test-tel.desktop\n";
  auto r = run("{\"id\":1,\"cmd\":\"open_url\",\"args\":{\"url\":\"tel:+905551234567\"}}\n",
               {{"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_DATA_DIRS", (root / "data").string()},
                {"ZELVANO_TEST_MARKER", "inherited"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_or_null(r.out), (Json{{"id", 1}, {"ok", nullptr}})) << r.out;
  // The handler runs on its own after the launch; bounded like every wait on a child.
  for (int i = 0; i < 600 && !fs::exists(dump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(dump);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(env.empty()) << "the handler did not run";
  EXPECT_NE(env.find("\nZELVANO_TEST_MARKER=inherited\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("ZELVANO_API_KEY"), std::string::npos) << env;
  EXPECT_EQ(env.find(kKey), std::string::npos) << env;
}

}  // namespace
}  // namespace zelvano::test
