#pragma once
// Hands an address to the desktop's default handler. The scheme rule lives here, once, for every platform.
#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // A failure carries a one-line reason.
  virtual Result<void> open(const std::string& url) = 0;
};

// The URL's scheme (lower-cased) when it has a syntactically valid one.
std::optional<std::string> url_scheme(std::string_view url);
// Far longer than any address the page opens, and short enough for every desktop handler's command line.
inline constexpr std::size_t kMaxOpenUrlBytes = 8 * 1024;

// http and https with a host, mailto and tel; nothing longer than kMaxOpenUrlBytes.
bool may_open(std::string_view url);

}  // namespace zelvano
