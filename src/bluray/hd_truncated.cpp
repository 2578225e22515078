/*
 * Throws the error for reads past a navigation file's data.
 */
#include "bluray/hd_truncated.h"

#include "bluray/hex_file_buffer.h"

namespace zel {

void RaiseHdTruncated() {
  throw EHdTruncated();
}

}  // namespace zel
