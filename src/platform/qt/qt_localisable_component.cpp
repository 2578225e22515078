/*
 * Gives a localiser uniform access to the texts of Qt objects by mapping four property names onto
 * the getter and setter that fit the object's class. A form returns its named widgets and actions
 * as one flat list of non-form components, and each of these can then be asked for a property's
 * kind, read and written. The kind, read and write methods test for the same classes, so a class
 * added to one must be added to the others. The item methods share ItemCount as their guard. Once
 * the object is deleted, reads come back empty and writes return false.
 */
#include "platform/qt/qt_localisable_component.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// None stands for a name outside the four: it has no kind, reads as empty and refuses writes.
enum class TQtProp { None, Caption, Hint, EmptyText, Items };

// Case is ignored for ASCII letters, so "hint" and "Hint" are the same property.
TQtProp PropOf(std::string_view name) {
  if (SameTextAscii(name, "Caption")) return TQtProp::Caption;
  if (SameTextAscii(name, "Hint")) return TQtProp::Hint;
  if (SameTextAscii(name, "EmptyText")) return TQtProp::EmptyText;
  if (SameTextAscii(name, "Items")) return TQtProp::Items;
  return TQtProp::None;
}

QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string FromQ(const QString& s) {
  return s.toStdString();
}

// A window of its own; a menu is not (it pops up, but its entries are its window's).
bool IsOwnWindow(const QWidget* w) {
  return w->isWindow() && !qobject_cast<const QMenu*>(w);
}

// The nearest window above obj (itself for a window), or null.
QWidget* WindowOf(QObject* obj) {
  // Parents that are not widgets, such as an action group, are stepped over and do not end the
  // walk.
  for (QObject* o = obj; o; o = o->parent())
    if (auto* w = qobject_cast<QWidget*>(o); w && IsOwnWindow(w)) return w;
  return nullptr;
}

// The tab control that shows obj as one of its pages, or null: a page's caption is its tab's
// text.
QTabWidget* TabsOf(QObject* obj) {
  auto* page = qobject_cast<QWidget*>(obj);
  // QTabWidget keeps its pages in an inner QStackedWidget, so the tab control is the page's
  // grandparent. A stacked widget used on its own has some other parent and gives null.
  auto* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr;
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

}  // namespace

TQtLocalisableComponent::TQtLocalisableComponent(QObject* obj, bool form) : FObject(obj), FForm(form) {}

std::string TQtLocalisableComponent::Name() const {
  return FObject ? FromQ(FObject->objectName()) : std::string();
}

