/*
 * Maps a stream's coding type to its display text, its kind and a matching attribute object. One
 * table feeds all three through FindCodingType, so a code added there is known everywhere at once.
 * Callers differ in how they treat a code outside the table: the kind becomes sakUnknown, the
 * factory falls back to raw bytes, and the text lookup raises.
 */
#include "bluray/stream_attribute_type.h"

#include <fmt/format.h>

#include "bluray/display_texts.h"
#include "bluray/hd_assign.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_uk.h"
#include "bluray/stream_attribute_video.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

struct TCodingType {
  uint8_t code;
  const char* text;
  TStreamAttributeKind kind;
};

// Short names that keep the table below to one line per code.
constexpr TStreamAttributeKind V = TStreamAttributeKind::sakVideo;
constexpr TStreamAttributeKind A = TStreamAttributeKind::sakAudio;
constexpr TStreamAttributeKind O = TStreamAttributeKind::sakOverlayBitmap;
constexpr TStreamAttributeKind M = TStreamAttributeKind::sakMenu;

// Codes are unique, but texts are not: 130 and 138 both read "DTS", so a text cannot be turned
// back into its code. The kind selects the attribute layout, which is why 144 and 146 share one
// while 145 has another.
constexpr TCodingType kCodingTypes[] = {
    {1, "MPEG1 video stream", V},
    {2, "MPEG2 video stream", V},
    {3, "MPEG1 audio stream", A},
    {4, "MPEG2 audio stream", A},
    {16, "MPEG4", V},
    {27, "H.264", V},
    {128, "LPCM", A},
    {129, "AC-3", A},
    {130, "DTS", A},
    {131, "AC-3 True HD", A},
    {132, "AC-3 plus", A},
    {133, "DTS HD", A},
    {134, "DTS HD master audio", A},
    {135, "EAC-3", A},
    {138, "DTS", A},
    {144, "Presentation graphic stream", O},
    {145, "Interactive graphic stream", M},
    {146, "Subtitle stream", O},
    {161, "Secondary EAC-3", A},
    {162, "Secondary DTS HD", A},
    {209, "DIRAC", V},
    {234, "VC1", V},
};

const TCodingType* FindCodingType(uint8_t code) {
  for (const TCodingType& t : kCodingTypes)
    if (t.code == code) return &t;
  // Null means the code is not in the table; callers must test for it.
  return nullptr;
}

}  // namespace

TStreamAttributeKind StreamAttributeKindOf(uint8_t codingType) {
  const TCodingType* t = FindCodingType(codingType);
  return t ? t->kind : TStreamAttributeKind::sakUnknown;
}

std::string StreamCodingTypeText(uint8_t codingType) {
  const TCodingType* t = FindCodingType(codingType);
  // The code appears in hexadecimal without a prefix, so 200 is reported as c8.
  if (!t) Raise<EInvalidCast>(fmt::format("Unknown stream coding type: {:x} !", codingType));
  return t->text;
}

void TStreamAttributeType::Assign(const TPersistent& source) {
  // Compares the exact class, so even a derived class is refused. This ensures that both sides
  // have the same published properties before they are copied.
  if (&source.ClassInfo() != &ClassInfo())
    Raise<EConvertError>("Cannot assign a " + source.ClassName() + " to a " + ClassName());
  AssignPublished(*this, source);
}

std::unique_ptr<TStreamAttributeType> CreateStreamAttribute(uint8_t codingType) {
  // For example, 27 is a video kind and yields TStreamAttributeVideo, while 200 is not in the
  // table and yields TStreamAttributeUK. The result is never null.
  switch (StreamAttributeKindOf(codingType)) {
    case TStreamAttributeKind::sakVideo:
      return std::make_unique<TStreamAttributeVideo>();
    case TStreamAttributeKind::sakAudio:
      return std::make_unique<TStreamAttributeAudio>();
    case TStreamAttributeKind::sakOverlayBitmap:
      return std::make_unique<TStreamAttributeOverlayBitmap>();
    case TStreamAttributeKind::sakMenu:
      return std::make_unique<TStreamAttributeMenu>();
    case TStreamAttributeKind::sakUnknown:
      return std::make_unique<TStreamAttributeUK>();
  }
  // Every enumerator returns above, so this is reached only by a kind value outside the
  // enumeration.
  ZEL_WRONG_CASE();
}

}  // namespace zel
