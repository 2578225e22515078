/*
 * Turns four-character codes into readable log text and maps RIFF INFO chunk codes to metadata
 * names. Both work on the code as a 32-bit number with its first character in the lowest byte, the
 * form MakeFourCC builds. The name table is fixed at compile time, and the functions keep no state
 * between calls.
 */
#include "foundation/four_cc.h"

#include <fmt/format.h>

namespace zel {

namespace {

// The array reference takes exactly four characters and the terminator, so a literal of another
// length does not compile. The id views a string literal, which lives as long as the program.
constexpr Triff_metadata_entry Row(const char (&code)[5], std::string_view id) {
  return {MakeFourCC(code), id};
}

// Searched in this order: where codes share a name the first row answers.
constexpr Triff_metadata_entry kRiffInfo[] = {
    Row("AGES", "rated"),
    Row("CMNT", "comment"),
    Row("CODE", "encodedBy"),
    Row("COMM", "comments"),
    Row("DIRC", "directory"),
    Row("DISP", "soundSchemeTitle"),
    Row("DTIM", "dateTimeOriginal"),
    Row("GENR", "genre"),
    Row("IARL", "archivalLocation"),
    Row("IART", "artist"),
    Row("IAS1", "firstLanguage"),
    Row("IAS2", "secondLanguage"),
    Row("IAS3", "thirdLanguage"),
    Row("IAS4", "fourthLanguage"),
    Row("IAS5", "fifthLanguage"),
    Row("IAS6", "sixthLanguage"),
    Row("IAS7", "seventhLanguage"),
    Row("IAS8", "eighthLanguage"),
    Row("IAS9", "ninthLanguage"),
    Row("IBSU", "baseURL"),
    Row("ICAS", "defaultAudioStream"),
    Row("ICDS", "costumeDesigner"),
    Row("ICMS", "commissioned"),
    Row("ICMT", "comment"),
    Row("ICNM", "cinematographer"),
    Row("ICNT", "country"),
    Row("ICOP", "copyright"),
    Row("ICRD", "dateCreated"),
    Row("ICRP", "cropped"),
    Row("IDIM", "dimensions"),
    Row("IDPI", "dotsPerInch"),
    Row("IDST", "distributedBy"),
    Row("IEDT", "editedBy"),
    Row("IENC", "encodedBy"),
    Row("IENG", "engineer"),
    Row("IGNR", "genre"),
    Row("IKEY", "keywords"),
    Row("ILGT", "lightness"),
    Row("ILGU", "logoURL"),
    Row("ILIU", "logoIconURL"),
    Row("ILNG", "language"),
    Row("IMBI", "moreInfoBannerImage"),
    Row("IMBU", "moreInfoBannerURL"),
    Row("IMED", "medium"),
    Row("IMIT", "moreInfoText"),
    Row("IMIU", "moreInfoURL"),
    Row("IMUS", "musicBy"),
    Row("INAM", "title"),
    Row("IPDS", "productionDesigner"),
    Row("IPLT", "numColors"),
    Row("IPRD", "product"),
    Row("IPRO", "producedBy"),
    Row("IRIP", "rippedBy"),
    Row("IRTD", "rating"),
    Row("ISBJ", "subject"),
    Row("ISFT", "software"),
    Row("ISGN", "secondaryGenre"),
    Row("ISHP", "sharpness"),
    Row("ISRC", "source"),
    Row("ISRF", "sourceForm"),
    Row("ISTD", "productionStudio"),
    Row("ISTR", "starring"),
    Row("ITCH", "technician"),
    Row("IWMU", "watermarkURL"),
    Row("IWRI", "writtenBy"),
    Row("LANG", "language"),
    Row("LOCA", "location"),
    Row("PRT1", "part"),
    Row("PRT2", "numberOfParts"),
    Row("RATE", "rate"),
    Row("STAR", "starring"),
    Row("STAT", "statistics"),
    Row("TAPE", "tapeName"),
    Row("TCDO", "endTimecode"),
    Row("TCOD", "startTimecode"),
    Row("TITL", "title"),
    Row("TLEN", "length"),
    Row("TORG", "organization"),
    Row("TRCK", "trackNumber"),
    Row("TURL", "URL"),
    Row("TVER", "version"),
    Row("VMAJ", "vegasVersionMajor"),
    Row("VMIN", "vegasVersionMinor"),
    Row("YEAR", "year"),
    Row("strn", "name"),
};

}  // namespace

// Walks the bytes from the lowest up, so the characters come out in file order. 0x00636261 holds
// the bytes 61, 62, 63 and 00 and gives "abc"#$00 (0x00636261).
std::string FourCCToText(uint32_t fcc) {
  std::string text;
  bool quoted = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t byte = static_cast<uint8_t>(fcc >> (8 * i));
    // A double quote itself is shown by its code, so the quoting stays unambiguous.
    const bool printable = byte >= 32 && byte <= 127 && byte != '"';
    // quoted tells whether a quote is open, so neighbouring printable bytes share one pair and the
    // quote is closed before a #$ code is written.
    if (printable != quoted) {  // opens or closes a run of printable characters
      text += '"';
      quoted = printable;
    }
    if (printable)
      text += static_cast<char>(byte);
    else
      text += fmt::format("#${:02X}", byte);
  }
  // A run that reaches the fourth byte has no later byte to close it.
  if (quoted) text += '"';
  text += fmt::format(" (0x{:08X})", fcc);
  return text;
}

// The whole code must match, case included, so "inam" does not find the INAM row. On failure entry
// keeps what the caller had in it.
bool FindRiffMetadataEntry(uint32_t fcc, Triff_metadata_entry& entry) {
  for (const Triff_metadata_entry& row : kRiffInfo) {
    if (row.fcc == fcc) {
      entry = row;
      return true;
    }
  }
  return false;
}

}  // namespace zel
