// Reads arbitrary bytes as the text style editor's preview state ("zel_ts_preview.xml") and
// checks what the reader keeps: a file it refuses leaves the defaults; the state always has
// one background, a picture that loaded or a colour; what it keeps writes and reads back the
// same. Inputs name the pictures of the fuzzer's private folder as "@/" + name (the harness puts
// the folder's path in its place): a good picture, a damaged one and one whose header claims
// more pixels than Qt's allocation limit.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../temp_folder.h"
#include "player/windows/bg_state_saver.h"

namespace {

void WritePictures(const TTempFolder& folder) {
  QImage image(24, 14, QImage::Format_RGB32);
  image.fill(0xFF3366CC);
  if (!image.save(QString::fromStdString(folder.File("good.png")))) std::abort();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const std::string damaged = "\x89PNG\r\n\x1a\n not really a picture";
  folder.Write(folder.File("damaged.png"), damaged.data(), damaged.size());
  // The size fields of the header say 60000 x 60000 (the checksum no longer matches either).
  QByteArray huge = png;
  huge.replace(16, 8, QByteArray("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));
  folder.Write(folder.File("huge.png"), huge.constData(), size_t(huge.size()));
}

bool Setup() {
  WritePictures(FuzzFolder());
  return true;
}

// The input with every "@/" made the private folder's path and "/".
std::string WithFolder(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string folder = FuzzFolder().Path() + "/";
  for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + folder.size()))
    text.replace(at, 2, folder);
  return text;
}

bool SameState(const zel::TBgState_saver& a, const zel::TBgState_saver& b) {
  return a.ImagePath() == b.ImagePath() && a.ImageColor() == b.ImageColor() && a.LastDir == b.LastDir &&
         a.ShowSafeAre == b.ShowSafeAre && a.WideScreen == b.WideScreen && a.HasPicture() == b.HasPicture();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  static const bool ready = Setup();
  (void)ready;
  const TTempFolder& folder = FuzzFolder();
  const std::string input = folder.File("input.xml"), output = folder.File("output.xml");
  const std::string text = WithFolder(data, size);
  folder.Write(input, text.data(), text.size());

  TBgState_saver state;
  const TBgState_saver defaults;
  if (!state.LoadFromFile(input)) {
    if (!SameState(state, defaults)) std::abort();  // a refused file leaves the defaults
    return 0;
  }
  // One background: a picture that loaded, with no colour, or a colour without a picture.
  if (state.HasPicture() != !state.ImagePath().empty()) std::abort();
  if (state.HasPicture() != (state.ImageColor() == kBgColorNone)) std::abort();
  if (state.HasPicture() && state.BckGrdImage().width() <= 0) std::abort();

  if (!state.SaveToFile(output)) std::abort();
  TBgState_saver again;
  if (!again.LoadFromFile(output) || !SameState(state, again)) std::abort();
  TBgState_saver copy;
  copy.Assign(state);
  if (!SameState(state, copy)) std::abort();
  return 0;
}
