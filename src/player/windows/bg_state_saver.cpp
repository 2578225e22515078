#include "player/windows/bg_state_saver.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cstring>

#include <pugixml.hpp>

#include "foundation/product_info.h"
#include "foundation/rtl/log_base.h"
#include "foundation/special_path.h"
#include "player/common/player_xml_file.h"

namespace zel {

namespace {

// Paths longer than this in the state file are damage, not paths.
constexpr size_t kMaxPathChars = 4096;

std::string PathText(const pugi::xml_node& n) {
  std::string s = n.text().as_string();
  if (s.size() > kMaxPathChars) s.clear();
  return s;
}

}  // namespace

void TBgState_saver::SetImagePath(const std::string& value) {
  // Nothing to do when it changes nothing: the same loaded picture, or no picture beside a
  // colour. No picture and no colour (a damaged state file) falls through to the default colour.
  if (value == FImagePath && (value.empty() ? FImageColor != kBgColorNone : FBckGrdImage.width() > 0)) return;
  const QString file = QString::fromStdString(value);
  if (!value.empty() && QFileInfo(file).isFile()) {
    // QImageReader honours Qt's allocation limit, so a huge picture fails here, not later.
    QImageReader reader(file);
    QImage image = reader.read();
    if (!image.isNull()) {
      image = image.convertToFormat(QImage::Format_ARGB32);
      TBgraImage bgra(image.width(), image.height());
      if (!bgra.IsEmpty()) {
        for (int y = 0; y < image.height(); ++y)
          std::memcpy(bgra.ScanLine(y), image.constScanLine(y), size_t(bgra.Stride()));
        FBckGrdImage.Assign(bgra, PFMT_YUV420P, false);
        FImagePath = value;
        FImageColor = kBgColorNone;
        return;
      }
    }
    AddLogFormatted(LK_WARNING, "Preview background picture not loaded: \"%s\" (%s)",
                    {value, reader.errorString().toStdString()});
  }
  FImagePath.clear();
  FBckGrdImage.unalloc();
  FBckGrdImage = TZelPicture();
  FImageColor = kBgDefaultColor;
}

void TBgState_saver::SetImageColor(TColor32 value) {
  if (value == FImageColor) return;
  if (value != kBgColorNone) {
    FImagePath.clear();
    FBckGrdImage = TZelPicture();
  }
  FImageColor = value;
}

void TBgState_saver::Assign(const TBgState_saver& src) {
  if (&src == this) return;
  ShowSafeAre = src.ShowSafeAre;
  WideScreen = src.WideScreen;
  SetImageColor(src.ImageColor());
  SetImagePath(src.ImagePath());
  LastDir = src.LastDir;
}

bool TBgState_saver::LoadFromFile(const std::string& path) {
  pugi::xml_document doc;
  std::string err;
  if (!LoadPlayerXml(path, doc, err)) return false;
  const pugi::xml_node bg = doc.document_element().child("background");
  if (!bg) return false;
  ShowSafeAre = bg.child("ShowSafeAre").text().as_bool(ShowSafeAre);
  WideScreen = bg.child("WideScreen").text().as_bool(WideScreen);
  if (const pugi::xml_node c = bg.child("ImageColor")) SetImageColor(c.text().as_uint(FImageColor));
  // A picture that does not load gives the colour background; the start goes on.
  SetImagePath(PathText(bg.child("ImagePath")));
  LastDir = PathText(bg.child("LastDir"));
  return true;
}

bool TBgState_saver::SaveToFile(const std::string& path) const {
  pugi::xml_document doc;
  pugi::xml_node bg = doc.append_child("zel_ts_preview").append_child("background");
  bg.append_child("ImagePath").text() = FImagePath.c_str();
  bg.append_child("ImageColor").text() = static_cast<unsigned>(FImageColor);
  bg.append_child("LastDir").text() = LastDir.c_str();
  bg.append_child("ShowSafeAre").text() = ShowSafeAre;
  bg.append_child("WideScreen").text() = WideScreen;
  std::string err;
  if (SavePlayerXml(path, doc, err)) return true;
  AddLogFormatted(LK_WARNING, "Preview state not saved: %s", {err});
  return false;
}

std::string PreviewStateFilePath() {
  const TZELProduct* product = RunningSoftwareInformation();
  std::string folder = product ? product->AppDataPath : std::string();
  if (folder.empty()) folder = GetMakerAppDataDir();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "zel_ts_preview.xml";
}

}  // namespace zel
