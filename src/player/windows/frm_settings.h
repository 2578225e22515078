#pragma once
// The settings window: four pages ("Settings", "File associations", "Language", "Advanced")
// over one row of "Reset to ZEL defaults", "Cancel" and "OK". It edits the main window's
// settings object: the controls carry the names of the settings they edit, so the object's
// PutToComp and GetFromComp copy them. Settings reach the object only when the window closes
// with OK after a change; "Reset to ZEL defaults" fills the controls with the defaults, which
// OK then keeps and Cancel drops. Association changes are applied by OK on any page.
//
// Threads: the user-interface thread; the window is modal.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/desktop/mime_associations.h"

class QComboBox;
class QListWidget;
class QTabWidget;

namespace zel {

class TLocaleListBox;
class TLocaliser;
class TqarSettings;

class TfrmSettings : public QDialog {
 public:
  explicit TfrmSettings(QWidget* parent = nullptr);
  ~TfrmSettings() override;

  // The two-letter codes of the language lists, after "None", in the lists' order.
  static const std::vector<std::string>& LanguageCodes();

  void SetLocaliser(TLocaliser* localiser);
  // "Subtitles properties": opens the subtitle style editor on the settings' styles.
  std::function<void(TqarSettings&)> OnEditSubtitleStyles;
  // Shows a dialog of the dialog manager by its key ("rkAssocUkError").
  std::function<void(const std::string& key)> ShowDialog;
  // Runs the window modally on settings, from the first page; returns the dialog's result.
  int Execute(TqarSettings& settings);

  // What Execute does before the window is shown, and the OK button (tests drive these).
  void Prepare(TqarSettings& settings);
  // Its size within the available area of the main window's screen, less the frame, and its
  // place over the main window with the frame on that area.
  void FitToScreen();
  void OkClicked();
  void ResetClicked();
  void done(int result) override;

 protected:
  // A change of language: the texts this window sets from code follow it (the named captions
  // follow through the localiser).
  void changeEvent(QEvent* event) override;

 public:
  bool IsSettingChanged() const { return FIsSettingChanged; }
  void SetIsSettingChanged(bool value) { FIsSettingChanged = value; }
  bool IsAssoChanged() const { return FIsAssoChanged; }
  TMimeAssociations* Associations() const { return FAssociations.get(); }
  const std::vector<TAssocItem>& AssociationItemList() const { return FItems; }
  QTabWidget* Pages() const { return FPages; }

 private:
  QWidget* BuildSettingsPage();
  QWidget* BuildAssociationsPage();
  QWidget* BuildLanguagePage();
  QWidget* BuildAdvancedPage();
  void WatchSettingControls();
  void ApplyCudaRule();
  void FillAssociationLists();
  void ApplyAssociations();
  void ItemTicked(QListWidget* list, int row);
  void PutLanguages(const TqarSettings& from);
  void GetLanguages(TqarSettings& to) const;
  void TranslateCodeTexts();
  int AssociationListWidth() const;

  TqarSettings* FSettings = nullptr;  // the main window's; borrowed, taken at every show
  bool FIsSettingChanged = false;
  bool FIsAssoChanged = false;
  bool FTicking = false;  // guards the ticking of items of one type together
  QTabWidget* FPages = nullptr;
  QListWidget* FcblVideo = nullptr;
  QListWidget* FcblAudio = nullptr;
  TLocaleListBox* FLocaleListBox = nullptr;
  QComboBox* FLanguageLists[4] = {};
  std::unique_ptr<TMimeAssociations> FAssociations;
  std::vector<TAssocItem> FItems;  // the items both lists show, in table order
};

// The entry of the main window's settings action: the window on settings from its first
// page. The caller applies and saves the settings afterwards, whatever the result.
// setup: called with the window before it shows (the main window connects the style editor).
int ShowSettings(QWidget* parent, TqarSettings& settings, TLocaliser* localiser = nullptr,
                 std::function<void(const std::string& key)> showDialog = {},
                 const std::function<void(TfrmSettings&)>& setup = {});

}  // namespace zel
