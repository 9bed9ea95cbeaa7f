#include "core/embedded_files.hpp"

namespace zelvano {

std::optional<EmbeddedFile> lookup_embedded(std::string_view path) {
  for (std::size_t i = 0; i < embedded_data::kEntryCount; ++i) {
    const EmbeddedEntry& e = embedded_data::kEntries[i];
    if (path != e.path) continue;
    EmbeddedFile file{e.content_type, {}};
    if (!unpack_embedded(e, file.bytes)) return std::nullopt;
    return file;
  }
  return std::nullopt;
}

std::string policy_with_script_sources(std::string_view base, std::string_view sources) {
  std::string policy(base);
  if (sources.empty()) return policy;
  // Append to the script-src directive wherever it stands, up to its terminating ';'.
  auto at = policy.find("script-src");
  if (at == std::string::npos) return policy + "; script-src " + std::string(sources);
  auto end = policy.find(';', at);
  if (end == std::string::npos) end = policy.size();
  return policy.substr(0, end) + " " + std::string(sources) + policy.substr(end);
}

namespace {

std::string build_served_policy() {
  std::string policy = policy_with_script_sources(kBasePolicy, embedded_data::kScriptSources);
  policy.append("; ").append(kHostPolicyAddition);
  return policy;
}

}  // namespace

const std::string& served_policy() {
  // The front end uses no frames: none may load, so no frame's script sits beside the bridge.
  static const std::string policy = build_served_policy();
  return policy;
}

}  // namespace zelvano
