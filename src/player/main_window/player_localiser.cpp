#include "player/main_window/player_localiser.h"

#include <QApplication>
#include <QEvent>
#include <algorithm>

#include "foundation/localiser.h"
#include "platform/qt/qt_localisable_component.h"
#include "player/main_window/frm_main.h"
#include "player/windows/frm_settings.h"
#include "player/settings/qar_settings.h"
#include "widgets/generic_dialog.h"

namespace zel {

void PreparePlayerLocaliser(TLocaliser& localiser) {
  for (const char* path : {"frmMain", "frmMain.lblD3DInfo", "frmMain.lblDropInfo", "frmMain.cbbFontName",
                           "frmMain.lblPlayDuration", "frmSettings.LocaleListBox",
                           "frmSettings.cbPrefferedAudioLanguage", "frmSettings.cbPreferredPgLanguage",
                           "frmSettings.cbBackupAudioLanguage", "frmSettings.cbBackupPgLanguage"})
    localiser.prop_list().Fexcluded.Add(path);
  AddPlayerInCodeStrings(localiser);
  // The texts that windows set from code follow a change of language: each window hears of it
  // as Qt's language change and is painted again (texts made while painting follow then).
  localiser.OnLocaleFileChanged = [](TLocaliser&, TLocale_file*) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      QEvent change(QEvent::LanguageChange);
      QCoreApplication::sendEvent(w, &change);
      w->update();
    }
  };
}

void StartPlayerLocaliser(TLocaliser& localiser, TfrmMain& main, const std::vector<std::string>& arguments) {
  PreparePlayerLocaliser(localiser);
  localiser.Freg_key = main.Settings().FullRegistryPath();
  localiser.Forms = {main.LocalisableForm(), GenericDialog().LocalisableForm()};
  const bool writesReference = std::find_if(arguments.begin(), arguments.end(), [](const std::string& a) {
                                 return a == "/co" || a == "-co";
                               }) != arguments.end();
  if (!writesReference) {
    localiser.Initialise(arguments);
    return;
  }
  TfrmSettings settings(&main);
  localiser.Forms.push_back(LocalisableForm(&settings));
  localiser.Initialise(arguments);
  localiser.Forms.pop_back();
}

}  // namespace zel
