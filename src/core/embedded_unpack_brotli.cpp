#include "core/embedded_files.hpp"

#include <brotli/decode.h>

namespace zelvano {

bool unpack_embedded(const EmbeddedEntry& e, std::string& out) {
  out.assign(e.size, '\0');
  size_t out_size = e.size;
  auto rc = BrotliDecoderDecompress(e.packed_size, e.packed, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  return rc == BROTLI_DECODER_RESULT_SUCCESS && out_size == e.size;
}

}  // namespace zelvano
