#include "player/main_window/player_localiser.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <algorithm>
#include <memory>

#include "foundation/iso639.h"
#include "foundation/localiser.h"
#include "platform/qt/qt_localisable_component.h"
#include "player/main_window/frm_main.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_settings.h"
#include "widgets/generic_dialog.h"

namespace zel {

namespace {

// Qt's own texts (the file dialogs, the standard buttons of the message boxes) in the language
// the player shows, from Qt's translations as the desktop's other Qt programs load them; English
// without a language file, or when Qt has no translation of that language.
void UseQtTranslations(const TLocale_file* file) {
  static QPointer<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (!file) return;
  const std::string code = Iso639EntryOfLocale(file->FLCID).Code2;
  if (code.empty() || code == "un") return;
  auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
  if (!translator->load(QLocale(QString::fromStdString(code)), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  installed = translator.release();
  QCoreApplication::installTranslator(installed);
}

}  // namespace

void PreparePlayerLocaliser(TLocaliser& localiser) {
  for (const char* path : {"frmMain", "frmMain.lblD3DInfo", "frmMain.lblDropInfo", "frmMain.cbbFontName",
                           "frmMain.lblPlayDuration", "frmSettings.LocaleListBox",
                           "frmSettings.cbPrefferedAudioLanguage", "frmSettings.cbPreferredPgLanguage",
                           "frmSettings.cbBackupAudioLanguage", "frmSettings.cbBackupPgLanguage"})
    localiser.prop_list().Fexcluded.Add(path);
  AddPlayerInCodeStrings(localiser);
  // The texts that windows set from code follow a change of language: each window hears of it
  // as Qt's language change and is painted again (texts made while painting follow then).
  localiser.OnLocaleFileChanged = [](TLocaliser&, TLocale_file* file) {
    UseQtTranslations(file);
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
