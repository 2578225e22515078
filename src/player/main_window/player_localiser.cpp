#include "player/main_window/player_localiser.h"

#include "foundation/localiser.h"
#include "platform/qt/qt_localisable_component.h"
#include "player/main_window/frm_main.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_settings.h"
#include "widgets/generic_dialog.h"

namespace zel {

void PreparePlayerLocaliser(TLocaliser& localiser) {
  for (const char* path : {"frmMain", "frmMain.lblD3DInfo", "frmMain.lblDropInfo", "frmMain.cbbFontName",
                           "frmMain.lblPlayDuration", "frmSettings.LocaleListBox",
                           "frmSettings.cbPrefferedAudioLanguage", "frmSettings.cbPreferredPgLanguage",
                           "frmSettings.cbBackupAudioLanguage", "frmSettings.cbBackupPgLanguage"})
    localiser.prop_list().Fexcluded.Add(path);
  AddPlayerInCodeStrings(localiser);
}

void StartPlayerLocaliser(TLocaliser& localiser, TfrmMain& main, const std::vector<std::string>& arguments) {
  PreparePlayerLocaliser(localiser);
  localiser.Freg_key = main.Settings().FullRegistryPath();
  TfrmSettings settings(&main);
  localiser.Forms = {main.LocalisableForm(), GenericDialog().LocalisableForm(), LocalisableForm(&settings)};
  localiser.Initialise(arguments);
  localiser.Forms.pop_back();
}

}  // namespace zel
