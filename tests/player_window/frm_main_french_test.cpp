// The main window in French, chosen in the settings window as a user chooses it: every text it
// shows (its controls, tool tips, menus, the playlist's header and rows, the info label after
// an add) and every text of the settings window opened from its menu is French wherever the
// French file translates the English text; and no text with words shows as it showed in
// English, which catches a text that never went through the localiser.
// The words the code puts around names and values (the hint of a playlist's item, the messages
// of a list's load) are French too.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "build_info.h"
#include "engine/base_zel_preview_window.h"
#include "foundation/localiser.h"
#include "foundation/stored_string.h"
#include "player/main_window/player_localiser.h"
#include "player/playlist/playlist_tree_view.h"
#include "player/playlist/qar_playlist_file.h"
#include "player/tags/id3v2_tag.h"
#include "player/windows/frm_settings.h"
#include "player/windows/locale_list_box.h"
#include "player_window.h"
#include "widgets/zel_panel.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

fs::path LangFolder() {
  return fs::path(ZEL_SOURCE_DIR) / "share/zel-media-player/Lang";
}

struct TLanguageTexts {
  // The English texts of the shipped reference that the language file translates into another
  // text, less those that are also some text's translation (they may show in either language).
  std::set<QString> EnglishAway;
  // Every translation of the file, those equal to their English text too.
  std::set<QString> Translations;
};

TLanguageTexts LanguageTexts(const char* file) {
  TLanguageTexts texts;
  TLocaliser reference;  // not the process's: the window's localiser is made first
  EXPECT_TRUE(reference.load_original((LangFolder() / "Qar_original.ini").string()));
  TLocale_file language(&reference);
  EXPECT_TRUE(language.Load((LangFolder() / file).string()));
  EXPECT_TRUE(reference.apply_translation_file(language));
  auto add = [&](const TStored_string& s) {
    if (s.locale().empty()) return;
    texts.Translations.insert(QString::fromStdString(s.locale()));
    if (s.locale() != s.Getoriginal()) texts.EnglishAway.insert(QString::fromStdString(s.Getoriginal()));
  };
  for (int i = 0; i < reference.in_code().Count(); ++i) add(*reference.in_code().Item(i));
  for (int i = 0; i < reference.in_comps().Count(); ++i) add(*reference.in_comps().Item(i));
  for (const QString& t : texts.Translations) texts.EnglishAway.erase(t);
  return texts;
}

struct TShownText {
  QString Where;
  QString Text;
};

// Every text of a window: its title, the captions, titles, tabs, tool tips and lines of its
// controls, the entries of its menus and actions, and the headers of its trees.
std::vector<TShownText> ShownTexts(const QWidget& w) {
  std::vector<TShownText> texts{{w.objectName() + ".windowTitle", w.windowTitle()}};
  auto add = [&](const QObject* o, const char* what, const QString& text) {
    if (!text.isEmpty()) texts.push_back({o->objectName() + '.' + what, text});
  };
  for (const QWidget* c : w.findChildren<QWidget*>()) {
    // A hidden window of its own (the wait window) sets its texts when it shows.
    if (c->window() != &w && !c->window()->isVisible()) continue;
    add(c, "toolTip", c->toolTip());
    if (auto* l = qobject_cast<const QLabel*>(c)) add(c, "text", l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) add(c, "text", b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(c)) add(c, "title", g->title());
    if (auto* m = qobject_cast<const QMenu*>(c)) add(c, "title", m->title());
    if (auto* t = qobject_cast<const QTabWidget*>(c))
      for (int i = 0; i < t->count(); ++i) add(c, "tab", t->tabText(i));
    if (auto* b = qobject_cast<const QComboBox*>(c))
      for (int i = 0; i < b->count(); ++i) add(c, "item", b->itemText(i));
    // The language list names each language in its own tongue, English among them.
    if (auto* l = qobject_cast<const QListWidget*>(c); l && !dynamic_cast<const TLocaleListBox*>(c))
      for (int i = 0; i < l->count(); ++i) add(c, "item", l->item(i)->text());
    if (auto* v = qobject_cast<const QTreeView*>(c); v && v->model()) {
      const QAbstractItemModel& m = *v->model();
      for (int i = 0; i < m.columnCount(); ++i) {
        add(c, "header", m.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
        for (int row = 0; row < m.rowCount(); ++row) {
          add(c, "cell", m.index(row, i).data(Qt::DisplayRole).toString());
          add(c, "cellToolTip", m.index(row, i).data(Qt::ToolTipRole).toString());
        }
      }
    }
    for (const QAction* a : c->actions()) {
      add(a, "text", a->text());
      add(a, "toolTip", a->toolTip() == QString(a->text()).remove('&') ? QString() : a->toolTip());
    }
  }
  for (const QAction* a : w.findChildren<QAction*>()) {
    add(a, "text", a->text());
    add(a, "toolTip", a->toolTip() == QString(a->text()).remove('&') ? QString() : a->toolTip());
  }
  return texts;
}

// Runs answer on the settings window once it shows over the main window.
struct TSettingsAnswer {
  QTimer poll;
  bool seen = false;
  explicit TSettingsAnswer(std::function<void(TfrmSettings&)> answer) {
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this, answer] {
      auto* w = dynamic_cast<TfrmSettings*>(QApplication::activeModalWidget());
      if (!w || !w->isVisible()) return;
      poll.stop();
      seen = true;
      answer(*w);
    });
    poll.start();
  }
};

