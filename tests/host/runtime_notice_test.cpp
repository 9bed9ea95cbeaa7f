// What the user reads when the window's engine cannot be made: the remedy that fits the trouble, and
// the whole notice in the saved language.
#include "core/runtime_notice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvano {
namespace {

TEST(ControlFailureNotice, TheRemedyFitsTheTroubleInEitherLanguage) {
  const ControlFailure missing{ControlTrouble::runtime_missing, ControlStep::environment, "0x80070002", ""};
  const ControlFailure damaged{ControlTrouble::installation_damaged, ControlStep::environment, "0x8007007E", ""};
  const ControlFailure failed{ControlTrouble::failed, ControlStep::control, "0x80004005", "Unspecified error"};
  const ControlFailure restarts{ControlTrouble::failed, ControlStep::restarts, "", ""};
  struct Case {
    const char* name;
    std::string lang;
    ControlFailure failure;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"missing, en",
       "en",
       missing,
       {"needs the Microsoft Edge WebView2 Runtime", kWebViewRuntimeUrl,
        "creating the WebView2 environment: 0x80070002"},
       {"Reinstall"}},
      {"missing, tr",
       "tr",
       missing,
       {"Microsoft Edge WebView2 Runtime gerektirir", kWebViewRuntimeUrl,
        "(WebView2 ortamı oluşturulurken: 0x80070002)"},
       {"yeniden kurun ("}},
      {"damaged, en",
       "en",
       damaged,
       {"installation is damaged", "Reinstall Zelvano Clientarea", "0x8007007E"},
       {"needs the Microsoft Edge WebView2 Runtime", kWebViewRuntimeUrl}},
      {"damaged, tr",
       "tr",
       damaged,
       {"kurulumu bozuk", "yeniden kurun", "(WebView2 ortamı oluşturulurken: 0x8007007E)"},
       {"gerektirir", kWebViewRuntimeUrl}},
      {"failed, en", "en", failed, {"could not show its window", "Unspecified error (0x80004005)"}, {"not found"}},
      {"failed, tr",
       "tr",
       failed,
       {"penceresini gösteremedi", "(WebView2 denetimi oluşturulurken: 0x80004005)"},
       {"Unspecified"}},
      {"restarts, en", "en", restarts, {"(the WebView2 control's processes ended four times within a minute)"}, {}},
      {"restarts, tr", "tr", restarts, {"(WebView2 denetiminin süreçleri bir dakika içinde dört kez sonlandı)"}, {}},
      {"an unknown language reads as Turkish", "de", damaged, {"kurulumu bozuk"}, {"installation"}},
  };
  // Words of the English texts that must never show in a Turkish notice.
  const std::vector<std::string> english = {"creating", "failed", "not installed", "missing", "damaged", " the "};
  for (const auto& c : cases) {
    Notice n = control_failure_notice(c.lang, c.failure);
    EXPECT_EQ(n.title, "Zelvano Clientarea") << c.name;
    for (const auto& s : c.has) EXPECT_NE(n.text.find(s), std::string::npos) << c.name << ": " << s << "\n" << n.text;
    for (const auto& s : c.lacks) EXPECT_EQ(n.text.find(s), std::string::npos) << c.name << ": " << s << "\n" << n.text;
    if (c.lang == "en") continue;
    for (const auto& s : english) EXPECT_EQ(n.text.find(s), std::string::npos) << c.name << ": " << s << "\n" << n.text;
  }
}

TEST(ControlFailureNotice, TheLineOnStandardErrorIsEnglish) {
  EXPECT_EQ(control_failure_text({ControlTrouble::runtime_missing, ControlStep::environment, "0x80070002", ""}),
            "the Microsoft Edge WebView2 Runtime is not installed (creating the WebView2 environment: 0x80070002)");
  EXPECT_EQ(control_failure_text({ControlTrouble::installation_damaged, ControlStep::environment, "0x8007007E", ""}),
            "WebView2Loader.dll is missing or damaged beside the program (creating the WebView2 environment: "
            "0x8007007E)");
  EXPECT_EQ(control_failure_text({ControlTrouble::failed, ControlStep::scripts, "0x80004005", ""}),
            "adding the page's scripts failed: error (0x80004005)");
  EXPECT_EQ(control_failure_text({ControlTrouble::failed, ControlStep::restarts, "", ""}),
            "the WebView2 control's processes ended four times within a minute");
}

}  // namespace
}  // namespace zelvano
