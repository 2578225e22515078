// Decodes arbitrary bytes as a JPEG picture. Damaged data must come back as false with a
// reason (never an abort from the library, a long jump past cleanup or a leak), and a picture
// that loads has the size its header gave.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "picture/image_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TZelPicture picture;
  std::string error;
  if (zel::LoadJpegFromMemory(data, size, picture, error)) {
    if (picture.width() <= 0 || picture.height() <= 0 || picture.pixel_format() != zel::PFMT_BGRA32)
      std::abort();
  } else {
    if (error.empty() || !picture.FPicture.is_empty()) std::abort();
  }
  return 0;
}
