#pragma once
// Origins (scheme, host, port): what decides where a request or a redirect may go. Compared on the
// parts the build's URL parser finds, never on a scan of the text of its own.
#include "core/url_resolve.hpp"

namespace zelvano {

// Whether both name the same scheme, host (compared in lower case) and port.
bool same_origin(const UrlParts& a, const UrlParts& b);

}  // namespace zelvano
