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
  policy.insert(end, " " + std::string(sources));
  return policy;
}

const std::string& served_policy() {
  static const std::string policy = policy_with_script_sources(kBasePolicy, embedded_data::kScriptSources);
  return policy;
}

}  // namespace zelvano
