#include "core/origin.hpp"

namespace zelvano {

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace zelvano
