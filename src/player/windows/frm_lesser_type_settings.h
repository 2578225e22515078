#pragma once
// The text style editor: edits the player's text styles (font, size, style flags, code page,
// the four colours with their opacities, margins, outline, shadow, opaque box, alignment,
// spacing, wrapping and angle), adds, deletes, resets and marks default styles.
// - Full mode (ExecuteFull, from the settings window): modal and resizable, with a preview
//   that renders a sample text in the working style over a picture or colour background.
// - Restrained mode (ExecuteRestrained, from the quick settings): modeless, the settings panel
//   alone; every change goes out through OnUpdateTypeSettings, and closing through
//   OnCloseTypeSettings, so the caller applies them to the subtitle stream that plays.
// One window is created once (SharedStyleEditor) and reused. User-interface thread.

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "player/windows/bg_state_saver.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_dialog_manager.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDial;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class QWidget;

namespace zel {

class IMultimediaStream;
class TColorSelector;
class TfrmSettings;

enum ELtsDisplayMode { ldmLesser, ldmFull };

inline constexpr const char* rkNoFontLoad = "rkNoFontLoad";
inline constexpr const char* rkSaveStyle = "rkSaveStyle";
// The two bodies of the editor's dialog manager.
void DeclareStyleEditorDialogs(TZELDialogManager& manager);

// The preview frame inside an area: the largest 16:9 (or 4:3) frame that fits, rounded to
// the nearest integer (halves to even), odd sides made even. An empty area gives an empty
// frame.
QSize PreviewFrameSize(QSize area, bool wideScreen);
// Tints everything outside the safe area (a tenth in from each side) and draws white lines
// on its edges.
void DrawSafeArea(QImage& frame);
// The preview picture: the background (picture stretched, or colour), the sample text in the
// style as libass renders it (UTF-8), then the safe area when asked. Null for an empty frame.
QImage RenderStylePreview(TTypeSettingEntry& style, const std::string& utf8Text, const TBgState_saver& bg,
                          QSize frame);

// An angle brought into 0..359.
int NormalizeAngle(int degrees);
// The opacity in percent an alpha shows as (alpha * 100 / 255, halves to even).
int OpacityPercentShown(uint8_t alpha);
// The name proposed for a new style: the working name when it is not listed, else the first
// free "User defined style n°N".
std::string ProposeStyleName(const TTypeSettingList& list, const std::string& workingName);
// name, or name + "(n)" for the first n = 1, 2... that is not listed.
std::string FreeStyleName(const TTypeSettingList& list, const std::string& name);

// Whether a style may be deleted, and why not.
enum EStyleDeleteState { sdsDeletable, sdsDefault, sdsLastStyle, sdsNotListed };
EStyleDeleteState StyleDeleteState(const TTypeSettingList& list, const std::string& name);
QString StyleDeleteHint(EStyleDeleteState state);

using TOnUpdateTypeSettings = std::function<void(
    QObject* Sender, bool AcceptChange, TTypeSettingEntry& TypeSettings, IMultimediaStream* PgStream)>;
using TOnCloseTypeSettings =
    std::function<void(QObject* Sender, bool AcceptChange, TTypeSettingEntry& TypeSettings,
                       TTypeSettingList& TypeSettingsList, IMultimediaStream* PgStream)>;

class TFrm_LesserTypeSettings : public QDialog {
 public:
  // previewStatePath: where the preview state is read now and written at destruction.
  explicit TFrm_LesserTypeSettings(QWidget* mainWindow = nullptr,
                                   std::string previewStatePath = PreviewStateFilePath());
  ~TFrm_LesserTypeSettings() override;

  // Modal full editor on aTsList; true when OK was pressed (then aTsList, aTsName and
  // SampleText take the edits; otherwise aTsList is left as it was).
  bool ExecuteFull(TTypeSettingList& aTsList, std::string& aTsName, std::string& SampleText,
                   const std::string& aTxtFile = {}, const TBgState_saver* Bkg = nullptr);
  // Modeless restrained editor beside the main window; returns at once.
  bool ExecuteRestrained(const TTypeSettingEntry& aTypeset, const TTypeSettingList& aTsList,
                         IMultimediaStream* aMmStream, QPoint Pos, TOnCloseTypeSettings DoCloseTypeSettings,
                         TOnUpdateTypeSettings DoUpdateTypeSettings);

  bool Displayed() const { return FDisplayed; }
  TTypeSettingEntry& WorkingTs() { return *FWorkingTs; }
  void SetWorkingTs(const TTypeSettingEntry& value);
  const TTypeSettingList& SettingsTsList() const { return *FSettingsTsList; }
  TBgState_saver& BackgroundData() { return FBackgroundData; }
  TZELDialogManager& vdmLTS() { return FvdmLTS; }

  // The size box as a number, 24 when it is not one.
  int font_size() const;
  void Setfont_size(int value);
  // The first selected square from bottom left to top right; BOTTOM_RIGHT when none.
  EAlignment TextAlign() const;
  void SetTextAlign(EAlignment value);

  // Actions of the style list (the buttons call them).
  void AddStyle();
  void ResetToDefaultStyle();
  void SetAsDefault();
  void DeleteStyle();
  void SelectStyle(const std::string& name);
  bool DeleteEnabled() const;
  QString DeleteHint() const;

