#pragma once
// Which component properties the localiser translates, and the walk that collects them: for
// every component of a window tree and every listed property it accepts, the component string
// keyed "path.property" (".index" for a line or item) gets the component as its source, so a
// translation can later be put back. A value "###" is never translated. User-interface
// thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/localisable_component.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/string_list.h"

namespace zel {

class Tin_comps_strings;

ZEL_PUBLISHED_ENUM(TPropKind, PROP_ORDINAL, PROP_FLOAT, PROP_TEXT, PROP_STRINGS, PROP_STRINGS_ASSTRING,
                   PROP_FONT, PROP_CLASS, PROP_COLLECTION, PROP_SET)

// One localisable property.
class Tsaved_prop : public TCollectionItem {
  ZEL_PERSISTENT(Tsaved_prop, TCollectionItem)
  static void Publish(TPublisher<Tsaved_prop>& p) {
    p.Prop("name", &Tsaved_prop::Fname)
        .Prop("kind", &Tsaved_prop::Fkind)
        .Prop("components_excluded", &Tsaved_prop::Fcomponents_excluded, true)
        .Prop("CheckName", &Tsaved_prop::FCheckName)
        .Prop("CheckValue", &Tsaved_prop::FCheckValue, 0);
  }

  Tsaved_prop();

  std::string Fname;
  TPropKind Fkind = PROP_TEXT;
  TStringList Fcomponents;           // component paths, sorted, case-insensitive, no duplicates
  bool Fcomponents_excluded = true;  // true: the listed components are left out; false: only they count
  std::string FCheckName;            // an ordinal property that must hold FCheckValue
  int32_t FCheckValue = 0;
  TStringList FSubPropNames;  // object values: the sub-properties used; empty = all

  // Whether the walk collects this property from component c, whose path is path.
  bool Accept(const ILocalisableComponent& c, const std::string& path) const;
  // The whole value as the English text of its component string.
  std::string Get_original_value(const ILocalisableComponent& c) const;
  // "path.name", or "path.name.index" for a line or item (index >= 0).
  std::string Get_original_SearchName(const std::string& path, int index) const;
};

class Tsaved_props : public TOwnedCollection {
  ZEL_PERSISTENT(Tsaved_props, TOwnedCollection)
  static void Publish(TPublisher<Tsaved_props>& p) { p.Items<Tsaved_prop>(); }

  Tsaved_props() : TOwnedCollection(nullptr, Tsaved_prop::StaticClassInfo()) { Fexcluded.SetSorted(true); }

  Tsaved_prop* props(int index) const { return static_cast<Tsaved_prop*>(GetItem(index)); }
  Tsaved_prop* AddProp(const std::string& name, TPropKind kind, const std::string& checkName = {},
                       int32_t checkValue = 0);
  // Caption, EmptyText, Text, HTMLText, Hint and HTMLHint (when ShowHint = 1), Items, Strings,
  // Lines, Font (when ParentFont = 0).
  void SetDefaultProps();

  TStringList Fexcluded;  // component paths left out of every property
};

// Counters of the last walk.
struct TParseCounters {
  int nb_Parsed = 0;          // components visited
  int nb_updated = 0;         // English texts replaced by the component's current value
  int nb_AddedOrMissing = 0;  // keys created, or missing when nothing is created
};

// Walks c and everything it owns; prefix is the path of c's owner followed by "." (empty for
// a window). Returns the number of strings matched.
int ParseComponents(const Tsaved_props& props, Tin_comps_strings& strings, const TLocalisableComponentPtr& c,
                    const std::string& prefix, bool autoCreate, bool updateOriginal,
                    TParseCounters& counters);

// Puts a text on a component's property: a line or item when index >= 0 (and within the
// list), else the whole value. False when the component has no such property or refuses the
// text.
bool SetComponentText(ILocalisableComponent& c, std::string_view prop, int index, std::string_view text);

}  // namespace zel
