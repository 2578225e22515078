/*
 * Writes an object's published properties as one line of text, reads them back and compares two
 * objects, working from run-time class information. Writing recurses through WriteObject, which
 * gets plain values from ValueText. Reading recurses through ReadObject: NextConfigToken cuts the
 * text at delimiters, and AssignValue converts and stores each value. The functions that move
 * through the text share one cursor p, passed by reference, so a nested read leaves it where its
 * caller goes on. PersistentEquals and PersistentDiff walk the same properties without using text.
 */
#include "foundation/persistent_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// The outermost object has depth 0, so ReadObject accepts depth 64 and refuses 65. This bounds its
// recursion.
constexpr int kMaxNesting = 64;

// Structural read errors are developer diagnostics, not user messages.
void DebugOutput(const std::string& text) {
  AddLogMessage(LK_DBG_1, text);
}

// --- Values as text

// The general form of the en-US number format: 15 significant digits, fixed notation for
// decimal exponents -5 .. 14, otherwise d.dddE[-]x with no "+" and no leading zeros.
std::string FloatText(double v) {
  // NaN, infinities and zero are settled before fmt sees them: ParseFloat knows these words, and
  // both 0 and -0 come out as "0".
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  // fmt ignores the locale here. Its exponent has a sign and at least two digits, which the lines
  // below reduce: 1e20 arrives as 1e+20 and leaves as 1E20, 0.00001 arrives as 1e-05 and leaves as
  // 1E-5. Digits past the fifteenth are lost, so 0.1 + 0.2 is written as 0.3.
  std::string s = fmt::format("{:.15g}", v);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string_view exp(s.data() + e + 1, s.size() - e - 1);
  const bool negative = !exp.empty() && exp.front() == '-';
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  return s.substr(0, e) + (negative ? "E-" : "E") + std::string(exp);
}

std::string QuotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// An empty set writes nothing.
std::string SetText(const TEnumInfo& names, uint64_t bits) {
  if (bits == 0) return {};
  std::string joined;
  int members = 0;
  for (int i = 0; i < names.Count() && i < 64; ++i) {
    if (!(bits & (uint64_t{1} << i))) continue;
    if (members++) joined += ',';
    joined += names.Name(i);
  }
  // A single name reads back as it is; a list would be split at its commas.
  return members == 1 ? joined : QuotedText(joined);
}

// An empty result tells WriteObject that there is no value to write; empty strings, empty sets and
// object kinds give one.
std::string ValueText(const TPersistent& obj, const TPropInfo& prop) {
  switch (prop.Kind()) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
      return std::to_string(GetOrdProp(obj, prop));
    case TPropertyKind::pkBoolean:
    case TPropertyKind::pkEnumeration: {
      const int64_t ordinal = GetOrdProp(obj, prop);
      const std::string& name = prop.EnumInfo()->Name(ordinal);
      return name.empty() ? std::to_string(ordinal) : name;
    }
    case TPropertyKind::pkFloat:
      return FloatText(GetFloatProp(obj, prop));
    case TPropertyKind::pkString: {
      // An empty string writes nothing; a "" written before still reads as empty.
      const std::string text = GetStrProp(obj, prop);
      return text.empty() ? std::string() : QuotedText(text);
    }
    case TPropertyKind::pkSet:
      return SetText(*prop.EnumInfo(), static_cast<uint64_t>(GetOrdProp(obj, prop)));
    case TPropertyKind::pkObject:
    case TPropertyKind::pkCollection:
      return {};
  }
  ZEL_WRONG_CASE();
}

// --- Text as values

std::string Unquoted(std::string_view raw) {
  // Only text with a quote at both ends is unwrapped. The loop stops before the closing quote and
  // steps over the second of two quotes, so "a""b" gives a"b.
  raw = Trim(raw);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    out += raw[i];
    if (raw[i] == '"' && raw[i + 1] == '"') ++i;
  }
  return out;
}

