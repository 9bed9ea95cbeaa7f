#pragma once
// Origins (scheme, host, port) of absolute URLs: what decides where a request, a redirect or a page
// may go. Pure text rules, the same on every platform.
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

// "scheme://host:port" in lower case with the scheme's default port written out (80, 443), so two
// spellings of one origin compare equal. None for a URL without "//" and a host, or with user
// information before the host (an address that names credentials is never ours).
std::optional<std::string> url_origin(std::string_view url);

// Whether both are absolute URLs of the same origin.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace zelvano
