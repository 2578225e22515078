#include "engine/qt/qimage_picture.h"

#include <cstring>

namespace zel {

TZelPicture PictureFromQImage(const QImage& image) {
  TZelPicture picture;
  if (image.isNull()) return picture;
  // ARGB32 is B, G, R, A in memory on the little-endian machines we build for.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull() || !picture.alloc(argb.width(), argb.height(), PFMT_BGRA32, false, false))
    return TZelPicture{};
  TZelPictureBase& p = picture.FPicture;
  for (int y = 0; y < p.height; ++y)
    std::memcpy(p.data[0] + ptrdiff_t(y) * p.linesize[0], argb.constScanLine(y), size_t(p.width) * 4);
  return picture;
}

}  // namespace zel