// The whole trimmed text must be one number that fits: "12x" fails, but may leave 12 in out, so
// use out only on True. A leading + is removed because from_chars does not accept it.
bool ParseInteger(std::string_view s, int64_t& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseFloat(std::string_view s, double& out) {
  s = Trim(s);
  if (SameTextAscii(s, "NAN")) return out = std::nan(""), true;
  if (SameTextAscii(s, "INF") || SameTextAscii(s, "+INF")) return out = HUGE_VAL, true;
  if (SameTextAscii(s, "-INF")) return out = -HUGE_VAL, true;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars also reads words such as inf and nan. This test on the first character turns them
  // away, and isfinite below catches signed ones such as -nan.
  if (s.empty() ||
      !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '-' || s.front() == '.'))
    return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

void LogSkipped(const TPropInfo& prop, std::string_view value) {
  AddLogFormatted(LK_WARNING, "Configuration value \"%s\" of %s is no %s name; skipped",
                  {value, prop.Name(), prop.EnumInfo()->TypeName()});
}

// Assigns one value text to a value property. Values that do not fit keep the current value.
void AssignValue(TPersistent& obj, const TPropInfo& prop, std::string_view raw) {
  if (prop.IsReadOnly() || prop.IsObject()) return;
  // The quotes come off for every kind, not just strings, because SetText puts a list of members
  // between quotes.
  const std::string text = Unquoted(raw);
  try {
    switch (prop.Kind()) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64: {
        int64_t v;
        if (ParseInteger(text, v) && v >= prop.MinValue() && v <= prop.MaxValue()) SetOrdProp(obj, prop, v);
        return;
      }
      case TPropertyKind::pkBoolean:
      case TPropertyKind::pkEnumeration: {
        const int v = prop.EnumInfo()->Value(Trim(text));
        if (v < 0) return LogSkipped(prop, text);
        return SetOrdProp(obj, prop, v);
      }
      case TPropertyKind::pkFloat: {
        double v;
        if (ParseFloat(text, v)) SetFloatProp(obj, prop, v);
        return;
      }
      case TPropertyKind::pkString:
        return SetStrProp(obj, prop, text);
      case TPropertyKind::pkSet: {
        std::string_view rest = Trim(text);
        if (!rest.empty() && rest.front() == '[' && rest.back() == ']')
          rest = rest.substr(1, rest.size() - 2);
        // The mask is stored only after the last member, so one unknown name drops the whole
        // value: with "a,x" and x unknown, the property keeps its old members instead of getting
        // just a. A quoted empty text stores the empty set.
        uint64_t bits = 0;
        while (!Trim(rest).empty()) {
          const size_t comma = rest.find(',');
          const std::string_view member = Trim(rest.substr(0, comma));
          const int v = prop.EnumInfo()->Value(member);
          if (v < 0) return LogSkipped(prop, member);
          bits |= uint64_t{1} << v;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        return SetOrdProp(obj, prop, static_cast<int64_t>(bits));
      }
      case TPropertyKind::pkObject:
      case TPropertyKind::pkCollection:
        return;
    }
  } catch (const EPropertyError& e) {
    AddLogMessage(LK_WARNING, e.what());
  }
}

// --- Writer

void WriteObject(const TPersistent& obj, bool withNames, std::string& text) {
  // The text is replaced, not appended to, which lets the collection loop reuse one buffer for its
  // items. A size above 1 means that something follows the parenthesis and a separator is due.
  text = "(";
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    // The separator comes before it is known whether the property has a value. With a=1, an empty
    // b and c=3 the text is (a=1, , c=3); without names, the empty place lets the reader count on
    // to c.
    if (text.size() > 1) text += ", ";
    if (prop.IsObject()) {
      // A nested object carries its name even without withNames, since ReadObject finds object
      // properties by name only. A null one writes nothing.
      if (const TPersistent* nested = GetObjectProp(obj, prop)) {
        std::string inner;
        WriteObject(*nested, withNames, inner);
        text += prop.Name();
        text += inner;
      }
      continue;
    }
    const std::string value = ValueText(obj, prop);
    if (value.empty()) continue;
    if (withNames) {
      text += prop.Name();
      text += '=';
    }
    text += value;
  }
  if (const auto* coll = dynamic_cast<const TCollection*>(&obj)) {
    if (text.size() > 1) text += ", ";
    // ReadObject does not use the item class name or the count; it takes the items it finds.
    if (withNames) text += fmt::format("{}#{}", coll->ItemClass().Name(), coll->Count());
    text += "[ ";
    std::string inner;
    for (int i = 0; i < coll->Count(); ++i) {
      WriteObject(*coll->GetItem(i), withNames, inner);
      text += inner;
      text += ", ";
    }
    if (coll->Count() > 0) text.resize(text.size() - 2);
    text += " ]";
  }
  text += ')';
}

// --- Reader

// The levels of groups below its own that the text of obj holds.
int WrittenNesting(const TPersistent& obj) {
  int levels = 0;
  for (const TPropInfo& prop : obj.ClassInfo().Properties())
    if (prop.IsObject())
      if (const TPersistent* nested = GetObjectProp(obj, prop))
        levels = std::max(levels, 1 + WrittenNesting(*nested));
  if (const auto* coll = dynamic_cast<const TCollection*>(&obj))
    for (int i = 0; i < coll->Count(); ++i) levels = std::max(levels, 1 + WrittenNesting(*coll->GetItem(i)));
  return levels;
}