// What the English walk showed, to tell a text that never went through the localiser: names
// (paths, file and folder names, the program's name) and numbers are no words to translate.
struct TEnglishShown {
  std::set<QString> Texts;
  std::vector<QString> Names;  // longest first, so that a path goes before its file's name

  void Add(const std::vector<TShownText>& shown) {
    for (const TShownText& t : shown) Texts.insert(t.Text);
  }
  std::set<QString> Codes;  // whole texts that are names (language codes, font families)

  bool HasWords(QString text) const {
    if (Codes.count(text)) return false;
    // A stream's description as its file and decoder give it ("#0 - mpeg4 video, 64x48, ...").
    if (text.contains(QRegularExpression(QStringLiteral("^#[0-9]+ - ")))) return false;
    for (const QString& n : Names) text.remove(n);
    // Durations ("0h01m05s") and counts.
    text.remove(QRegularExpression(QStringLiteral("[0-9]+[hms]?")));
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
  }
};

// The texts shown in French that are still English: those the French file translates into
// something else, and those with words that show exactly as they showed in English and are no
// French text of the file (they never went through the localiser).
int EnglishLeft(const TLanguageTexts& french, const TEnglishShown& english,
                const std::vector<TShownText>& shown) {
  int left = 0;
  for (const TShownText& t : shown) {
    const bool translatedAway = french.EnglishAway.count(t.Text) > 0;
    const bool notLocalised =
        english.Texts.count(t.Text) && !french.Translations.count(t.Text) && english.HasWords(t.Text);
    if (!translatedAway && !notLocalised) continue;
    ++left;
    ADD_FAILURE() << "English left: " << t.Where.toStdString() << " \"" << t.Text.toStdString() << '"'
                  << (translatedAway ? "" : " (as shown in English)");
  }
  return left;
}

class FrmMainFrench : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareRealPlaying();
    FreshStore();
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  }
};

