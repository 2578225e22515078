/*
 * Keeps a list of languages in step with a localiser, each line carrying a pointer to its language
 * file, with null standing for the built-in English. Setlocaliser links the two by registering
 * this list, after which locale_notif adds, removes or selects lines. A click goes the other way,
 * to the localiser's Select. The localiser must live until the list is destroyed or linked to
 * another, because both steps unregister from it.
 */
#include "player/windows/locale_list_box.h"

namespace zel {

namespace {

TLocale_file* FileOf(const QListWidgetItem* item) {
  return static_cast<TLocale_file*>(item->data(Qt::UserRole).value<void*>());
}

QString DisplayName(const TLocale_file* file) {
  if (!file) return QStringLiteral("English");
  const std::string& name =
      !file->Flocalised_language_name.empty() ? file->Flocalised_language_name : file->Fenglish_language_name;
  return QString::fromStdString(name.empty() ? file->file_name() : name);
}

}  // namespace

TLocaleListBox::TLocaleListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemClicked, this, &TLocaleListBox::Clicked);
  Setlocaliser(nullptr);  // English alone until a localiser is linked
}

TLocaleListBox::~TLocaleListBox() {
  Setlocaliser(nullptr);
}

void TLocaleListBox::Setlocaliser(TLocaliser* value) {
  if (Flocaliser) Flocaliser->UnregisterLanguageChoice(this);
  Flocaliser = value;
  clear();
  // English goes in before registering, so it stays the first line, above whatever notifications
  // add.
  AddLocale(nullptr);  // English, the texts built in
  if (Flocaliser) Flocaliser->RegisterLanguageChoice(this);
}

void TLocaleListBox::locale_notif(TLocaliser&, Tlocalenotification notification, TLocale_file* file) {
  switch (notification) {
    case lnAddLocale:
      AddLocale(file);
      break;
    case lnRemoveLocale:
      RemoveLocale(file);
      break;
    case lnLocaleChange:
      SelectFile(file);
      break;
  }
}

void TLocaleListBox::AddLocale(TLocale_file* file) {
  for (int i = 0; i < count(); ++i)
    if (FileOf(item(i)) == file) return;
  if (file && !file->Valid()) return;
  auto* line = new QListWidgetItem(DisplayName(file), this);
  line->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(file)));
}

void TLocaleListBox::RemoveLocale(TLocale_file* file) {
  // Runs backwards because takeItem shifts the later rows up; the list no longer owns a taken
  // item, hence the delete. A null file matches nothing, so English cannot be removed.
  for (int i = count() - 1; i >= 0; --i)
    if (file && FileOf(item(i)) == file) delete takeItem(i);
}

void TLocaleListBox::SelectFile(TLocale_file* file) {
  // While this is set Clicked ignores its calls, so following the localiser's choice cannot start
  // another switch.
  FdontUpdate = true;
  for (int i = 0; i < count(); ++i)
    if (FileOf(item(i)) == file) setCurrentRow(i);
  FdontUpdate = false;
}

void TLocaleListBox::Clicked(QListWidgetItem* line) {
  if (FdontUpdate || !Flocaliser || !line) return;
  // A refused file leaves the localiser's choice, which the list shows again.
  if (!Flocaliser->Select(FileOf(line))) SelectFile(Flocaliser->selected());
}

}  // namespace zel