// Reads up to the ) that closes this object, the end of the text or a syntax error. For a nested
// object or an item it calls itself just after the opening parenthesis, and the inner call
// consumes the closing one. What was assigned before a failure stays in obj.
bool ReadObject(TPersistent& obj, const char*& p, const char* end, int depth) {
  const TClassInfo& info = obj.ClassInfo();
  const std::vector<TPropInfo>& props = info.Properties();
  auto* coll = dynamic_cast<TCollection*>(&obj);
  if (props.empty() && !coll) return false;
  if (depth > kMaxNesting) {
    DebugOutput("persistent config parsing error: nesting too deep");
    return false;
  }

  // The positional property: named values select it, unnamed ones go to it in order.
  int position = props.empty() ? -1 : 0;
  bool collectionOpen = false;
  // An empty name leaves position as it is. An unknown one sets it to -1, and unnamed values are
  // then dropped until a known name sets it again. The subtraction needs FindProperty to return a
  // pointer into props.
  auto lookup = [&](std::string_view name) {
    name = Trim(name);
    if (!name.empty()) {
      const TPropInfo* found = info.FindProperty(name);
      position = found ? static_cast<int>(found - props.data()) : -1;
    }
    return position >= 0;
  };
  auto advance = [&] { position = position + 1 < static_cast<int>(props.size()) ? position + 1 : -1; };
  // Assigns the value of an item to its property. An unnamed value skips object properties:
  // nested objects always carry their name.
  auto assign = [&](std::string_view itemName, std::string_view value) {
    if (Trim(value).empty()) return;
    if (Trim(itemName).empty())
      while (position >= 0 && props[position].IsObject()) advance();
    if (position >= 0) AssignValue(obj, props[position], value);
  };

  std::string name, value;
  // True means that p is on a delimiter before end, so *p can be read. Text that stops short gives
  // False: in "(a=1" the value of a is never assigned, yet the read returns True.
  while (NextConfigToken(p, end, name, value)) {
    const std::string_view header = Trim(name);
    switch (*p) {
      case '(':
        ++p;
        if (collectionOpen && name.empty() && value.empty()) {
          if (!coll->ItemClass().CanCreate()) {
            DebugOutput("persistent config parsing error: collection items cannot be created");
            return false;
          }
          // An item whose own text would nest past the limit is not kept: the text written from
          // this object must read back.
          TCollectionItem* item = coll->Add();
          // The item is created before the test because its nested objects count even if the text
          // never mentions them. An item at depth 63 may hold one more level, an item at 64 none.
          if (depth + 1 + WrittenNesting(*item) > kMaxNesting) {
            coll->Delete(item->Index());
            DebugOutput("persistent config parsing error: nesting too deep");
            return false;
          }
          if (!ReadObject(*item, p, end, depth + 1)) return false;
          // The delimiter after an item is consumed here. Left to the main loop, the comma would
          // count as an empty property item and move position on.
          SkipConfigBlanks(p, end);
          if (p < end && *p == ',') {
            ++p;
          } else if (p < end && *p == ']') {
            ++p;
            collectionOpen = false;
          }
        } else if (header.empty() || info.Name().find(header) != std::string::npos) {
          // A header (the class name) or an unnamed group: its contents belong to this object.
        } else if (lookup(header) && props[position].IsObject()) {
          TPersistent* nested = GetObjectProp(obj, props[position]);
          if (!nested) {
            // With no object to read into, the group is passed over whole, so that its values do
            // not reach this object.
            SkipConfigGroup(p, end);
          } else if (!ReadObject(*nested, p, end, depth + 1)) {
            return false;
          }
        }
        // Any other name (a filter's friendly name) is passed over like a header.
        break;
      case ')':
        ++p;
        if (lookup(name)) assign(name, value);
        return true;
      case ',':
        // Every item moves the positional property on, an empty one too: it stands for a
        // property that wrote nothing.
        ++p;
        // The comma after a nested object's group comes with an empty name and value: nothing is
        // assigned, and position moves on to the property after that object.
        if (lookup(name)) {
          assign(name, value);
          if (position >= 0) advance();
        }
        break;
      case '[':
        if (!coll) {
          DebugOutput("persistent config parsing error: collection expected here");
          return false;
        }
        // The text replaces the collection: items already there are dropped before the first new
        // one is read.
        coll->Clear();
        collectionOpen = true;
        ++p;
        break;
      case ']':
        collectionOpen = false;
        ++p;
        break;
      default:
        DebugOutput("persistent config parsing error: unknown token");
        return false;
    }
  }
  return true;
}

