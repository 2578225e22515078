#pragma once
// Qt widgets as the localiser sees them: a window is a form whose path starts with its object
// name, and every named widget or action inside it (but not inside a nested window, which is
// a form of its own; a pop-up menu is part of its window) is one of its components. Texts map
// onto the Qt properties: "Caption" the window title, a button's, label's or action's text, a
// group box's or menu's title, a tab page's tab text; "Hint" the tool tip; "EmptyText" the
// placeholder text; "Items" the lines of a combo box or list widget. Objects are held by
// QPointer, so a widget that is deleted simply stops taking texts. User-interface thread only.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "foundation/localisable_component.h"

namespace zel {

class TQtLocalisableComponent : public ILocalisableComponent {
 public:
  // form: whether obj is a window whose components are walked below it.
  TQtLocalisableComponent(QObject* obj, bool form);

  std::string Name() const override;
  bool IsForm() const override { return FForm; }
  std::vector<std::shared_ptr<ILocalisableComponent>> OwnedComponents() const override;
  bool Alive() const override { return !FObject.isNull(); }
  std::optional<TPropKind> PropertyKind(std::string_view prop) const override;
  std::string GetValueText(std::string_view prop) const override;
  bool SetValueText(std::string_view prop, std::string_view text) override;
  int ItemCount(std::string_view prop) const override;
  std::string GetItemText(std::string_view prop, int index) const override;
  bool SetItemText(std::string_view prop, int index, std::string_view text) override;

 private:
  QPointer<QObject> FObject;
  bool FForm;
};

// The top-level window as a form of the localiser.
TLocalisableComponentPtr LocalisableForm(QWidget* window);

}  // namespace zel
