#include "core/served_files.hpp"

#include "core/window_rules.hpp"
#include "core/embedded_files.hpp"

namespace zelvano {

std::string page_path(std::string_view page_origin, std::string_view uri) {
  if (!on_app_origin(uri, page_origin)) return {};
  std::string_view rest = uri.substr(page_origin.size());
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

ServedFile serve_page_file(std::string_view page_origin, std::string_view uri) {
  ServedFile out;
  std::string path = page_path(page_origin, uri);
  auto file = path.empty() ? std::nullopt : lookup_embedded(path);
  if (file) {
    out.status = 200;
    out.reason = "OK";
    out.content_type = file->content_type;
    out.body = std::move(file->bytes);
    out.headers.emplace_back("Content-Type", out.content_type);
    if (out.content_type == "text/html") out.headers.emplace_back("Content-Security-Policy", served_policy());
  } else {
    out.status = 404;
    out.reason = "Not Found";
    out.content_type = "text/plain";
    out.body = "Not Found";
    out.headers.emplace_back("Content-Type", out.content_type);
  }
  // The files are in the executable: a cached copy could only ever be an older build's.
  out.headers.emplace_back("Cache-Control", "no-store");
  return out;
}

}  // namespace zelvano