// The plus sign is not among them, so an unquoted 1E+20 stops the read, while 1E20 as FloatText
// writes it passes.
bool IsTokenChar(char c) {
  return c == '#' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') ||
         c == '_' || (c >= 'a' && c <= 'z');
}

// One character of UTF-8 text for a message (a whole sequence, not a lone byte).
std::string CharAt(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  const ptrdiff_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::string(p, static_cast<size_t>(std::min(len, end - p)));
}

// --- Comparison

bool FloatsEqual(double a, double b) {
  // NaN is not equal to itself in C++, so without the second test an object holding NaN would
  // differ from its own copy. Other values are compared exactly, with no tolerance.
  return a == b || (std::isnan(a) && std::isnan(b));
}

// Both objects must have the class that prop belongs to; the callers compare class names first.
// Floats are taken out because comparing the variants would make two NaNs unequal.
bool PropEquals(const TPersistent& a, const TPersistent& b, const TPropInfo& prop) {
  if (prop.IsObject()) return PersistentEquals(GetObjectProp(a, prop), GetObjectProp(b, prop));
  const TPropValue va = GetPropValue(a, prop);
  const TPropValue vb = GetPropValue(b, prop);
  if (prop.Kind() == TPropertyKind::pkFloat) return FloatsEqual(std::get<double>(va), std::get<double>(vb));
  return va == vb;
}

bool IsExcluded(const std::vector<std::string>& excluded, const std::string& name) {
  for (const std::string& e : excluded)
    if (SameTextAscii(e, name)) return true;
  return false;
}

}  // namespace

void PersistentToText(const TPersistent& obj, bool with_names, std::string& text) {
  WriteObject(obj, with_names, text);
}

std::string PersistentToText(const TPersistent& obj, bool with_names) {
  std::string text;
  WriteObject(obj, with_names, text);
  return text;
}

bool PersistentFromText(TPersistent& obj, const char*& p, const char* end) {
  return ReadObject(obj, p, end, 0);
}

bool PersistentFromText(TPersistent& obj, std::string_view text) {
  const char* p = text.data();
  return ReadObject(obj, p, text.data() + text.size(), 0);
}

void SkipConfigBlanks(const char*& p, const char* end) {
  while (p < end && (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ')) ++p;
}

void SkipConfigGroup(const char*& p, const char* end) {
  // The opening parenthesis is already behind p, hence 1. A doubled quote flips quoted twice and
  // so leaves it as it was.
  int depth = 1;
  bool quoted = false;
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && --depth == 0) {
      return;
    }
  }
}

bool NextConfigToken(const char*& p, const char* end, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  SkipConfigBlanks(p, end);
  const char* start = nullptr;     // start of the current token
  const char* quoteEnd = nullptr;  // just after the closing quote of a quoted token
  // An unquoted token keeps its inner and trailing blanks: in "a =1" the name is "a ", which
  // ReadObject trims. After a quoted token quoteEnd cuts them off.
  auto span = [&]() {
    if (!start) return std::string();
    return std::string(start, quoteEnd ? quoteEnd : p);
  };
  auto fail = [&](std::string reason) {
    name = "Syntax error";
    value = std::move(reason);
    return false;
  };
  for (; p < end; ++p) {
    const char c = *p;
    switch (c) {
      case ' ':
        break;
      case '"':
        if (start) return fail("unexpected double-quote (\") encountered");
        // A quoted value runs to the closing quote; a doubled quote stands for one.
        start = p;
        for (++p;; ++p) {
          // An unclosed quote counts as the end of the text, without the name "Syntax error".
          if (p >= end) return false;
          if (*p != '"') continue;
          if (p + 1 < end && p[1] == '"') {
            ++p;
            continue;
          }
          break;
        }
        quoteEnd = p + 1;
        break;
      case '=':
      case ':':
        if (!name.empty()) return fail("Expected value after = or :");
        name = span();
        start = quoteEnd = nullptr;
        break;
      case '(':
      case '[':
        name = span();
        return true;
      case ')':
      case ',':
      case ';':
      case ']':
        value = span();
        return true;
      default:
        if (!IsTokenChar(c) || quoteEnd) return fail("Invalid character \"" + CharAt(p, end) + "\"");
        if (!start) start = p;
    }
  }
  return false;
}

