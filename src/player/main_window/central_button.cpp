/*
 * Keeps the central button's pictures and the logo, drawn from SVG resources. The constructor sets
 * up two overlay layers in the preview window; SetState then swaps the image of the first one,
 * drawing a state's picture on demand. Visibility while stopped is not stored here but read from
 * and written to the layer itself. The click area is computed apart from the layers, from the
 * measures passed in.
 */
#include "player/main_window/central_button.h"

#include <QImage>
#include <QImageReader>
#include <cstring>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/qimage_picture.h"

// Outside the namespace: the resource initialiser is a global function.
static void zel_central_button_init_resources() {
  Q_INIT_RESOURCE(player);
}

namespace zel {

namespace {

// An SVG resource drawn at the largest size that fits box with the drawing's own proportions,
// straight into the picture: drawn through an icon, the application's pixmap cache would keep
// a second copy of the pixels for as long as the program runs.
TZelPicture SvgPicture(const QString& path, QSize box) {
  QImageReader reader(path);
  QSize size = reader.size();
  // A missing or unreadable drawing reports an empty size and gives an empty picture.
  if (size.isEmpty()) return {};
  // A 512 by 512 drawing in a 640 by 360 box becomes 360 by 360.
  size.scale(box, Qt::KeepAspectRatio);
  reader.setScaledSize(size);
  return PictureFromQImage(reader.read());
}

}  // namespace

TCentralButtonRect CentralButtonRect(const TCentralButtonFrame& frame) {
  const int cx = frame.Window.width() / 2, cy = frame.Window.height() / 2;
  // In a 1280 by 720 window this is 512, 232, 768, 488. Windowed, with a side bar of 200, a top
  // bar of 30 and a control bar of 76, it becomes 412, 172, 668, 412.
  TCentralButtonRect r{cx - 128, cy - 128, cx + 128, cy + 128};
  if (!frame.FullScreen) {
    r.Left -= frame.SidePanelWidth / 2;
    r.Right -= frame.SidePanelWidth / 2;
    r.Top -= 2 * frame.TopBarHeight;
    r.Bottom -= frame.ControlBarHeight;
  }
  return r;
}

const TZelPicture& PlayerLogoPicture() {
  static const TZelPicture logo = [] {
    zel_central_button_init_resources();
    return SvgPicture(QStringLiteral(":/player/logo.svg"), QSize(640, 360));
  }();
  return logo;
}

bool IsPlayerLogo(const TZelPicture& picture) {
  const TZelPicture& logo = PlayerLogoPicture();
  // The width test keeps two empty pictures from matching and from being dereferenced below.
  if (picture.width() != logo.width() || picture.height() != logo.height() ||
      picture.pixel_format() != logo.pixel_format() || picture.width() <= 0)
    return false;
  const TZelPictureBase& a = *picture.picture();
  const TZelPictureBase& b = *logo.picture();
  // Rows are compared one by one because linesize may hold padding past the width * 4 bytes
  // compared.
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(a.data[0] + static_cast<ptrdiff_t>(y) * a.linesize[0],
                    b.data[0] + static_cast<ptrdiff_t>(y) * b.linesize[0],
                    static_cast<size_t>(a.width) * 4) != 0)
      return false;
  return true;
}

TCentralButton::TCentralButton(TBaseZelPreviewWindow& window) : FWindow(window) {
  zel_central_button_init_resources();
  TZelPreviewLayers& layers = FWindow.layers();
  layers.BeginUpdate();
  while (layers.Count() <= kFeedbackLayer) layers.Add();
  TZelPreviewLayer& button = *layers.layer(kLayer);
  button.SetImage(Picture(isNormal));
  button.SetAlign_Mode(amCentered);
  button.SetScale_Mode(smNone);
  button.SetShow_When_Stopped(true);
  button.SetShow_When_Playing(false);
  TZelPreviewLayer& feedback = *layers.layer(kFeedbackLayer);
  feedback.SetMain_Alpha(0);
  feedback.SetAlign_Mode(amTopRight);
  feedback.SetScale_Mode(smNone);
  feedback.SetAlign_On_Video(true);
  feedback.margin().Settop(30);
  feedback.margin().Setright(30);
  feedback.SetShow_When_Stopped(false);
  feedback.SetShow_When_Playing(false);
  layers.EndUpdate();
}

void TCentralButton::SetState(EImageState state) {
  // The constructor sets the normal picture itself, since this return would skip it while FState
  // is already isNormal.
  if (state == FState) return;
  FState = state;
  TZelPreviewLayers& layers = FWindow.layers();
  layers.BeginUpdate();
  layers.layer(kLayer)->SetImage(Picture(state));
  layers.EndUpdate();
}

const TZelPicture& TCentralButton::Picture(EImageState state) {
  TZelPicture& picture = FImages[state];
  if (picture.FPicture.is_empty()) {
    // The names follow the order of EImageState, whose value is the index; a new state needs an
    // entry here and a larger FImages.
    static const char* const kFiles[] = {"normal", "disabled", "hover", "pressed", "other"};
    picture = SvgPicture(QStringLiteral(":/player/central_%1.svg").arg(QLatin1String(kFiles[state])),
                         QSize(kEdge, kEdge));
  }
  return picture;
}

bool TCentralButton::ShowsWhenStopped() const {
  return FWindow.layers().layer(kLayer)->Show_When_Stopped();
}

void TCentralButton::SetShowWhenStopped(bool show) {
  FWindow.layers().layer(kLayer)->SetShow_When_Stopped(show);
}

}  // namespace zel
