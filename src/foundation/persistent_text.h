#pragma once
// The persistent text format: the published properties of an object (nested objects and
// collections included) as one line of text, read back by name or by position; plus a deep
// comparison and a difference list of two objects. Filters store their settings in it and a
// filter chain joins them into its configuration.
//
//   object     := "(" [item {", " item}] [", " collection] ")"
//   item       := Name "=" value | Name object
//   collection := ItemClassName "#" Count "[ " object {", " object} " ]"
//
// Values: integers in decimal; Booleans and enumerations by name; floats in the general form
// with up to 15 significant digits ("." decimal separator, exponent as "E-5"); strings between
// double quotes with inner double quotes doubled; a set of one member by its name, any other
// set as its member names joined by "," between double quotes.
//
// Pure functions over the objects given; the caller serialises access to those objects.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/persistent.h"

namespace zel {

// Builds the text of obj into text; with_names false writes bare values in property order.
void PersistentToText(const TPersistent& obj, bool with_names, std::string& text);
std::string PersistentToText(const TPersistent& obj, bool with_names = true);

// Reads properties into obj from p up to end, advancing p. Start at a header name followed by
// the object's group, or just after the group's opening parenthesis. Syntax errors end the read
// with True (what was read stays); False only for a structural error (a collection where none
// belongs, an unknown delimiter, nesting beyond 64 levels) or an object without properties.
// Values that do not fit their property keep the current value; unknown enumeration or set
// member names are skipped and logged.
bool PersistentFromText(TPersistent& obj, const char*& p, const char* end);
bool PersistentFromText(TPersistent& obj, std::string_view text);

// The tokenizer: name is the text before "=" or ":" (or before "(" / "["), value the text
// before ")", ",", ";" or "]"; p is left on that delimiter. A value between double quotes keeps
// its quotes. False at the end of the text, or on a syntax error with name "Syntax error" and
// the reason in value.
bool NextConfigToken(const char*& p, const char* end, std::string& name, std::string& value);

// Skips tab, line feed, carriage return and space.
void SkipConfigBlanks(const char*& p, const char* end);
// From just after an opening parenthesis to just after its closing one (or end); parentheses
// inside double quotes do not count.
void SkipConfigGroup(const char*& p, const char* end);

// Same class name, equal published properties (nested objects deeply), and for collections
// equal items at equal positions. Two nulls are equal.
bool PersistentEquals(const TPersistent* a, const TPersistent* b);

struct TDiffEntry {
  std::string Text;           // "changed contrast", "moved up from 3 to 1", "added", ...
  const TPersistent* Object;  // borrowed: the object the entry is about, may be nullptr
};

// Adds to list the differences from a to b: "removed", "added", "lost" (other class),
// "changed " + property name, "remItems", "addItems", "moved up from i to j",
// "moved down from i to j". Properties named in excluded (ignoring case) are not compared.
// With stop_at_first it returns at the first difference. True when list is not empty.
bool PersistentDiff(const TPersistent* a, const TPersistent* b, std::vector<TDiffEntry>& list,
                    bool stop_at_first, const std::vector<std::string>& excluded = {});

}  // namespace zel