bool PersistentEquals(const TPersistent* a, const TPersistent* b) {
  if (!a || !b) return a == b;
  if (a->ClassName() != b->ClassName()) return false;
  for (const TPropInfo& prop : a->ClassInfo().Properties())
    if (!PropEquals(*a, *b, prop)) return false;
  const auto* ca = dynamic_cast<const TCollection*>(a);
  if (!ca) return true;
  const auto* cb = dynamic_cast<const TCollection*>(b);
  if (!cb || ca->Count() != cb->Count()) return false;
  for (int i = 0; i < ca->Count(); ++i)
    if (!PersistentEquals(ca->GetItem(i), cb->GetItem(i))) return false;
  return true;
}

// Entries are added to what list already holds, and the final result is True for old entries too.
// Recursive calls are therefore judged by the growth of list, not by their result.
bool PersistentDiff(const TPersistent* a, const TPersistent* b, std::vector<TDiffEntry>& list,
                    bool stop_at_first, const std::vector<std::string>& excluded) {
  if (a && !b) {
    list.push_back({"removed", a});
    return true;
  }
  if (!a) {
    if (!b) return false;
    list.push_back({"added", b});
    return true;
  }
  if (a->ClassName() != b->ClassName()) {
    list.push_back({"lost", nullptr});
    return true;
  }

  for (const TPropInfo& prop : a->ClassInfo().Properties()) {
    if (IsExcluded(excluded, prop.Name())) continue;
    if (prop.IsObject()) {
      const size_t before = list.size();
      // The flag is passed as false: the nested comparison lists all its differences, and
      // stop_at_first is tested once it is back.
      PersistentDiff(GetObjectProp(*a, prop), GetObjectProp(*b, prop), list, false, excluded);
      if (stop_at_first && list.size() > before) return true;
      continue;
    }
    if (!PropEquals(*a, *b, prop)) {
      list.push_back({"changed " + prop.Name(), b});
      if (stop_at_first) return true;
    }
  }

  const auto* ca = dynamic_cast<const TCollection*>(a);
  const auto* cb = dynamic_cast<const TCollection*>(b);
  if (ca && cb) {
    const int na = ca->Count();
    const int nb = cb->Count();
    // Looks at every position, so in collections of different length an item that only moved is
    // not listed as removed or added.
    auto equalsAnyOf = [](const TPersistent* item, const TCollection* in) {
      for (int k = 0; k < in->Count(); ++k)
        if (PersistentEquals(item, in->GetItem(k))) return true;
      return false;
    };
    if (nb < na) {
      // This may be the only entry: if a holds X, X and b holds X, the second X has an equal in b
      // and is not listed.
      list.push_back({"remItems", b});
      if (stop_at_first) return true;
      for (int i = 0; i < na; ++i) {
        const TCollectionItem* item = ca->GetItem(i);
        if (i < nb && PersistentEquals(item, cb->GetItem(i))) continue;
        if (!equalsAnyOf(item, cb)) list.push_back({"removed", item});
      }
    } else if (na < nb) {
      list.push_back({"addItems", b});
      if (stop_at_first) return true;
      for (int j = 0; j < nb; ++j) {
        const TCollectionItem* item = cb->GetItem(j);
        if (j < na && PersistentEquals(ca->GetItem(j), item)) continue;
        if (!equalsAnyOf(item, ca)) list.push_back({"added", item});
      }
    }
    // Positions are compared only at equal length; otherwise the items behind a removed one would
    // count as moved.
    if (na != nb) return !list.empty();
    for (int i = 0; i < na; ++i) {
      const TCollectionItem* ia = ca->GetItem(i);
      if (PersistentEquals(ia, cb->GetItem(i))) continue;
      int j = 0;
      while (j < nb && !PersistentEquals(ia, cb->GetItem(j))) ++j;
      if (j < nb) {
        // From X, Y, Z to Z, X, Y this gives down from 0 to 1, down from 1 to 2 and up from 2 to
        // 0. j cannot equal i, as that pair was found unequal above.
        list.push_back({fmt::format("moved {} from {} to {}", j < i ? "up" : "down", i, j), cb->GetItem(i)});
        if (stop_at_first) return true;
      } else {
        const size_t before = list.size();
        // With no equal item in b, the two items at this position are taken for one that changed.
        // PersistentEquals compares excluded properties too, so there may be nothing to add here.
        PersistentDiff(ia, cb->GetItem(i), list, false, excluded);
        if (stop_at_first && list.size() > before) return true;
      }
    }
  }
  return !list.empty();
}

}  // namespace zel
