#pragma once
// The languages of ISO 639 with their two- and three-letter codes, English and native names
// and locale identifiers: stream language codes become names with it, and the media input
// writes the three-letter code into FFmpeg's "language" metadata. Also which code pages read
// right to left, the list of languages for a chooser, and the user's and the system's
// default language. The table is constant; any thread may call.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct TIso639Entry {
  uint32_t Reserved;        // 0 in every row
  uint32_t Locale;          // locale identifier; 1 where none exists; 0 only in row 0
  int32_t Weight;           // rank in choice lists, higher first; -1 for most rows
  char Code2[3];            // ISO 639-1, lower case
  char Code3[4];            // ISO 639-2, lower case
  const char* EnglishName;  // static text
  const char* NativeName;   // static UTF-8 text: the language's name in itself
};

// Row 0 is the undetermined language ("un", "und", "Unspecified"). Languages with a
// bibliographic and a terminology code have one row per code.
std::span<const TIso639Entry> Iso639Table();

// By a 2-letter code (exact, lower case), a 3-letter code, else an English name ("french") or
// a native name, both without regard to case. False, with row null, when nothing matches.
bool FindIso639Language(std::string_view text, const TIso639Entry*& row);
// The first row whose English name occurs in text ("French (France)"), case ignored; null when
// none.
const TIso639Entry* FindIso639LanguageByNamePart(std::string_view text);
// The row of a 2- or 3-letter code (A-Z lowered); row 0 for anything else.
const TIso639Entry& Iso639EntryOfCode(std::string_view code);
// The 3-letter code of a code's row; empty for row 0.
std::string Iso639CodeLetters(std::string_view code);
// The row of a locale identifier (its primary language when no row has it exactly); row 0
// when unknown.
const TIso639Entry& Iso639EntryOfLocale(uint32_t lcid);

// 1 for the Arabic and Hebrew code pages, which read right to left; 0 for the others.
uint8_t CharsetOfCodePage(uint32_t codePage);

// The rows of a language chooser: one per native name, by weight (higher first, equal
// weights in table order).
std::vector<const TIso639Entry*> LanguageChoiceList();

// The language of a locale name such as "fr_FR.UTF-8" or "de"; English for "C", "POSIX" and
// empty names.
const TIso639Entry& LanguageOfLocaleName(std::string_view localeName);
// The user's language (LC_ALL, LC_MESSAGES, LANG) and the system's (/etc/locale.conf or
// /etc/default/locale).
const TIso639Entry& UserDefaultLanguage();
const TIso639Entry& SystemDefaultLanguage();
// The user's locale identifier (UserDefaultLanguage's).
uint32_t UserDefaultLCID();

}  // namespace zel
