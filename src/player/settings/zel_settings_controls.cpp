// TZelSettings: copying settings to and from the widgets of a window.
#include <fmt/format.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVariant>
#include <cmath>

#include "foundation/rtl/log_base.h"
#include "foundation/rtl/string_list.h"
#include "player/settings/zel_settings.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Booleans and enumerations are left out because ToWidget and FromWidget treat them in a branch of
// their own, with fewer kinds of widget.
bool IsOrdinal(TPropertyKind k) {
  return k == TPropertyKind::pkInteger || k == TPropertyKind::pkInt64;
}

// A Qt property of Base itself of that name, or -1.
int OwnPropertyIndex(QObject* base, const std::string& name) {
  return base->metaObject()->indexOfProperty(name.c_str());
}

// Integers and enumerations share the default case as 64-bit numbers. Sets and objects do not get
// here, since ForEachNamedWidget skips them.
QVariant ToVariant(const TPersistent& obj, const TPropInfo& prop) {
  switch (prop.Kind()) {
    case TPropertyKind::pkFloat:
      return GetFloatProp(obj, prop);
    case TPropertyKind::pkString:
      return Q(GetStrProp(obj, prop));
    case TPropertyKind::pkBoolean:
      return GetOrdProp(obj, prop) != 0;
    default:
      return QVariant::fromValue(static_cast<qlonglong>(GetOrdProp(obj, prop)));
  }
}

// Booleans use the default case too, where a true variant converts to 1. A variant that cannot be
// converted yields 0 or an empty string, not an error.
void FromVariant(TPersistent& obj, const TPropInfo& prop, const QVariant& v) {
  switch (prop.Kind()) {
    case TPropertyKind::pkFloat:
      SetFloatProp(obj, prop, v.toDouble());
      break;
    case TPropertyKind::pkString:
      SetStrProp(obj, prop, v.toString().toStdString());
      break;
    default:
      SetOrdProp(obj, prop, v.toLongLong());
  }
}

// Each cast gives null unless the widget is of that class, and the first match in the branch for
// the property's kind wins. A widget that no test accepts is left alone without a message.
void ToWidget(QObject* c, const TPersistent& obj, const TPropInfo& prop) {
  const TPropertyKind kind = prop.Kind();
  auto* combo = qobject_cast<QComboBox*>(c);
  auto* edit = qobject_cast<QLineEdit*>(c);
  auto* slider = qobject_cast<QAbstractSlider*>(c);
  auto* spin = qobject_cast<QSpinBox*>(c);
  auto* dspin = qobject_cast<QDoubleSpinBox*>(c);
  auto* button = qobject_cast<QAbstractButton*>(c);
  auto* label = qobject_cast<QLabel*>(c);
  auto* track = dynamic_cast<TZelTrackBar*>(c);
  if (IsOrdinal(kind)) {
    const int64_t v = GetOrdProp(obj, prop);
    // A combo box takes the number as an item index, so 2 selects the third item. The track bar is
    // tested before the plain slider, so a widget that passes both casts gets its position as a
    // double.
    if (combo)
      combo->setCurrentIndex(static_cast<int>(v));
    else if (edit)
      edit->setText(QString::number(v));
    else if (track)
      track->SetPosition(static_cast<double>(v));
    else if (slider)
      slider->setValue(static_cast<int>(v));
    else if (spin)
      spin->setValue(static_cast<int>(v));
    else if (dspin)
      dspin->setValue(static_cast<double>(v));
  } else if (kind == TPropertyKind::pkBoolean || kind == TPropertyKind::pkEnumeration) {
    const int64_t v = GetOrdProp(obj, prop);
    if (kind == TPropertyKind::pkBoolean && button && button->isCheckable())
      button->setChecked(v != 0);
    else if (combo)
      combo->setCurrentIndex(static_cast<int>(v));
  } else if (kind == TPropertyKind::pkFloat) {
    // Only the plain slider loses the fraction: 2.5 is shown as 3, and a later GetFromComp reads
    // back 3.
    const double v = GetFloatProp(obj, prop);
    if (track)
      track->SetPosition(v);
    else if (dspin)
      dspin->setValue(v);
    else if (slider)
      slider->setValue(static_cast<int>(std::lround(v)));
  } else if (kind == TPropertyKind::pkString) {
    const QString text = Q(GetStrProp(obj, prop));
    // The value must equal an item's text, letter case included. An empty value, or one with no
    // such item, leaves the combo box with nothing selected.
    if (combo)
      combo->setCurrentIndex(
          text.isEmpty() ? -1 : combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    else if (edit)
      edit->setText(text);
    else if (label)
      label->setText(text);
    else if (button)
      button->setText(text);
  }
}

// The reverse of ToWidget. A widget that no branch accepts leaves the property at its present
// value.
void FromWidget(QObject* c, TPersistent& obj, const TPropInfo& prop) {
  const TPropertyKind kind = prop.Kind();
  auto* combo = qobject_cast<QComboBox*>(c);
  auto* edit = qobject_cast<QLineEdit*>(c);
  auto* slider = qobject_cast<QAbstractSlider*>(c);
  auto* spin = qobject_cast<QSpinBox*>(c);
  auto* dspin = qobject_cast<QDoubleSpinBox*>(c);
  auto* button = qobject_cast<QAbstractButton*>(c);
  auto* label = qobject_cast<QLabel*>(c);
  auto* track = dynamic_cast<TZelTrackBar*>(c);
  if (IsOrdinal(kind)) {
    // A combo box with no selection reports index -1, and that number is stored. Positions with a
    // fraction are rounded to the nearest whole number, halves away from zero.
    if (combo)
      SetOrdProp(obj, prop, combo->currentIndex());
    else if (edit)
      SetOrdProp(obj, prop, edit->text().toLongLong());  // 0 when not a number
    else if (track)
      SetOrdProp(obj, prop, std::llround(track->Position()));
    else if (slider)
      SetOrdProp(obj, prop, slider->value());
    else if (spin)
      SetOrdProp(obj, prop, spin->value());
    else if (dspin)
      SetOrdProp(obj, prop, std::llround(dspin->value()));
  } else if (kind == TPropertyKind::pkBoolean || kind == TPropertyKind::pkEnumeration) {
    if (combo)
      SetOrdProp(obj, prop, combo->currentIndex());
    else if (button && button->isCheckable())
      SetOrdProp(obj, prop, button->isChecked() ? 1 : 0);
  } else if (kind == TPropertyKind::pkFloat) {
    if (track)
      SetFloatProp(obj, prop, track->Position());
    else if (dspin)
      SetFloatProp(obj, prop, dspin->value());
    else if (slider)
      SetFloatProp(obj, prop, slider->value());
  } else if (kind == TPropertyKind::pkString) {
    // The text of the selected item is read, not what a user may have typed into an editable box;
    // without a selection the setting becomes empty.
    if (combo)
      SetStrProp(obj, prop,
                 combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex()).toStdString() : "");
    else if (edit)
      SetStrProp(obj, prop, edit->text().toStdString());
    else if (label)
      SetStrProp(obj, prop, label->text().toStdString());
    else if (button)
      SetStrProp(obj, prop, button->text().toStdString());
  }
}

