#include "core/page_scripts.hpp"

#include "core/commands.hpp"
#include "core/json_rules.hpp"

namespace zelvano {
namespace page_text {
extern const char kBridgeScript[];
extern const char kLinkClickScript[];
}  // namespace page_text

namespace {

// Each script file is one function expression; the host calls it with its arguments as JSON text,
// which is a valid JavaScript literal, so no value can break out of the script.
std::string called_with(const char* function_source, const std::string& arguments) {
  std::string source(function_source);
  while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
  return source + "(" + arguments + ");\n";
}

}  // namespace

const std::string& link_click_script() {
  static const std::string script = called_with(page_text::kLinkClickScript, to_compact(Json(kOpenUrlCommand)));
  return script;
}

std::string host_object_script(const std::string& post_expression, const std::string& origin, const std::string& host,
                               const std::string& key) {
  return called_with(
      page_text::kBridgeScript,
      post_expression + ", " + to_compact(Json{{"origin", origin}, {"host", host}}) + ", " + to_compact(key));
}

}  // namespace zelvano
