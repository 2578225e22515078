#pragma once
// A colour button of the text style editor: a palette of 40 swatches, "More Colors..." (the
// system colour dialog) and, for the preview background, a first entry that loads a picture.
// User-interface thread.

#include <QToolButton>
#include <functional>

namespace zel {

class TColorSelector : public QToolButton {
 public:
  TColorSelector(QWidget* parent, const QString& hint, const QString& firstEntry = {});
  QColor Color() const { return FColor; }
  void SetColor(const QColor& c);
  // As a user's choice: the colour is set and OnChosen runs.
  void Choose(const QColor& c) {
    SetColor(c);
    if (OnChosen) OnChosen();
  }
  // The first entry's text (a selector made with one).
  void SetFirstEntryText(const QString& text);
  std::function<void()> OnChosen;
  std::function<void()> OnFirstEntry;

 protected:
  // A change of language: the entries' texts follow it.
  void changeEvent(QEvent* e) override;

 private:
  void TranslateEntries();
  static QIcon Swatch(const QColor& c, int side);
  QColor FColor;
  QAction* FFirst = nullptr;  // owned by the menu
  QAction* FMore = nullptr;   // owned by the menu
};

}  // namespace zel
