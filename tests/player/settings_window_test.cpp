// The settings window on a settings object and a private XDG tree: what reaches the settings
// and the associations by OK, Cancel and "Reset to ZEL defaults".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QSpinBox>

#include "foundation/rtl/string_list.h"
#include "media/cuda_gpus.h"
#include "player/windows/frm_settings.h"
#include "player/settings/qar_settings.h"
#include "qt_test_app.h"
#include "xdg_tree.h"

namespace zel {

namespace {

// The tests load a settings object into the window with Prepare, change controls found by their
// object names, and finish with OkClicked or reject. They then look at the same settings object,
// at the associations in the private tree, or at the dialog keys the fixture recorded. Prepare has
// to come before any edit, because it fills the controls from the settings and sets the starting
// point for IsSettingChanged. Settings and associations are tracked apart, so tests on one also
// check that the other stayed as it was.
constexpr const char* kKey = "\\Software\\ZEL\\SettingsWindowTest\\1.0";

// Turns the settings into one text, so a single comparison covers whatever GetConfAsStrings lists.
std::string Conf(const TqarSettings& s) {
  TStringList lines;
  s.GetConfAsStrings(lines);
  return lines.Text();
}

// Gives null when no item has the whole text, which ListsFollowTheFileTypeTable uses to prove
// absence. If several items share the text, the first one is returned.
QListWidgetItem* ItemOf(QListWidget* list, const QString& text) {
  const auto found = list->findItems(text, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

class SettingsWindow : public TXdgTree {
 protected:
  // The base tree is set up first and the application second, since Qt needs an application object
  // before any widget is constructed.
  void SetUp() override {
    TXdgTree::SetUp();
    TestApp();
    reset_cuda_decoding_available();
    Window = std::make_unique<TfrmSettings>();
    // The hook records the message key in place of showing a dialog, so nothing waits for a click
    // and the tests can count what the user would have seen.
    Window->ShowDialog = [this](const std::string& key) { Dialogs.push_back(key); };
  }
  template <class T>
  T* Control(const char* name) {
    // The search goes by type as well as name. A miss is reported with the control's name before
    // null is returned, so the log tells which control was meant even if the caller's dereference
    // then ends the run.
    T* c = Window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QListWidget* Video() { return Control<QListWidget>("cblVideo"); }
  QListWidget* Audio() { return Control<QListWidget>("cblAudio"); }

  // Declared before Window and therefore destroyed after it, so the object given to Prepare
  // outlives the window.
  TqarSettings Settings{kKey};
  std::unique_ptr<TfrmSettings> Window;
  std::vector<std::string> Dialogs;
  TKeptLog Log;
};

}  // namespace

// The code is matched exactly: "de" is found, while the unknown "xx" and the upper-case "DE" both
// fall back to "None".
TEST_F(SettingsWindow, LanguageListsSelectTheSettingsCode) {
  struct TCase {
    const char* code;
    const char* shown;
  } const cases[] = {{"de", "de"}, {"zh", "zh"}, {"aa", "aa"}, {"", "None"}, {"xx", "None"}, {"DE", "None"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.code);
    Settings.PreferedAudioLanguage = c.code;
    Settings.BackupSttLanguage = c.code;
    Window->Prepare(Settings);
    EXPECT_EQ(Control<QComboBox>("cbPrefferedAudioLanguage")->currentText().toStdString(), c.shown);
    EXPECT_EQ(Control<QComboBox>("cbBackupPgLanguage")->currentText().toStdString(), c.shown);
    // Showing "None" for a code the list lacks must not count as an edit by the user.
    EXPECT_FALSE(Window->IsSettingChanged());
  }
  // The item index is the picture index: "None" first, then the codes in their order.
  auto* list = Control<QComboBox>("cbPreferredPgLanguage");
  // 40 items are "None" plus 39 codes; "de" at index 7 has "None" and six codes before it.
  ASSERT_EQ(list->count(), 40);
  EXPECT_EQ(list->itemText(7).toStdString(), "de");
}

// Index 0 is "None", which is stored as an empty string and not as the shown word. The subtitle
// language was not edited and has to come through OK unchanged.
TEST_F(SettingsWindow, NoneWithOkStoresAnEmptyCode) {
  Settings.PreferedAudioLanguage = "de";
  Settings.PreferedSttLanguage = "fr";
  Window->Prepare(Settings);
  Control<QComboBox>("cbPrefferedAudioLanguage")->setCurrentIndex(0);
  EXPECT_TRUE(Window->IsSettingChanged());
  Window->OkClicked();
  EXPECT_EQ(Window->result(), QDialog::Accepted);
  EXPECT_EQ(Settings.PreferedAudioLanguage, "");
  EXPECT_EQ(Settings.PreferedSttLanguage, "fr");
}

TEST_F(SettingsWindow, ControlsReachTheSettingsOnlyByOk) {
  Settings.SeekStep = 7;
  Window->Prepare(Settings);
  EXPECT_EQ(Control<QSpinBox>("SeekStep")->value(), 7);
  Control<QSpinBox>("SeekStep")->setValue(25);
  Control<QComboBox>("EndAction")->setCurrentIndex(3);
  Window->reject();
  EXPECT_EQ(Settings.SeekStep, 7);
  // Loads the controls from the settings again, so the edits dropped by reject have to be repeated
  // before OK.
  Window->Prepare(Settings);
  Control<QSpinBox>("SeekStep")->setValue(25);
  Control<QComboBox>("EndAction")->setCurrentIndex(3);
  Window->OkClicked();
  EXPECT_EQ(Settings.SeekStep, 25);
  // Item 3 is stored as eaHibernate, so reordering the items of this box alone would store a
  // different action.
  EXPECT_EQ(Settings.EndAction, eaHibernate);
}

TEST_F(SettingsWindow, ResetFillsOnlyTheControls) {
  // These values differ from the defaults; a setting already at its default could not show that
  // Reset had missed it.
  Settings.SeekStep = 33;
  Settings.UiMode = uimClean;
  Settings.PreferedAudioLanguage = "fr";
  Settings.AllowAudioBoost = false;
  const std::string before = Conf(Settings);
  Window->Prepare(Settings);
  Window->ResetClicked();
  EXPECT_EQ(Control<QSpinBox>("SeekStep")->value(), 10);
  EXPECT_EQ(Control<QComboBox>("cbPrefferedAudioLanguage")->currentText(), "en");
  Window->reject();
  EXPECT_EQ(Conf(Settings), before);

  Window->Prepare(Settings);
  Window->ResetClicked();
  Window->OkClicked();
  const TqarSettings defaults(kKey);
  EXPECT_EQ(Conf(Settings), Conf(defaults));
}

// Ticking a type raises only the association flag, and OK then writes the association while the
// settings text stays the same.
TEST_F(SettingsWindow, AssociationBoxesAloneLeaveTheSettings) {
  Settings.SeekStep = 12;
  const std::string before = Conf(Settings);
  Window->Prepare(Settings);
  QListWidgetItem* mp3 = ItemOf(Audio(), "MP3 (Mpeg-1 Layer 3)");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(mp3->checkState(), Qt::Unchecked);
  mp3->setCheckState(Qt::Checked);
  EXPECT_TRUE(Window->IsAssoChanged());
  EXPECT_FALSE(Window->IsSettingChanged());
  Window->Pages()->setCurrentIndex(2);  // OK on the language page
  Window->OkClicked();
  EXPECT_EQ(Conf(Settings), before);
  EXPECT_EQ(DefaultOf("audio/mpeg"), TMimeAssociations::kDesktopId);
  EXPECT_TRUE(Dialogs.empty());
  // The next show ticks what is associated.
  Window->Prepare(Settings);
  EXPECT_EQ(ItemOf(Audio(), "MP3 (Mpeg-1 Layer 3)")->checkState(), Qt::Checked);
  ItemOf(Audio(), "MP3 (Mpeg-1 Layer 3)")->setCheckState(Qt::Unchecked);
  Window->OkClicked();
  EXPECT_FALSE(Window->Associations()->IsAssociated("audio/mpeg"));
}

TEST_F(SettingsWindow, ListsFollowTheFileTypeTable) {
  Window->Prepare(Settings);
  for (QListWidget* list : {Video(), Audio()})
    for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->item(i)->text().startsWith("ISO"));
  EXPECT_NE(ItemOf(Video(), "OGG (Ogg vorbis)"), nullptr);
  EXPECT_EQ(ItemOf(Audio(), "OGG (Ogg vorbis)"), nullptr);
  EXPECT_NE(ItemOf(Video(), "MKV (Matroska)"), nullptr);
  // Sorted by text.
  for (QListWidget* list : {Video(), Audio()})
    for (int i = 1; i < list->count(); ++i) EXPECT_LE(list->item(i - 1)->text(), list->item(i)->text());
}

// Extensions of one type are one association: ticking one ticks the others.
TEST_F(SettingsWindow, ItemsOfOneTypeTickTogether) {
  Window->Prepare(Settings);
  const auto& items = Window->AssociationItemList();
  const TAssocItem* first = nullptr;
  const TAssocItem* second = nullptr;
  // Looks for two video items that share a type in the list itself, so the test does not depend on
  // particular entries. Both loops stop as soon as second is set.
  for (size_t i = 0; i < items.size() && !second; ++i)
    for (size_t j = i + 1; j < items.size() && !second; ++j)
      if (items[i].MimeType == items[j].MimeType && items[i].Video && items[j].Video) {
        first = &items[i];
        second = &items[j];
      }
  ASSERT_NE(second, nullptr);
  SCOPED_TRACE(first->MimeType);
  QListWidgetItem* a = ItemOf(Video(), QString::fromStdString(first->Description));
  QListWidgetItem* b = ItemOf(Video(), QString::fromStdString(second->Description));
  ASSERT_TRUE(a && b);
  a->setCheckState(Qt::Checked);
  EXPECT_EQ(b->checkState(), Qt::Checked);
  // Goes the other way round, from the second item to the first, so the link is tested in both
  // directions and for both states.
  b->setCheckState(Qt::Unchecked);
  EXPECT_EQ(a->checkState(), Qt::Unchecked);
}

TEST_F(SettingsWindow, WithoutCudaTheBoxIsOff) {
  Settings.UseCudaDecoder = true;
  Window->Prepare(Settings);
  auto* box = Control<QCheckBox>("UseCudaDecoder");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  // Changes an unrelated setting so that OK has something to store; the disabled box is stored
  // along with it and turns the true set above into false.
  Control<QCheckBox>("StartFullScreen")->toggle();
  Window->OkClicked();
  EXPECT_FALSE(Settings.UseCudaDecoder);
}

// A failed install fails the batch once: one dialog, nothing associated.
TEST_F(SettingsWindow, AFailedInstallShowsOneDialog) {
  // A plain file where a folder is needed makes each write below it fail, even for root, whom
  // missing permissions would not stop.
  WriteText(Data + "/applications", "not a folder");
  Window->Prepare(Settings);
  for (QListWidget* list : {Video(), Audio()})
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Checked);
  Window->OkClicked();
  EXPECT_EQ(Window->result(), QDialog::Accepted);
  EXPECT_EQ(Dialogs, std::vector<std::string>{"rkAssocUkError"});
  EXPECT_FALSE(std::filesystem::exists(TMimeAssociations::MimeAppsListPath()));
  // The details go to the log: more than ten errors there stand against the single dialog.
  EXPECT_GT(Log.Texts(LK_ERROR).size(), 10u);
}

}  // namespace zel