  // Controls the tests drive, by role.
  QComboBox* StyleNames() const { return cb_style_name; }
  QComboBox* FontNames() const { return cb_font_name; }
  QComboBox* FontSizes() const { return cb_font_size; }
  QComboBox* CodePages() const { return SubMnu_CodePage; }
  QSpinBox* TextOpacity() const { return FOpacity[0]; }
  TColorSelector* TextColor() const { return FColor[0]; }
  QSpinBox* AngleSpin() const { return FAngleSpin; }
  QDial* AnglePicker() const { return FAnglePicker; }
  QAbstractButton* AlignSquare(EAlignment a) const { return FAlign[a]; }
  QLabel* PreviewImage() const { return FPreview; }
  QPlainTextEdit* SampleTextEdit() const { return ed_subtitle; }
  QCheckBox* WideScreenBox() const { return cb_widescreen; }
  QCheckBox* SafeAreaBox() const { return CkSafeView; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QWidget* SettingsPanel() const { return FSettingsPanel; }
  QWidget* PreviewPanel() const { return FPreviewPanel; }
  // The last preview drawn (the frame, without the grey around it).
  const QImage& PreviewFrame() const { return FPreviewFrame; }
  void RedrawPreview();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void done(int result) override;
  // A change of language: the window's texts follow it.
  void changeEvent(QEvent* e) override;

 private:
  // Sets a text of the window in the language in use, now and at each change of language.
  void CodeText(std::function<void()> set);
  QWidget* BuildSettingsPanel();
  QWidget* BuildPreviewPanel();
  void FillFontNames();
  void FillStyleNames();
  void ShowStyle(TTypeSettingEntry* style);
  void ApplyControls();
  void EnableStyleControls(bool on);
  void SaveWorkingStyle();
  void UpdateActions();
  void AngleSpinChanged(int value);
  void AnglePickerChanged(int value);
  void AlignClicked(int index);
  void BrowseFont();
  void ChooseBackgroundPicture();
  void ShowBackgroundColor();

  QWidget* FMainWindow;
  std::string FPreviewStatePath;
  TZELDialogManager FvdmLTS;
  std::unique_ptr<TTypeSettingEntry> FWorkingTs;
  std::unique_ptr<TTypeSettingList> FSettingsTsList;
  std::unique_ptr<TTypeSettingList> FInTypeSettingsLists;
  std::unique_ptr<TTypeSettingEntry> FInTypeSettings;
  std::unique_ptr<TTypeSettingEntry> FLiberoTypeSettings;  // the free style, not (yet) listed
  IMultimediaStream* FmmfStream = nullptr;                 // not owned
  TOnUpdateTypeSettings FOnUpdateTypeSettings;
  TOnCloseTypeSettings FOnCloseTypeSettings;
  ELtsDisplayMode FDisplayMode = ldmFull;
  bool FDisplayed = false, FAcceptChanges = false, FUpdating = false, FAngleChanging = false, FBusy = false;
  QPoint FPosition;
  TBgState_saver FBackgroundData;
  QImage FPreviewFrame;

  QWidget* FSettingsPanel = nullptr;
  QWidget* FPreviewPanel = nullptr;
  QWidget* FStyleControls = nullptr;
  QComboBox* cb_style_name = nullptr;
  QToolButton* FActAdd = nullptr;
  QToolButton* FActReset = nullptr;
  QToolButton* FActDefault = nullptr;
  QToolButton* FActDelete = nullptr;
  QComboBox* cb_font_name = nullptr;
  QComboBox* cb_font_size = nullptr;
  QComboBox* SubMnu_CodePage = nullptr;
  QToolButton* FStyleFlag[4] = {};  // bold, italic, underline, strike-out
  TColorSelector* FColor[4] = {};   // text, outline, shadow, background
  QSpinBox* FOpacity[4] = {};
  QSpinBox* FMargin[3] = {};  // left, right, top/bottom
  QSpinBox* FOutlineSize = nullptr;
  QSpinBox* FShadowOffset = nullptr;
  QCheckBox* ck_opaque_box = nullptr;
  QSpinBox* FCharSpacing = nullptr;
  QComboBox* cbbWordWrapping = nullptr;
  QDial* FAnglePicker = nullptr;
  QSpinBox* FAngleSpin = nullptr;
  QAbstractButton* FAlign[9] = {};  // by EAlignment
  QLabel* FPreview = nullptr;
  QPlainTextEdit* ed_subtitle = nullptr;
  TColorSelector* bt_clear = nullptr;
  QCheckBox* cb_widescreen = nullptr;
  QCheckBox* CkSafeView = nullptr;
  QTimer* FSampleTimer = nullptr;
  std::vector<std::function<void()>> FCodeTexts;  // see CodeText
  QPushButton* FOk = nullptr;
  QPushButton* FCancel = nullptr;
};

// The one editor of the program, created on first use with the main window as parent and
// reused; the main window names itself its owner at start-up (the editor, a large window, is
// only built when first asked for) and asks it for "More ..." of the quick settings.
TFrm_LesserTypeSettings& SharedStyleEditor(QWidget* mainWindow = nullptr);
// The parent of the editor SharedStyleEditor makes when its caller names none; borrowed (a
// window gone leaves no owner).
void SetStyleEditorOwner(QWidget* mainWindow);
// Makes "Subtitles properties" of the settings window open the full editor on the settings'
// subtitle styles (while the editor is not on screen).
void ConnectStyleEditor(TfrmSettings& settingsWindow, TFrm_LesserTypeSettings& editor);

}  // namespace zel
