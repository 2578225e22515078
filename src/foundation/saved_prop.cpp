/*
 * Walks a component tree and ties each accepted property value to a string in the translation
 * table. For every named component the walk builds a path, asks each listed property whether it
 * applies, and looks up the key made from path, property and index. A string that is found or
 * created gets the component as its source and is no longer obsolete. SetComponentText goes the
 * other way and writes a text back by property and index.
 */
#include "foundation/saved_prop.h"

#include <vector>

#include "foundation/rtl/unicode.h"
#include "foundation/stored_string.h"

namespace zel {

namespace {

// Compared with the whole value, so a longer text that merely contains it is still collected.
constexpr std::string_view kNeverTranslated = "###";

bool IsList(TPropKind k) {
  return k == PROP_STRINGS || k == PROP_STRINGS_ASSTRING;
}

// The component's kind fits the listed kind: both line-list kinds read the same lists.
bool KindFits(TPropKind listed, TPropKind actual) {
  return listed == actual || (IsList(listed) && IsList(actual));
}

// "a=1|b=2" as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> SplitPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    const std::string_view part = text.substr(start, bar - start);
    const size_t eq = part.find('=');
    // Empty parts are dropped and a part without "=" gets an empty value: "a=1||b" gives (a, 1)
    // and (b, ""). Only the first "=" separates, so a value may contain more of them.
    if (!part.empty())
      pairs.emplace_back(std::string(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
    start = bar + 1;
  }
  return pairs;
}

}  // namespace

Tsaved_prop::Tsaved_prop() {
  Fcomponents.SetSorted(true);
  Fcomponents.SetDuplicates(dupIgnore);
  FSubPropNames.SetSorted(true);
  FSubPropNames.SetDuplicates(dupIgnore);
}

bool Tsaved_prop::Accept(const ILocalisableComponent& c, const std::string& path) const {
  if (c.Name().empty()) return false;
  if (const auto* list = dynamic_cast<const Tsaved_props*>(Collection()))
    if (list->Fexcluded.IndexOf(path) >= 0) return false;
  // Both cases in one test: a listed path is refused when the list excludes, an unlisted one when
  // it includes. An empty list therefore accepts every component in the first mode and none in the
  // second.
  if ((Fcomponents.IndexOf(path) >= 0) == Fcomponents_excluded) return false;
  const auto kind = c.PropertyKind(Fname);
  if (!kind || !KindFits(Fkind, *kind)) return false;
  // The condition counts only where the component has the check property. One without ShowHint
  // still has its Hint collected.
  if (!FCheckName.empty() && c.PropertyKind(FCheckName)) {
    const auto value = c.GetOrdinal(FCheckName);
    if (!value || *value != FCheckValue) return false;
  }
  if (Fkind == PROP_CLASS) {
    const auto pairs = SplitPairs(c.GetValueText(Fname));
    // With no sub-properties listed, one pair of any name is enough; otherwise at least one listed
    // name must occur.
    if (FSubPropNames.Empty()) return !pairs.empty();
    for (const auto& [name, value] : pairs)
      if (FSubPropNames.IndexOf(name) >= 0) return true;
    return false;
  }
  return true;
}

std::string Tsaved_prop::Get_original_value(const ILocalisableComponent& c) const {
  std::string value = c.GetValueText(Fname);
  if (Fkind != PROP_CLASS || FSubPropNames.Empty()) return value;
  // Only the listed sub-properties, in their sorted order, empty values left out.
  const auto pairs = SplitPairs(value);
  std::string out;
  for (int i = 0; i < FSubPropNames.Count(); ++i) {
    for (const auto& [name, v] : pairs) {
      // With a, b and c listed, "b=2|a=1|c=" gives "a=1|b=2". The fixed order keeps the text the
      // same when the component lists its pairs differently.
      if (!SameTextAscii(name, FSubPropNames[i]) || v.empty()) continue;
      if (!out.empty()) out += '|';
      out += name + "=" + v;
      break;
    }
  }
  return out;
}

std::string Tsaved_prop::Get_original_SearchName(const std::string& path, int index) const {
  // Path "Form1.List", property "Items" and index 2 give "Form1.List.Items.2".
  std::string key = path + "." + Fname;
  if (index >= 0) key += "." + std::to_string(index);
  return key;
}

Tsaved_prop* Tsaved_props::AddProp(const std::string& name, TPropKind kind, const std::string& checkName,
                                   int32_t checkValue) {
  // The cast relies on the collection having been constructed with Tsaved_prop as its item class.
  auto* p = static_cast<Tsaved_prop*>(Add());
  p->Fname = name;
  p->Fkind = kind;
  p->FCheckName = checkName;
  p->FCheckValue = checkValue;
  return p;
}

void Tsaved_props::SetDefaultProps() {
  // Starting from an empty list keeps a repeated call from adding the defaults twice.
  Clear();
  AddProp("Caption", PROP_TEXT);
  AddProp("EmptyText", PROP_TEXT);
  AddProp("Text", PROP_TEXT);
  AddProp("HTMLText", PROP_STRINGS_ASSTRING);
  AddProp("Hint", PROP_TEXT, "ShowHint", 1);
  AddProp("HTMLHint", PROP_TEXT, "ShowHint", 1);
  AddProp("Items", PROP_STRINGS);
  AddProp("Strings", PROP_STRINGS);
  AddProp("Lines", PROP_STRINGS);
  AddProp("Font", PROP_FONT, "ParentFont", 0);
}

namespace {

struct TWalk {
  const Tsaved_props& props;
  Tin_comps_strings& strings;
  bool autoCreate;
  bool updateOriginal;
  TParseCounters& counters;
  int matched = 0;

