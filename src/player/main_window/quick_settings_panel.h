#pragma once
// The quick settings panel of the main window: it slides up at the bottom right of the video
// and holds the picture group ("Image": contrast, brightness, saturation, gamma, reset) and,
// for a text subtitle with a single style, the quick subtitle style ("Subtitles": font name,
// colour, size, margin and "More ..." for the full style editor). Every change applies at
// once: the sliders to the image chain's equaliser, the subtitle controls to the working style
// written into the stream's style options; a paused picture is repainted. The window's
// controls routines do the applying; the panel holds the controls and their events.
//
// The sliders are named after the settings they show, so the settings' copy into and out of
// the window's controls finds them. Threads: the user-interface thread.

#include <QFrame>
#include <functional>

#include "media/media_model.h"

class QFontComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zel {

class TColorSelector;
class TTypeSettingEntry;
class TZelTrackBar;

class TQuickSettingsPanel : public QFrame {
 public:
  static constexpr int kDefaultMargin = 62;  // a margin box that holds no number
  static constexpr int kDefaultSize = 36;    // a size box that holds no number
  enum EImageSlider { isBrightness, isContrast, isGamma, isSaturation };

  explicit TQuickSettingsPanel(QWidget* parent);

  // Where the changes go; set by the owner before use.
  std::function<void(EImageSlider slider, double value)> ImageChange;
  std::function<IMultimediaStreamPtr()> PgStream;  // the subtitle stream that shows, or null
  const TTypeSettingEntry* WorkingTs = nullptr;    // the style being tuned (owned by the window)
  std::function<void(const TTypeSettingEntry& style)> SetWorkingTs;  // into the stream too
  std::function<void()> RefreshSubtitleControls;  // the subtitle controls from the working style
  std::function<bool()> ValueChanging;            // the owner writes the subtitle controls
  std::function<void(QLineEdit* box, bool size, int delta)> Step;  // the step buttons
  std::function<void()> RepaintIfPaused;                           // shows a change on a still picture

  // A text subtitle shows (its stream has a text track).
  bool TextSubtitleInUse() const;
  // Decides the subtitle half (shown for a text track with exactly one style of its own) and
  // fills it.
  void PrepareToShow();
  void SetSubtitleMargin(int value);
  void SetSubtitleSize(int value);
  // Reset: contrast 1, brightness 0, gamma 1, saturation 1, in that order, each applied.
  void Reset();

  QGroupBox* pnlPgSettings = nullptr;
  QFontComboBox* cbbFontName = nullptr;
  TColorSelector* clrbxFontColor = nullptr;
  QLineEdit* edtFontSize = nullptr;
  QLineEdit* edtFontMargin = nullptr;
  QPushButton* btnMoreSttOptions = nullptr;
  QGroupBox* pnlMain = nullptr;
  TZelTrackBar* Contrast = nullptr;
  TZelTrackBar* Brightness = nullptr;
  TZelTrackBar* Saturation = nullptr;
  TZelTrackBar* Gamma = nullptr;
  QPushButton* btnReset = nullptr;

 private:
  // The working style changed by change, handed on and shown.
  void ChangeStyle(const std::function<void(TTypeSettingEntry&)>& change);
  // A box's text as a number (def when it holds none) applied.
  void BoxEdited(QLineEdit* box, int def, void (TQuickSettingsPanel::*apply)(int));
  bool Writing() const;
  bool FValueChanging = false;  // the panel writes a box: its change event does nothing
};

}  // namespace zel