// Only a form lists anything. The components made here are not forms, so their own list is empty
// and the caller gets the whole tree at one level.
std::vector<std::shared_ptr<ILocalisableComponent>> TQtLocalisableComponent::OwnedComponents() const {
  std::vector<std::shared_ptr<ILocalisableComponent>> list;
  if (!FForm || !FObject) return list;
  // The search is recursive, so it also returns nested windows and everything inside them; the
  // tests below sort these out.
  for (QObject* child : FObject->findChildren<QObject*>()) {
    // Widgets and actions carry texts; layouts and Qt's own helpers ("qt_...") do not.
    if (child->objectName().isEmpty() || child->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (!child->isWidgetType() && !qobject_cast<QAction*>(child)) continue;
    // Widgets of a nested window belong to that window.
    auto* w = qobject_cast<QWidget*>(child);
    // The nested window itself has to be dropped here: its parent lies inside this form, so the
    // parent test below would accept it.
    if (w && IsOwnWindow(w)) continue;
    // Drops what lies inside a nested window, whose nearest window is that one and not this form.
    // It also means that a form whose widget is not a window of its own gets an empty list.
    if (WindowOf(child->parent()) != FObject.data()) continue;
    list.push_back(std::make_shared<TQtLocalisableComponent>(child, false));
  }
  return list;
}

// No value means the object does not have the property, or is gone. The classes accepted here must
// match those GetValueText and SetValueText handle, or a property would be announced that cannot
// be read or written.
std::optional<TPropKind> TQtLocalisableComponent::PropertyKind(std::string_view prop) const {
  QObject* o = FObject.data();
  if (!o) return std::nullopt;
  switch (PropOf(prop)) {
    case TQtProp::Caption:
      if ((FForm && qobject_cast<QWidget*>(o)) || qobject_cast<QAbstractButton*>(o) ||
          qobject_cast<QLabel*>(o) || qobject_cast<QGroupBox*>(o) || qobject_cast<QAction*>(o) ||
          qobject_cast<QMenu*>(o) || TabsOf(o))
        return PROP_TEXT;
      return std::nullopt;
    case TQtProp::Hint:
      return qobject_cast<QWidget*>(o) || qobject_cast<QAction*>(o) ? std::optional(PROP_TEXT) : std::nullopt;
    case TQtProp::EmptyText:
      return qobject_cast<QLineEdit*>(o) || qobject_cast<QTextEdit*>(o) || qobject_cast<QPlainTextEdit*>(o) ||
                     qobject_cast<QComboBox*>(o)
                 ? std::optional(PROP_TEXT)
                 : std::nullopt;
    case TQtProp::Items:
      return qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o) ? std::optional(PROP_STRINGS)
                                                                          : std::nullopt;
    case TQtProp::None:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string TQtLocalisableComponent::GetValueText(std::string_view prop) const {
  QObject* o = FObject.data();
  if (!o) return {};
  switch (PropOf(prop)) {
    case TQtProp::Caption:
      // The order of the tests decides which text counts as the caption. A form gives its window
      // title whatever its class. The tab text comes last, so a group box used as a tab page gives
      // its own title, while a plain widget as a page gives the tab's text.
      if (FForm)
        if (auto* w = qobject_cast<QWidget*>(o)) return FromQ(w->windowTitle());
      if (auto* b = qobject_cast<QAbstractButton*>(o)) return FromQ(b->text());
      if (auto* l = qobject_cast<QLabel*>(o)) return FromQ(l->text());
      if (auto* g = qobject_cast<QGroupBox*>(o)) return FromQ(g->title());
      if (auto* a = qobject_cast<QAction*>(o)) return FromQ(a->text());
      if (auto* m = qobject_cast<QMenu*>(o)) return FromQ(m->title());
      // The static cast holds because TabsOf finds a tab control only for a widget, and the index
      // is valid because it has checked that the page is in it.
      if (auto* t = TabsOf(o)) return FromQ(t->tabText(t->indexOf(static_cast<QWidget*>(o))));
      return {};
    case TQtProp::Hint:
      if (auto* w = qobject_cast<QWidget*>(o)) return FromQ(w->toolTip());
      if (auto* a = qobject_cast<QAction*>(o)) return FromQ(a->toolTip());
      return {};
    case TQtProp::EmptyText:
      if (auto* e = qobject_cast<QLineEdit*>(o)) return FromQ(e->placeholderText());
      if (auto* t = qobject_cast<QTextEdit*>(o)) return FromQ(t->placeholderText());
      if (auto* p = qobject_cast<QPlainTextEdit*>(o)) return FromQ(p->placeholderText());
      if (auto* c = qobject_cast<QComboBox*>(o)) return FromQ(c->placeholderText());
      return {};
    case TQtProp::Items: {
      std::string text;
      // Each item ends with a line break, the last one too: items "A" and "B" give "A\nB\n".
      for (int i = 0; i < ItemCount(prop); ++i) text += GetItemText(prop, i) + "\n";
      return text;
    }
    case TQtProp::None:
      return {};
  }
  return {};
}

// True means a setter was called for the object's class, not that the text differs from before.
// The cast order must stay that of GetValueText, so that a text is written back to the place it
// was read from.
bool TQtLocalisableComponent::SetValueText(std::string_view prop, std::string_view text) {
  QObject* o = FObject.data();
  if (!o) return false;
  const QString q = ToQ(text);
  switch (PropOf(prop)) {
    case TQtProp::Caption:
      if (FForm) {
        // The comma makes the statement call the setter and then return true; the lines below use
        // the same form.
        if (auto* w = qobject_cast<QWidget*>(o)) return w->setWindowTitle(q), true;
      }
      if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->setText(q), true;
      if (auto* l = qobject_cast<QLabel*>(o)) return l->setText(q), true;
      if (auto* g = qobject_cast<QGroupBox*>(o)) return g->setTitle(q), true;
      if (auto* a = qobject_cast<QAction*>(o)) return a->setText(q), true;
      if (auto* m = qobject_cast<QMenu*>(o)) return m->setTitle(q), true;
      if (auto* t = TabsOf(o)) return t->setTabText(t->indexOf(static_cast<QWidget*>(o)), q), true;
      return false;
    case TQtProp::Hint:
      if (auto* w = qobject_cast<QWidget*>(o)) return w->setToolTip(q), true;
      if (auto* a = qobject_cast<QAction*>(o)) return a->setToolTip(q), true;
      return false;
    case TQtProp::EmptyText:
      if (auto* e = qobject_cast<QLineEdit*>(o)) return e->setPlaceholderText(q), true;
      if (auto* t = qobject_cast<QTextEdit*>(o)) return t->setPlaceholderText(q), true;
      if (auto* p = qobject_cast<QPlainTextEdit*>(o)) return p->setPlaceholderText(q), true;
      if (auto* c = qobject_cast<QComboBox*>(o)) return c->setPlaceholderText(q), true;
      return false;
    case TQtProp::Items: {
      // The whole list as lines: only as many lines as the list holds are replaced.
      const QStringList lines = q.split('\n');
      // Takes the shorter of both counts, so items are neither added nor removed. "A\nB\n" splits
      // into "A", "B" and an empty third line; with two items n is 2 and the empty line is
      // ignored. With three items and the text "A\nB", the third keeps its old text.
      const int n = std::min<int>(ItemCount(prop), int(lines.size()));
      for (int i = 0; i < n; ++i) SetItemText(prop, i, FromQ(lines[i]));
      return true;
    }
    case TQtProp::None:
      return false;
  }
  return false;
}

int TQtLocalisableComponent::ItemCount(std::string_view prop) const {
  // Zero for another property, another class or a deleted object. The index checks of GetItemText
  // and SetItemText rely on this.
  if (PropOf(prop) != TQtProp::Items || !FObject) return 0;
  if (auto* c = qobject_cast<QComboBox*>(FObject.data())) return c->count();
  if (auto* l = qobject_cast<QListWidget*>(FObject.data())) return l->count();
  return 0;
}

std::string TQtLocalisableComponent::GetItemText(std::string_view prop, int index) const {
  // This one test also covers a deleted object and a property other than Items, since ItemCount is
  // 0 for them and no index passes. Past it, item(index) below finds an existing row.
  if (index < 0 || index >= ItemCount(prop)) return {};
  if (auto* c = qobject_cast<QComboBox*>(FObject.data())) return FromQ(c->itemText(index));
  if (auto* l = qobject_cast<QListWidget*>(FObject.data())) return FromQ(l->item(index)->text());
  return {};
}

bool TQtLocalisableComponent::SetItemText(std::string_view prop, int index, std::string_view text) {
  // The same guard as in GetItemText: an index outside the list changes nothing and gives false.
  if (index < 0 || index >= ItemCount(prop)) return false;
  // A combo box shows the new text of its current line at once, the selection kept.
  if (auto* c = qobject_cast<QComboBox*>(FObject.data())) return c->setItemText(index, ToQ(text)), true;
  if (auto* l = qobject_cast<QListWidget*>(FObject.data())) return l->item(index)->setText(ToQ(text)), true;
  return false;
}

// The component only watches the window and does not keep it alive. A null window gives a
// component that is not Alive and has an empty name.
TLocalisableComponentPtr LocalisableForm(QWidget* window) {
  return std::make_shared<TQtLocalisableComponent>(window, true);
}

}  // namespace zel