TEST_F(FrmMainFrench, NoEnglishTextIsLeftInTheWindowItsMenusTreeAndSettings) {
  const fs::path folder = RunFolder("french");
  fs::create_directories(folder);
  const fs::path broken = folder / "broken.mkv";
  std::ofstream(broken) << "not a film at all";
  const std::string film = PlayerClips().Path("long.mkv");
  const std::vector<std::string> added{PlayerClips().Path("a.mkv"), PlayerClips().Path("b.mkv")};

  TLocaliser localiser;  // the process's, as main makes it before the window
  TPlayerWindow w;
  w->Localiser = &localiser;
  StartPlayerLocaliser(localiser, *w.w, {});
  const TLanguageTexts french = LanguageTexts("Qar_France.ini");
  // The reference and the French file were read: the header's texts are among those translated.
  ASSERT_EQ(french.EnglishAway.count(QStringLiteral("Feature")), 1u);
  ASSERT_EQ(french.EnglishAway.count(QStringLiteral("Length")), 1u);

  // A broken item, then a film that plays on while files are added: the info label tells of
  // the add, the tree shows the broken item's length.
  w.Play({broken.string(), film});
  ASSERT_TRUE(WaitFor([&] { return w.Item(0).Corrupted && w->PlayerStatus() == psPlaying; }));
  auto addFiles = [&] {
    EXPECT_TRUE(w->LoadPlaylist(added));
    EXPECT_FALSE(w->lblD3DInfo()->text().isEmpty());
    return ShownTexts(*w.w);
  };
  TEnglishShown english;
  english.Names = {QString::fromStdString(fs::path(film).parent_path().string()),
                   QString::fromStdString(folder.string()), QStringLiteral("Zel Media Player")};
  for (const std::string& f : {broken.string(), film, added[0], added[1]}) {
    english.Names.push_back(QString::fromStdString(f));
    english.Names.push_back(QString::fromStdString(fs::path(f).filename().string()));
    english.Names.push_back(QString::fromStdString(fs::path(f).stem().string()));
  }
  for (const std::string& code : TfrmSettings::LanguageCodes())
    english.Codes.insert(QString::fromStdString(code));
  for (const QString& family : QFontDatabase::families()) english.Codes.insert(family);
  std::sort(english.Names.begin(), english.Names.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  const std::vector<TShownText> shownInEnglish = addFiles();
  english.Add(shownInEnglish);
  english.Add(ShownTexts(*w->mainPopUpMenu()));
  english.Add(ShownTexts(*w->TreePopupMenu()));
  // The walk sees what it must: in English the window shows texts of the reference, the add's
  // words and the broken item's length.
  int englishShown = 0;
  for (const TShownText& t : shownInEnglish) englishShown += int(french.EnglishAway.count(t.Text));
  EXPECT_GT(englishShown, 40);
  int notNames = 0;
  for (const TShownText& t : shownInEnglish) notNames += english.HasWords(t.Text);
  EXPECT_GT(notNames, englishShown);
  EXPECT_TRUE(english.HasWords(w->lblD3DInfo()->text())) << w->lblD3DInfo()->text().toStdString();
  EXPECT_FALSE(english.HasWords(w->windowTitle())) << w->windowTitle().toStdString();

  // French is chosen in the settings window, and the open window follows at once.
  std::vector<TShownText> settingsShown;
  TSettingsAnswer choose([&](TfrmSettings& s) {
    english.Add(ShownTexts(s));
    auto* list = s.findChild<TLocaleListBox*>(QStringLiteral("LocaleListBox"));
    ASSERT_NE(list, nullptr);
    const auto frenchItem = list->findItems(QStringLiteral("Français (France)"), Qt::MatchExactly);
    ASSERT_EQ(frenchItem.size(), 1);
    emit list->itemClicked(frenchItem[0]);
    settingsShown = ShownTexts(s);
    s.OkClicked();
  });
  w.w->findChild<QAction*>(QStringLiteral("mnSettings"), Qt::FindDirectChildrenOnly)->trigger();
  ASSERT_TRUE(choose.seen);
  ASSERT_FALSE(settingsShown.empty());
  EXPECT_EQ(EnglishLeft(french, english, settingsShown), 0) << "in the settings window as French is chosen";

  // The main window, its menus (built when it shows) and the playlist's header and rows, the
  // info label after the same add.
  ASSERT_EQ(w->vtV2SorterResult()->model()->headerData(0, Qt::Horizontal).toString(),
            QStringLiteral("Contenu"));
  ASSERT_EQ(w->vtV2SorterResult()->model()->headerData(1, Qt::Horizontal).toString(),
            QStringLiteral("Durée"));
  EXPECT_EQ(EnglishLeft(french, english, addFiles()), 0) << "in the main window";
  EXPECT_EQ(EnglishLeft(french, english, ShownTexts(*w->mainPopUpMenu())), 0) << "in the main menu";
  EXPECT_EQ(EnglishLeft(french, english, ShownTexts(*w->TreePopupMenu())), 0) << "in the playlist's menu";

  // The settings window opened next is French from the start.
  settingsShown.clear();
  TSettingsAnswer reopen([&](TfrmSettings& s) {
    settingsShown = ShownTexts(s);
    s.reject();
  });
  w.w->findChild<QAction*>(QStringLiteral("mnSettings"), Qt::FindDirectChildrenOnly)->trigger();
  ASSERT_TRUE(reopen.seen);
  EXPECT_EQ(EnglishLeft(french, english, settingsShown), 0) << "in the settings window opened again";
  localiser.Select(static_cast<TLocale_file*>(nullptr));
  w->Localiser = nullptr;
}

// Qt's own dialogs speak the player's language: the labels of the file dialog and the standard
// buttons of a message box, as the user sees them, follow the language chosen, and come back to
// English with it.
TEST_F(FrmMainFrench, QtsOwnDialogsFollowThePlayersLanguage) {
  TLocaliser localiser;  // the process's, as main makes it before the window
  TPlayerWindow w;
  w->Localiser = &localiser;
  StartPlayerLocaliser(localiser, *w.w, {});
  const struct {
    const char* file;  // nullptr: English
    QString lookIn, fileName, no, cancel;
  } languages[] = {
      {"Qar_France.ini", "Voir dans :", "&Nom de fichier :", "&Non", "Annuler"},
      {"Qar_Germany.ini", "Suchen in:", "Datei&name:", "&Nein", "Abbrechen"},
      {nullptr, "Look in:", "File &name:", "&No", "Cancel"},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.file ? l.file : "English");
    if (l.file)
      ASSERT_TRUE(localiser.Select(std::string(l.file)));
    else
      localiser.Select(static_cast<TLocale_file*>(nullptr));
    QFileDialog files(w.w.get());
    files.setOption(QFileDialog::DontUseNativeDialog);
    const auto* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    const auto* fileName = files.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(lookIn, nullptr);
    ASSERT_NE(fileName, nullptr);
    EXPECT_EQ(lookIn->text().toStdString(), l.lookIn.toStdString());
    EXPECT_EQ(fileName->text().toStdString(), l.fileName.toStdString());
    QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                    QMessageBox::No | QMessageBox::Cancel, w.w.get());
    EXPECT_EQ(box.button(QMessageBox::No)->text().toStdString(), l.no.toStdString());
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), l.cancel.toStdString());
  }
  w->Localiser = nullptr;
}

