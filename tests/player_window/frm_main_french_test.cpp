// The main window in French, chosen in the settings window as a user chooses it: every text it
// shows (its controls, tool tips, menus, the playlist's header) and every text of the settings
// window opened from its menu is French wherever the French file translates the English text.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTreeView>
#include <filesystem>
#include <set>

#include "foundation/localiser.h"
#include "foundation/stored_string.h"
#include "player/main_window/player_localiser.h"
#include "player/windows/frm_settings.h"
#include "player/windows/locale_list_box.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

fs::path LangFolder() {
  return fs::path(ZEL_SOURCE_DIR) / "share/zel-media-player/Lang";
}

// The English texts of the shipped reference that the language file translates into another
// text, less those that are also some text's translation (they may show in either language).
std::set<QString> EnglishTranslatedAway(const char* file) {
  std::set<QString> english, translated;
  TLocaliser reference;  // not the process's: the window's localiser is made first
  EXPECT_TRUE(reference.load_original((LangFolder() / "Qar_original.ini").string()));
  TLocale_file language(&reference);
  EXPECT_TRUE(language.Load((LangFolder() / file).string()));
  EXPECT_TRUE(reference.apply_translation_file(language));
  auto add = [&](const TStored_string& s) {
    if (s.locale().empty() || s.locale() == s.Getoriginal()) return;
    english.insert(QString::fromStdString(s.Getoriginal()));
    translated.insert(QString::fromStdString(s.locale()));
  };
  for (int i = 0; i < reference.in_code().Count(); ++i) add(*reference.in_code().Item(i));
  for (int i = 0; i < reference.in_comps().Count(); ++i) add(*reference.in_comps().Item(i));
  for (const QString& t : translated) english.erase(t);
  return english;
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
    if (auto* v = qobject_cast<const QTreeView*>(c); v && v->model())
      for (int i = 0; i < v->model()->columnCount(); ++i)
        add(c, "header", v->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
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

int EnglishLeft(const std::set<QString>& english, const std::vector<TShownText>& shown) {
  int left = 0;
  for (const TShownText& t : shown)
    if (english.count(t.Text)) {
      ++left;
      ADD_FAILURE() << "English left: " << t.Where.toStdString() << " \"" << t.Text.toStdString() << '"';
    }
  return left;
}

TEST(FrmMainFrench, NoEnglishTextIsLeftInTheWindowItsMenusTreeAndSettings) {
  FreshStore();
  TLocaliser localiser;  // the process's, as main makes it before the window
  TWindow w;
  w->Localiser = &localiser;
  StartPlayerLocaliser(localiser, *w.w, {});
  const std::set<QString> english = EnglishTranslatedAway("Qar_France.ini");
  // The reference and the French file were read: the header's texts are among those translated.
  ASSERT_EQ(english.count(QStringLiteral("Feature")), 1u);
  ASSERT_EQ(english.count(QStringLiteral("Length")), 1u);
  // The walk sees what it must: in English the window shows texts of the reference.
  int englishShown = 0;
  for (const TShownText& t : ShownTexts(*w.w)) englishShown += int(english.count(t.Text));
  EXPECT_GT(englishShown, 40);

  // French is chosen in the settings window, and the open window follows at once.
  std::vector<TShownText> settingsShown;
  TSettingsAnswer choose([&](TfrmSettings& s) {
    auto* list = s.findChild<TLocaleListBox*>(QStringLiteral("LocaleListBox"));
    ASSERT_NE(list, nullptr);
    const auto french = list->findItems(QStringLiteral("Français (France)"), Qt::MatchExactly);
    ASSERT_EQ(french.size(), 1);
    emit list->itemClicked(french[0]);
    settingsShown = ShownTexts(s);
    s.OkClicked();
  });
  w.w->findChild<QAction*>(QStringLiteral("mnSettings"), Qt::FindDirectChildrenOnly)->trigger();
  ASSERT_TRUE(choose.seen);
  ASSERT_FALSE(settingsShown.empty());
  EXPECT_EQ(EnglishLeft(english, settingsShown), 0) << "in the settings window as French is chosen";

  // The main window, its menus (built when it shows) and the playlist's header.
  ASSERT_EQ(w->vtV2SorterResult()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Contenu"));
  ASSERT_EQ(w->vtV2SorterResult()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Durée"));
  EXPECT_EQ(EnglishLeft(english, ShownTexts(*w.w)), 0) << "in the main window";
  EXPECT_EQ(EnglishLeft(english, ShownTexts(*w->mainPopUpMenu())), 0) << "in the main menu";
  EXPECT_EQ(EnglishLeft(english, ShownTexts(*w->TreePopupMenu())), 0) << "in the playlist's menu";

  // The settings window opened next is French from the start.
  settingsShown.clear();
  TSettingsAnswer reopen([&](TfrmSettings& s) {
    settingsShown = ShownTexts(s);
    s.reject();
  });
  w.w->findChild<QAction*>(QStringLiteral("mnSettings"), Qt::FindDirectChildrenOnly)->trigger();
  ASSERT_TRUE(reopen.seen);
  EXPECT_EQ(EnglishLeft(english, settingsShown), 0) << "in the settings window opened again";
  localiser.Select(static_cast<TLocale_file*>(nullptr));
  w->Localiser = nullptr;
}

}  // namespace
}  // namespace zel::test
