// The Windows build's URL parser (RFC 3986 alone), compiled beside libcurl's under other names, so the
// url target holds the parsers of the two builds to the same answers.
#define parse_url rfc3986_parse_url
#define resolve_reference rfc3986_resolve_reference
#include "platform/windows/url_resolve_rfc3986.cpp"
// NOLINTNEXTLINE: both files keep a helper of this name to themselves
#define has_scheme reference_has_scheme
#include "core/url_reference.cpp"
