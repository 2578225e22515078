#pragma once
// The list of the program's languages: English first, then every language file the localiser
// found. Clicking a line switches the localiser at once; the list follows the localiser's
// choice and its files as they come and go.

#include <QListWidget>

#include "foundation/localiser.h"

namespace zel {

class TLocaleListBox : public QListWidget, public ILanguageChoice {
 public:
  explicit TLocaleListBox(QWidget* parent = nullptr);
  ~TLocaleListBox() override;

  TLocaliser* localiser() const { return Flocaliser; }
  void Setlocaliser(TLocaliser* value);

  void locale_notif(TLocaliser& sender, Tlocalenotification notification, TLocale_file* file) override;

 private:
  void AddLocale(TLocale_file* file);
  void RemoveLocale(TLocale_file* file);
  void SelectFile(TLocale_file* file);
  void Clicked(QListWidgetItem* item);

  TLocaliser* Flocaliser = nullptr;  // borrowed
  bool FdontUpdate = false;
};

}  // namespace zel