// Goes depth first, a parent ahead of its children. Layouts, actions and unnamed objects are
// listed too, since all QObject children are visited. The list holds plain pointers, so it must
// not be used after the objects are gone.
void AddTree(QObject* obj, TStringList& list, int& added) {
  list.AddObject(obj->objectName().toStdString(), obj);
  ++added;
  for (QObject* child : obj->children()) AddTree(child, list, added);
}

// Walks the settings in declaration order with the widget of each one's name.
template <class F>
void ForEachNamedWidget(const TPersistent& settings, QObject* base, F&& visit) {
  TStringList list;  // names compared without letter case
  TZelSettings::BuildComponentList(base, list);
  for (const TPropInfo& prop : settings.ClassInfo().Properties()) {
    // These kinds have no widget form, and the converters above do not handle them.
    if (prop.IsObject() || prop.Kind() == TPropertyKind::pkSet) continue;
    // A Qt property of Base goes before a widget of the same name, and its name must match in
    // letter case. The visitor gets either an index from 0 up with a null widget, or -1 with a
    // widget.
    const int own = OwnPropertyIndex(base, prop.Name());
    QObject* widget = nullptr;
    if (own < 0) {
      const int i = list.IndexOf(prop.Name());
      // A window may show just some of the settings; the rest are passed over.
      if (i < 0) continue;
      widget = list.Object<QObject>(i);
    }
    // The guard sits inside the loop so that one failing setting is logged and the others are
    // still copied.
    try {
      visit(prop, own, widget);
    } catch (const std::exception& e) {
      AddLogFormatted(LK_ERROR, "Setting %s not copied: %s",
                      {std::string(prop.Name()), std::string(e.what())});
    }
  }
}

}  // namespace

// Appends to List without clearing it and counts only what this call added; a null Base adds
// nothing.
int TZelSettings::BuildComponentList(QObject* Base, TStringList& List) {
  int added = 0;
  if (Base) AddTree(Base, List, added);
  return added;
}

// Changing a widget emits its usual change signals while the copy is still running, so a slot that
// calls GetFromComp at that moment would read widgets not yet filled.
void TZelSettings::PutToComp(QObject* Base) const {
  if (!Base) return;
  ForEachNamedWidget(*this, Base, [&](const TPropInfo& prop, int own, QObject* widget) {
    if (own >= 0)
      Base->setProperty(prop.Name().c_str(), ToVariant(*this, prop));
    else
      ToWidget(widget, *this, prop);
  });
}

void TZelSettings::GetFromComp(QObject* Base) {
  if (!Base) return;
  ForEachNamedWidget(*this, Base, [&](const TPropInfo& prop, int own, QObject* widget) {
    // PutToComp may show a read-only setting, but there is nothing to write it back to.
    if (prop.IsReadOnly()) return;
    if (own >= 0)
      FromVariant(*this, prop, Base->property(prop.Name().c_str()));
    else
      FromWidget(widget, *this, prop);
  });
}

}  // namespace zel
