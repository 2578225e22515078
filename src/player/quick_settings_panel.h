#pragma once
// The quick settings panel of the main window: it slides up at the bottom right of the video
// and holds the picture group ("Image": contrast, brightness, saturation, gamma, reset) and,
// for a text subtitle with a single style, the quick subtitle style ("Subtitles": font name,
// colour, size, margin and "More ..." for the full style editor). Every change applies at
// once: the sliders to the image chain's equaliser, the subtitle controls to the working style
// written into the stream's style options; a paused picture is repainted.
//
// The sliders are named after the settings they show, so the settings' copy into and out of
// the window's controls finds them. Threads: the user-interface thread.

#include <QFrame>
#include <functional>

#include "media/media_model.h"

class QColor;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace zel {

class TTypeSettingEntry;
class Tequalizer_filter;
class TZelTrackBar;

class TQuickSettingsPanel : public QFrame {
 public:
  static constexpr int kDefaultMargin = 62;  // a margin box that holds no number
  static constexpr int kDefaultSize = 36;    // a size box that holds no number

  explicit TQuickSettingsPanel(QWidget* parent);

  // Where the changes go; set by the owner before use.
  std::function<Tequalizer_filter*()> Equalizer;
  std::function<bool()> Initialising;              // settings being copied into the controls
  std::function<void()> RepaintIfPaused;           // shows a change on a still picture
  std::function<IMultimediaStreamPtr()> PgStream;  // the subtitle stream that shows, or null
  TTypeSettingEntry* WorkingTs = nullptr;          // the style being tuned (owned by the window)

  // A text subtitle shows (its stream has a text track).
  bool TextSubtitleInUse() const;
  // Decides the subtitle half (shown for a text track of exactly one style of its own, beside
  // the library's fallback style) and fills it.
  void PrepareToShow();
  // Fills the subtitle controls from the working style.
  void RefreshSubtitleControls();
  // Writes the working style into the stream's style options and repaints a still picture.
  void ApplyWorkingStyle();
  void SetSubtitleMargin(int value);
  void SetSubtitleSize(int value);
  // Reset: contrast 1, brightness 0, gamma 1, saturation 1, in that order, each applied.
  void Reset();
  // Selects a colour in the colour box, adding it as a custom entry when it is not listed.
  void SelectColor(const QColor& color);

  QGroupBox* pnlPgSettings = nullptr;
  QFontComboBox* cbbFontName = nullptr;
  QComboBox* clrbxFontColor = nullptr;
  QSpinBox* edtFontSize = nullptr;
  QSpinBox* edtFontMargin = nullptr;
  QPushButton* btnMoreSttOptions = nullptr;
  QGroupBox* pnlMain = nullptr;
  TZelTrackBar* Contrast = nullptr;
  TZelTrackBar* Brightness = nullptr;
  TZelTrackBar* Saturation = nullptr;
  TZelTrackBar* Gamma = nullptr;
  QPushButton* btnReset = nullptr;

 private:
  void SliderChanged(TZelTrackBar* bar);
  void ColorChosen(int index);
  // The working style's size and margin applied from a box's text (def when not a number).
  void BoxEdited(QSpinBox* box, int def, void (TQuickSettingsPanel::*apply)(int));
  bool FValueChanging = false;  // the code writes a box: its change event does nothing
};

}  // namespace zel
