#pragma once
// Layer and logo pictures come from Qt as QImage; the engine core draws PFMT_BGRA32 pictures.
// Any thread (QImage conversions are reentrant).

#include <QImage>

#include "picture/zel_picture.h"

namespace zel {

// A copy of image as a PFMT_BGRA32 picture with straight (not premultiplied) alpha; an opaque
// format gets alpha 255. A null image gives an empty picture.
TZelPicture PictureFromQImage(const QImage& image);

}  // namespace zel
