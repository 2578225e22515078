#pragma once
// The background of the text style editor's preview: a picture file or a colour, the
// preview's aspect (16:9 or 4:3) and the safe-area overlay. Kept between runs in
// "zel_ts_preview.xml" under the node "background". User-interface thread.

#include <string>

#include "picture/bgra.h"
#include "picture/zel_picture.h"

namespace zel {

// The colour value meaning "no colour: a picture is the background".
constexpr TColor32 kBgColorNone = 0x1FFFFFFF;
// The colour background of a new state, and after a picture that cannot be used.
constexpr TColor32 kBgDefaultColor = 0xFFC0DCC0;  // RGB(192, 220, 192), opaque

class TBgState_saver {
 public:
  TBgState_saver() = default;
  TBgState_saver(const TBgState_saver&) = delete;
  TBgState_saver& operator=(const TBgState_saver&) = delete;

  const std::string& ImagePath() const { return FImagePath; }
  // An existing file that loads as a picture becomes the background and the colour becomes
  // kBgColorNone; anything else (missing, damaged, too large) clears the path and brings the
  // default colour back, with a log line for a file that exists but does not load. So does an
  // empty path while the colour is kBgColorNone: the state always has one background.
  void SetImagePath(const std::string& value);
  TColor32 ImageColor() const { return FImageColor; }
  // Any colour but kBgColorNone drops the picture.
  void SetImageColor(TColor32 value);
  std::string LastDir;
  bool ShowSafeAre = false;
  bool WideScreen = true;
  // The loaded picture (YUV 4:2:0, no alpha); empty without a picture.
  const TZelPicture& BckGrdImage() const { return FBckGrdImage; }
  bool HasPicture() const { return !FImagePath.empty() && FBckGrdImage.width() > 0; }

  // Check boxes, then colour and path through their writers, then the last folder.
  void Assign(const TBgState_saver& src);

  // Reads the state; a missing, damaged or oversized file leaves the defaults. False when
  // nothing was read.
  bool LoadFromFile(const std::string& path);
  bool SaveToFile(const std::string& path) const;

 private:
  std::string FImagePath;
  TColor32 FImageColor = kBgDefaultColor;
  TZelPicture FBckGrdImage;
};

// "zel_ts_preview.xml" in the running product's data folder.
std::string PreviewStateFilePath();

}  // namespace zel
