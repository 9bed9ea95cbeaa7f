#pragma once
// The front-end files compiled into the executable, and the content security policy served with HTML.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

struct EmbeddedEntry {
  const char* path;
  const char* content_type;
  const unsigned char* packed;  // Brotli, or the bytes as they are for a stored table
  std::size_t packed_size;
  std::size_t size;
};

namespace embedded_data {
extern const EmbeddedEntry kEntries[];
extern const std::size_t kEntryCount;
extern const char kScriptSources[];  // 'sha256-…' 'sha256-…' for app.js and strings.js
}  // namespace embedded_data

// The entry's bytes as they were before packing; false for a corrupt entry. One file per packing:
// Brotli where the decoder is at hand, stored bytes where it is not (the mingw-w64 build).
bool unpack_embedded(const EmbeddedEntry& entry, std::string& out);

struct EmbeddedFile {
  std::string content_type;
  std::string bytes;
};

// None for a path outside the table (or, never expected, a corrupt entry).
std::optional<EmbeddedFile> lookup_embedded(std::string_view path);

inline constexpr const char* kBasePolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// What the host adds to the policy for its own sake.
inline constexpr const char* kHostPolicyAddition = "frame-src 'none'";

// The base policy with the two script digests appended to script-src, and the host's addition.
const std::string& served_policy();
std::string policy_with_script_sources(std::string_view base, std::string_view sources);

}  // namespace zelvano
