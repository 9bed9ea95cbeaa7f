#pragma once
// The Linux counterparts of the host's platform facilities.
#include "core/token_store.hpp"
#include "core/url_opener.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zelvano {

// $XDG_CONFIG_HOME, else ~/.config; none when neither can be found.
std::optional<std::filesystem::path> xdg_config_root();

// The Secret Service (gnome-keyring, KWallet) through libsecret.
std::shared_ptr<TokenStore> make_libsecret_store(const std::string& app_id);

// The desktop's default handler, through GIO: never a shell. The programs it starts get the
// environment this program was given, without what set_engine_environment added.
std::shared_ptr<UrlOpener> make_gio_opener();

// Settings of the web engine that only its environment carries, put there before the engine starts
// (a value the user set stands). Call once, before any other thread runs.
void set_engine_environment();

}  // namespace zelvano