  void Match(const std::string& key, const std::string& value, const TLocalisableComponentPtr& c) {
    auto* s = static_cast<Tin_comp_string*>(strings.Find(key));
    if (!s) {
      // Counted before the autoCreate test, so the same counter means created strings in one mode
      // and missing ones in the other. A missing string isn't counted as matched.
      ++counters.nb_AddedOrMissing;
      if (!autoCreate) return;
      s = static_cast<Tin_comp_string*>(strings.direct_add(key));
      s->Setoriginal(value);
    }
    s->Setsource(c);
    s->Fobsolete = false;
    if (updateOriginal && s->update_original(value)) ++counters.nb_updated;
    ++matched;
  }

  void Visit(const TLocalisableComponentPtr& c, const std::string& prefix) {
    ++counters.nb_Parsed;
    const std::string name = c->Name();
    // A form starts a new path even when another component owns it. Button1 on Panel1 of Form1 has
    // the path "Form1.Panel1.Button1".
    const std::string path = c->IsForm() ? name : prefix + name;
    if (!name.empty()) {
      for (int i = 0; i < props.Count(); ++i) {
        const Tsaved_prop& p = *props.props(i);
        if (!p.Accept(*c, path)) continue;
        // The listed kind decides here, not the component's own: a list property listed as
        // PROP_STRINGS_ASSTRING goes to the other branch and gives one string for all its lines.
        if (p.Fkind == PROP_STRINGS || p.Fkind == PROP_COLLECTION) {
          const int n = c->ItemCount(p.Fname);
          for (int j = 0; j < n; ++j) {
            const std::string value = c->GetItemText(p.Fname, j);
            // The index still advances past a skipped item, so the keys of later items keep
            // matching their positions.
            if (p.Fkind == PROP_COLLECTION && value == kNeverTranslated) continue;
            Match(p.Get_original_SearchName(path, j), value, c);
          }
        } else {
          const std::string value = p.Get_original_value(*c);
          if (value == kNeverTranslated) continue;
          Match(p.Get_original_SearchName(path, -1), value, c);
        }
      }
    }
    // Unnamed components add nothing to the paths of what they own.
    const std::string childPrefix = name.empty() ? (c->IsForm() ? std::string() : prefix) : path + ".";
    // Children are visited even when this component is unnamed or none of its properties were
    // accepted.
    for (const auto& child : c->OwnedComponents())
      if (child) Visit(child, childPrefix);
  }
};

}  // namespace

int ParseComponents(const Tsaved_props& props, Tin_comps_strings& strings, const TLocalisableComponentPtr& c,
                    const std::string& prefix, bool autoCreate, bool updateOriginal,
                    TParseCounters& counters) {
  if (!c) return 0;
  // The walk adds to the caller's counters and doesn't reset them, so pass fresh ones to get the
  // figures of a single walk.
  TWalk walk{props, strings, autoCreate, updateOriginal, counters};
  walk.Visit(c, prefix);
  return walk.matched;
}

bool SetComponentText(ILocalisableComponent& c, std::string_view prop, int index, std::string_view text) {
  const auto kind = c.PropertyKind(prop);
  if (!kind) return false;
  // The component's actual kind decides here. An index given for a property that holds no list is
  // ignored, and the whole value is set.
  if (index >= 0 && (IsList(*kind) || *kind == PROP_COLLECTION)) {
    // The list may have become shorter since the walk that recorded the index.
    if (index >= c.ItemCount(prop)) return false;
    return c.SetItemText(prop, index, text);
  }
  return c.SetValueText(prop, text);
}

}  // namespace zel
