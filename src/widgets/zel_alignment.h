#pragma once
// Horizontal alignment of a text inside its box (zone captions, panel captions).

#include "foundation/rtl/enum_info.h"

namespace zel {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
ZEL_PUBLISHED_ENUM(TAlignment, taLeftJustify, taRightJustify, taCenter)

}  // namespace zel
