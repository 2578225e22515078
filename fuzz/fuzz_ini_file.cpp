// Reads arbitrary bytes as an INI file (UTF-16 by its byte-order mark, else UTF-8), reads
// every value in every typed form, and checks that what was read survives a write to disk
// and a read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "temp_folder.h"

namespace {

void ReadEverything(const zel::TMemIniFile& ini) {
  zel::TStringList sections, keys, lines;
  ini.ReadSections(sections);
  for (int s = 0; s < sections.Count(); ++s) {
    const std::string& section = sections[s];
    if (!ini.SectionExists(section)) std::abort();
    ini.ReadSection(section, keys);
    ini.ReadSectionValues(section, lines);
    if (keys.Count() != lines.Count()) std::abort();
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string& key = keys[k];
      if (!ini.ValueExists(section, key)) std::abort();
      (void)ini.ReadString(section, key, "");
      (void)ini.ReadInteger(section, key, 0);
      (void)ini.ReadInt64(section, key, 0);
      (void)ini.ReadBool(section, key, false);
      (void)ini.ReadFloat(section, key, 0);
      (void)ini.ReadDateTime(section, key, 0);
    }
  }
}

bool IsValidUtf8(const std::string& s) {
  return zel::Utf16ToUtf8(zel::Utf8ToUtf16(s)) == s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zel::TMemIniFile ini(FuzzFolder().File("fuzz.ini"));
  ini.SetText(bytes);
  ReadEverything(ini);

  // Parsing the text it gives is stable: nothing is lost or changed by a second reading.
  const std::string text = ini.GetText();
  zel::TMemIniFile again(FuzzFolder().File("again.ini"));
  again.SetText(text);
  if (again.GetText() != text) std::abort();

  // Through the UTF-16 file nothing is lost either (texts that are not UTF-8 excepted: their
  // bad sequences become U+FFFD by design).
  if (IsValidUtf8(text)) {
    ini.UpdateFile();
    const zel::TMemIniFile reread(ini.FileName());
    if (reread.GetText() != text) std::abort();
  }
  FuzzFolder().Empty();
  return 0;
}
