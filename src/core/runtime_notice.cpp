#include "core/runtime_notice.hpp"

#include "core/settings_store.hpp"

namespace zelvano {
namespace {

const char* step_en(ControlStep step) {
  switch (step) {
    case ControlStep::environment:
      return "creating the WebView2 environment";
    case ControlStep::control:
      return "creating the WebView2 control";
    case ControlStep::reaching:
      return "reaching the WebView2 control";
    case ControlStep::scripts:
      return "adding the page's scripts";
    case ControlStep::restarts:
      break;
  }
  return "the WebView2 control's processes ended four times within a minute";
}

const char* step_tr(ControlStep step) {
  switch (step) {
    case ControlStep::environment:
      return "WebView2 ortamı oluşturulurken";
    case ControlStep::control:
      return "WebView2 denetimi oluşturulurken";
    case ControlStep::reaching:
      return "WebView2 denetimine ulaşılırken";
    case ControlStep::scripts:
      return "sayfanın betikleri eklenirken";
    case ControlStep::restarts:
      break;
  }
  return "WebView2 denetiminin süreçleri bir dakika içinde dört kez sonlandı";
}

// "step: code", or the step alone when there is no code. The system's words are left out of the
// Turkish notice: they come in the system's language, which need not be the saved one.
std::string detail(const char* step, const ControlFailure& f) { return f.code.empty() ? step : step + (": " + f.code); }

}  // namespace

std::string control_failure_text(const ControlFailure& f) {
  switch (f.trouble) {
    case ControlTrouble::runtime_missing:
      return "the Microsoft Edge WebView2 Runtime is not installed (" + detail(step_en(f.step), f) + ")";
    case ControlTrouble::installation_damaged:
      return "WebView2Loader.dll is missing or damaged beside the program (" + detail(step_en(f.step), f) + ")";
    case ControlTrouble::failed:
      break;
  }
  if (f.step == ControlStep::restarts) return step_en(f.step);
  return std::string(step_en(f.step)) + " failed: " + (f.system_text.empty() ? "error" : f.system_text) + " (" +
         f.code + ")";
}

Notice control_failure_notice(const std::string& lang, const ControlFailure& f) {
  const std::string url = kWebViewRuntimeUrl;
  const std::string title = "Zelvano Clientarea";
  if (normalise_language(lang) == "en") {
    const std::string cause = "\n\n(" + control_failure_text(f) + ")";
    switch (f.trouble) {
      case ControlTrouble::runtime_missing:
        return {
            title,
            "Zelvano Clientarea needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.\n\n"
            "Download the Evergreen Runtime free of charge from\n" +
                url + "\ninstall it, and start Zelvano Clientarea again." + cause};
      case ControlTrouble::installation_damaged:
        return {title,
                "Zelvano Clientarea cannot start: its installation is damaged (WebView2Loader.dll is missing or "
                "cannot be loaded).\n\nReinstall Zelvano Clientarea (download its installer again), then start "
                "it." +
                    cause};
      case ControlTrouble::failed:
        break;
    }
    return {title,
            "Zelvano Clientarea could not show its window: the Microsoft Edge WebView2 Runtime that draws it "
            "failed.\n\nStart Zelvano Clientarea again. If this keeps happening, repair or reinstall the WebView2 "
            "Runtime from\n" +
                url + cause};
  }
  const std::string cause = "\n\n(" + detail(step_tr(f.step), f) + ")";
  switch (f.trouble) {
    case ControlTrouble::runtime_missing:
      return {title,
              "Zelvano Clientarea, Microsoft Edge WebView2 Runtime gerektirir; bu bilgisayarda bulunamadı.\n\n"
              "Evergreen Runtime'ı ücretsiz olarak\n" +
                  url + "\nadresinden indirip kurun, ardından Zelvano Clientarea'yı yeniden başlatın." + cause};
    case ControlTrouble::installation_damaged:
      return {title,
              "Zelvano Clientarea başlatılamıyor: kurulumu bozuk (WebView2Loader.dll eksik ya da yüklenemiyor).\n\n"
              "Zelvano Clientarea'yı yeniden kurun (kurulum dosyasını yeniden indirin), ardından başlatın." +
                  cause};
    case ControlTrouble::failed:
      break;
  }
  return {title,
          "Zelvano Clientarea penceresini gösteremedi: pencereyi çizen Microsoft Edge WebView2 Runtime hata "
          "verdi.\n\nZelvano Clientarea'yı yeniden başlatın. Sorun sürerse WebView2 Runtime'ı\n" +
              url + "\nadresinden onarın ya da yeniden kurun." + cause};
}

}  // namespace zelvano
