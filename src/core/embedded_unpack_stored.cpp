#include "core/embedded_files.hpp"

namespace zelvano {

bool unpack_embedded(const EmbeddedEntry& e, std::string& out) {
  if (e.packed_size != e.size) return false;
  out.assign(reinterpret_cast<const char*>(e.packed), e.size);
  return true;
}

}  // namespace zelvano
