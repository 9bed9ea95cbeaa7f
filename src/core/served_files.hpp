#pragma once
// What the window's private origin answers for each address, the same on every platform: the embedded
// files with their types, the policy on HTML, never cached, and 404 for anything else.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvano {

struct ServedFile {
  int status = 200;
  std::string reason;  // "OK", "Not Found"
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included, in this order
  std::string body;
};

// The path part of an address on the page's origin ("/index.html"); empty when the address is elsewhere.
std::string page_path(std::string_view page_origin, std::string_view uri);

ServedFile serve_page_file(std::string_view page_origin, std::string_view uri);

}  // namespace zelvano