// The point in the middle of row's first cell.
QPoint RowPoint(QTreeView& tree, int row) {
  return tree.visualRect(tree.model()->index(row, 0)).center();
}

// The playlist's hint as the mouse over row shows it.
QString HintOver(TfrmMain& w, int row) {
  QTreeView& tree = *w.vtV2SorterResult();
  const QPoint p = RowPoint(tree, row);
  QMouseEvent move(QEvent::MouseMove, p, tree.viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &move);
  return static_cast<TPlaylistTreeView&>(tree).Hint();
}

// In French, the words the window puts around names and values are French too: the hint of a
// playlist's item names its tags' fields (ID3v2 frames or an ID3v1 block), its file and its
// playing error; a list opened through the menu that is refused, or that names a file that is
// gone, is told in the info bar, the gone file past the list's first title starting.
TEST_F(FrmMainFrench, TheHintAndTheMessagesOfAListLoadAreFrench) {
  RegisterId3TagClasses();  // as the start-up sequence does
  const fs::path folder = RunFolder("french lists");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string broken = (folder / "broken.mkv").string();
  std::ofstream(broken) << "not a film at all";
  const std::string v2 = (folder / "v2.mp3").string(), v1 = (folder / "v1.mp3").string();
  fs::copy_file(fs::path(ZEL_TEST_DATA) / "player_tags/ffmpeg_v24_jpeg.mp3", v2);
  fs::copy_file(fs::path(ZEL_TEST_DATA) / "player_tags/lame_v1.mp3", v1);
  const std::string film = PlayerClips().Path("long.mkv");

  TLocaliser localiser;  // the process's, as main makes it before the window
  TPlayerWindow w;
  w->Localiser = &localiser;
  StartPlayerLocaliser(localiser, *w.w, {});
  ASSERT_TRUE(localiser.Select(std::string("Qar_France.ini")));

  w.Play({broken, v2, v1, film});
  ASSERT_TRUE(WaitFor([&] { return w.Item(0).Corrupted && w->PlayerStatus() == psPlaying; }));
  ASSERT_FALSE(w.Item(0).FailReason.empty());
  // The songs' tags, read off the window's thread.
  ASSERT_TRUE(WaitFor([&] { return w.Item(1).TagTicket() == 0 && w.Item(2).TagTicket() == 0; }));
  w->PanelLeft()->show();
  ASSERT_TRUE(WaitFor([&] { return w->vtV2SorterResult()->visualRect(w.Node(3)).isValid(); }));
  const struct {
    int row;
    std::vector<QString> shown;  // lines of the hint, values from the file
  } hints[] = {
      {0, {"Erreur : " + QString::fromStdString(w.Item(0).FailReason)}},
      {1,
       {"Interprète principal/Soliste(s) : Band", "Album : Album", "Piste : 7", "Nom du fichier : v2.mp3"}},
      {2, {"Artiste : Lame band", "Album : Lame album", "Piste : 3", "Nom du fichier : v1.mp3"}},
  };
  for (const auto& h : hints) {
    SCOPED_TRACE(h.row);
    const QString hint = HintOver(*w.w, h.row);
    for (const QString& line : h.shown)
      EXPECT_TRUE(hint.contains(line)) << hint.toStdString() << "\nlacks " << line.toStdString();
    for (const char* english :
         {"Error:", "Lead performer(s)/Soloist(s):", "Artist:", "Album:", "Track:", "File name:"})
      EXPECT_FALSE(hint.contains(QLatin1String(english))) << hint.toStdString();
  }

  // Lists opened through "Charger une liste de lecture".
  const std::string kept = (folder / "kept.QarPlaylist").string(), gone = (folder / "gone.mkv").string();
  {
    TqarSmplItmCollection items;
    for (const std::string& p : {film, gone, v1}) items.FastAdd(fs::path(p).filename().string(), p, -1);
    std::string err;
    ASSERT_TRUE(SaveQarPlaylist(kept, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
  }
  auto make = [&](const char* name, const std::string& text) {
    std::ofstream(folder / name) << text;
    return (folder / name).string();
  };
  auto qar = [](const char* app, const char* version) {
    return std::string("<Zel_Media_Player><AppName>") + app + "</AppName><AppVersion>" + version +
           "</AppVersion><Playlist></Playlist></Zel_Media_Player>";
  };
  const std::string cut = make("cut.QarPlaylist", qar("Zel Media Player", ZEL_VERSION_TEXT).substr(0, 60));
  const std::string other = make("other.QarPlaylist", qar("Other Player", ZEL_VERSION_TEXT));
  const std::string old = make("old.QarPlaylist", qar("Zel Media Player", "0.2.1.390"));
  const std::string empty = make("empty.m3u", "");
  const struct {
    std::string list;
    bool opens;
    std::string shown;
  } lists[] = {
      {cut, false, "Erreur inattendue lors du chargement de la liste de lecture : " + cut},
      {other, false, "Liste de lecture non valide : " + other},
      {old, false, "La liste de lecture " + old + " provient d'une version plus ancienne"},
      {empty, false, "Liste de lecture non valide : " + empty},
      {kept, true, "Fichier introuvable : " + gone},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.list);
    w->lblD3DInfo()->clear();
    EXPECT_EQ(
        w->actLoadPlaylistExecute([&](QWidget*, const QString&) { return QString::fromStdString(l.list); }),
        l.opens);
    EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), l.shown);
  }
  // The list's first title starts and leaves the gone file told (on a machine slow enough for
  // the report's time to pass first, there is nothing to see here).
  const QTimer* hide = w->findChild<QTimer*>("TimerHidePreviewInfo");
  ASSERT_NE(hide, nullptr);
  ASSERT_TRUE(WaitFor([&] { return w->CurrentNodePlayed() == w.Node(0) && w->PlayerStatus() == psPlaying; }));
  if (hide->isActive()) {
    EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), lists[4].shown);
  }
  // Lists handed over by a second start are told as those of the menu, and so is a text list
  // too large to be read.
  std::string lines;
  for (int i = 0; i < 1000000; ++i) lines += "a.mkv\n";
  const std::string big = make("big.txtqar", lines);
  const struct {
    std::string list;
    std::string shown;
  } handed[] = {
      {other, "Liste de lecture non valide : " + other},
      {empty, "Liste de lecture non valide : " + empty},
      {big, "Liste non lue, trop grande ou illisible : " + big},
  };
  for (const auto& h : handed) {
    SCOPED_TRACE(h.list);
    w->lblD3DInfo()->clear();
    w->ReceiveForwardedLine({h.list});
    EXPECT_TRUE(WaitFor([&] { return w->lblD3DInfo()->text().toStdString() == h.shown; }))
        << w->lblD3DInfo()->text().toStdString();
  }
  localiser.Select(static_cast<TLocale_file*>(nullptr));
  w->Localiser = nullptr;
}

}  // namespace
}  // namespace zel::test
