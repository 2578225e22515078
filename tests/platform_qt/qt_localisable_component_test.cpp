/*
 * Shows Qt windows to the localiser as forms with named components, and checks that texts set
 * through that view reach the real widgets. The tests build small windows, wrap them with
 * LocalisableForm, and then either read the component list directly or let a TLocaliser select a
 * language file and go back to English. What counts as part of a window is the recurring question:
 * children are found through unnamed containers, while a dialog inside the window is a form in its
 * own right.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <map>

#include "foundation/localiser.h"
#include "platform/qt/qt_localisable_component.h"
#include "test_app.h"

namespace zel {
namespace {

// A main window as Designer would make it: named widgets inside an unnamed layout container.
struct TMainWindow {
  // The one member held by value. The pointers below are owned by it through Qt's parent links and
  // die with it, so they need no deletion here.
  QMainWindow window;
  QPushButton* open;
  QLineEdit* search;
  QComboBox* speed;
  QLabel* logo;
  QDialog* about;
  QLabel* aboutText;

  TMainWindow() {
    window.setObjectName("frmMain");
    window.setWindowTitle("Zel Media Player");
    auto* central = new QWidget(&window);
    window.setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    open = new QPushButton("Open", central);
    open->setObjectName("btnOpen");
    open->setToolTip("Open a media file");
    search = new QLineEdit(central);
    search->setObjectName("edtSearch");
    search->setPlaceholderText("Search");
    speed = new QComboBox(central);
    speed->setObjectName("cbbSpeed");
    speed->addItems({"Fast", "Slow"});
    // Selects "Slow", so that the tests can see whether translating the list keeps the selection
    // and updates the line on display.
    speed->setCurrentIndex(1);
    logo = new QLabel("###", central);
    logo->setObjectName("lblLogo");
    for (QWidget* w : {static_cast<QWidget*>(open), static_cast<QWidget*>(search),
                       static_cast<QWidget*>(speed), static_cast<QWidget*>(logo)})
      layout->addWidget(w);
    // A window of its own inside the main window: not one of the main window's components.
    about = new QDialog(&window);
    about->setObjectName("frmAbout");
    aboutText = new QLabel("Open", about);
    // Deliberately the same name as the button in the main window: a translation of that button
    // must not reach this label.
    aboutText->setObjectName("btnOpen");
  }
};

TEST(QtLocalisableComponent, WalkFindsTheNamedWidgetsOfTheWindow) {
  // Qt allows no widget before the application object exists, so App() comes ahead of the window.
  App();
  TMainWindow w;
  const auto form = LocalisableForm(&w.window);
  std::vector<std::string> names;
  for (const auto& c : form->OwnedComponents()) names.push_back(c->Name());
  // The unnamed central widget is left out of the list but its children are in it, in the order
  // they were created. A second "btnOpen" would mean that the walk had entered the dialog.
  EXPECT_EQ(names, (std::vector<std::string>{"btnOpen", "edtSearch", "cbbSpeed", "lblLogo"}));
  EXPECT_EQ(form->GetValueText("Caption"), "Zel Media Player");
  // The result is empty for a property the component lacks; a main window has no list of items.
  EXPECT_FALSE(form->PropertyKind("Items"));
}

TEST(QtLocalisableComponent, ALanguageFileTranslatesTheWindowAndEnglishComesBack) {
  App();
  TMainWindow w;
  TLocaliser loc;
  loc.Ffolder_origin = SP_ABSOLUTE;
  loc.Ffolder_name = std::string(ZEL_TEST_DATA) + "/foundation/lang";
  loc.Fauto_load = false;
  loc.in_code().Find_or_add("Cannot open %s");
  // The dialog has to be handed over as a form of its own, since the walk of the main window does
  // not include it.
  loc.Forms = {LocalisableForm(&w.window), LocalisableForm(w.about)};
  loc.Initialise({});
  ASSERT_TRUE(loc.Select(std::string("Qar_Francais.ini")));
  EXPECT_EQ(w.window.windowTitle(), "Lecteur Zel");
  EXPECT_EQ(w.open->text(), "Ouvrir");
  EXPECT_EQ(w.open->toolTip(), "Ouvrir un fichier");
  EXPECT_EQ(w.search->placeholderText(), "Rechercher");
  // The selected line shows its translation at once.
  EXPECT_EQ(w.speed->currentIndex(), 1);
  // The index has stayed at 1 while the text of that line changed, so the items were translated in
  // place and the user's choice was kept.
  EXPECT_EQ(w.speed->currentText(), "Lent");
  EXPECT_EQ(w.speed->itemText(0), "Fast");
  EXPECT_EQ(w.logo->text(), "###");
  EXPECT_EQ(w.aboutText->text(), "Open");  // "frmAbout.btnOpen" has no translation
  EXPECT_EQ(QString::fromStdString(TranslateInCodeString("Cannot open %s")), "Impossible d'ouvrir %s");

  // A null locale file stands for the built-in English: the original texts must return, including
  // the selected line of the list.
  ASSERT_TRUE(loc.Select(static_cast<TLocale_file*>(nullptr)));
  EXPECT_EQ(w.window.windowTitle(), "Zel Media Player");
  EXPECT_EQ(w.open->text(), "Open");
  EXPECT_EQ(w.speed->currentText(), "Slow");

  // A widget deleted in between takes no text and breaks nothing.
  delete w.search;
  // The localiser still holds the form it was given before the deletion, so selecting a language
  // has to cope with the missing widget and still translate the rest.
  ASSERT_TRUE(loc.Select(std::string("Qar_Francais.ini")));
  EXPECT_EQ(w.open->text(), "Ouvrir");
}

// A tab page's caption is its tab's text; a pop-up menu and its sub-menus belong to the window
// that owns them, while a dialog inside the window stays a window of its own.
TEST(QtLocalisableComponent, TabPagesAndMenusAreComponentsOfTheirWindow) {
  App();
  QDialog window;
  window.setObjectName("frmSettings");
  auto* tabs = new QTabWidget(&window);
  auto* page = new QWidget;
  page->setObjectName("tsLanguage");
  // addTab places the page inside the tab widget, which is how the page becomes part of the window
  // although it was made without a parent.
  tabs->addTab(page, "Language");
  auto* plain = new QWidget(&window);  // not a page: it has no caption
  plain->setObjectName("pnlPlain");
  auto* menu = new QMenu(&window);
  menu->setObjectName("mnMain");
  QMenu* sub = menu->addMenu("Help");
  sub->setObjectName("mnInfo");
  QAction* about = sub->addAction("About");
  about->setObjectName("mnAbout");
  auto* other = new QDialog(&window);
  other->setObjectName("frmAbout");
  (new QLabel("Version", other))->setObjectName("lblVersion");

  std::map<std::string, TLocalisableComponentPtr> byName;
  // The form object is a temporary, so the components kept in the map have to work without it. A
  // name absent from the walk has a count of 0 here.
  for (const auto& c : LocalisableForm(&window)->OwnedComponents()) byName[c->Name()] = c;
  for (const char* name : {"tsLanguage", "pnlPlain", "mnMain", "mnInfo", "mnAbout"})
    EXPECT_EQ(byName.count(name), 1u) << name;
  EXPECT_EQ(byName.count("lblVersion"), 0u);
  EXPECT_EQ(byName.count("frmAbout"), 0u);

  EXPECT_EQ(byName["tsLanguage"]->PropertyKind("Caption"), PROP_TEXT);
  EXPECT_EQ(byName["tsLanguage"]->GetValueText("Caption"), "Language");
  // The page itself has no caption to set; the text goes to the tab that shows it, as the next
  // check confirms.
  EXPECT_TRUE(byName["tsLanguage"]->SetValueText("Caption", "Sprache"));
  EXPECT_EQ(tabs->tabText(0), "Sprache");
  EXPECT_FALSE(byName["pnlPlain"]->PropertyKind("Caption"));
  // Setting a property the component lacks is refused by the return value and not by an exception.
  EXPECT_FALSE(byName["pnlPlain"]->SetValueText("Caption", "Tafel"));
  // For a menu the caption is its title, and for an action its text, so one property name serves
  // both.
  EXPECT_TRUE(byName["mnInfo"]->SetValueText("Caption", "Hilfe"));
  EXPECT_EQ(sub->title(), "Hilfe");
  EXPECT_EQ(byName["mnAbout"]->GetValueText("Caption"), "About");
}

}  // namespace
}  // namespace zel
