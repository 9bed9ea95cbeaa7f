#include "core/runtime_notice.hpp"

#include "core/settings_store.hpp"

namespace zelvano {

Notice runtime_missing_notice(const std::string& lang, const std::string& cause) {
  const std::string url = kWebViewRuntimeUrl;
  if (normalise_language(lang) == "en")
    return {"Zelvano Clientarea",
            "Zelvano Clientarea needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.\n\n"
            "Download the Evergreen Runtime free of charge from\n" +
                url + "\ninstall it, and start Zelvano Clientarea again.\n\n(" + cause + ")"};
  return {"Zelvano Clientarea",
          "Zelvano Clientarea, Microsoft Edge WebView2 Runtime gerektirir; bu bilgisayarda bulunamadı.\n\n"
          "Evergreen Runtime'ı ücretsiz olarak\n" +
              url + "\nadresinden indirip kurun, ardından Zelvano Clientarea'yı yeniden başlatın.\n\n(" + cause + ")"};
}

}  // namespace zelvano
