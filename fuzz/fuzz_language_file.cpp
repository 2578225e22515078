// Reads arbitrary bytes as a language file and as a reference file of the localiser, applies
// them, and checks that a reference file the localiser writes from what it read reads back the
// same (what was read once stays as it is).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/localiser.h"
#include "foundation/rtl/unicode.h"
#include "temp_folder.h"

namespace {

// Every field a reference file carries, one line per string.
std::string Summary(zel::TLocaliser& loc) {
  std::string out;
  auto add = [&](zel::TStored_Strings& strings) {
    for (int i = 0; i < strings.Count(); ++i) {
      const zel::TStored_string* s = strings.Item(i);
      out += s->StringForSorting() + '\x1F' + s->Getoriginal() + '\x1F' + s->Fcomment + '\x1F' +
             std::to_string(s->Frevision) + '\x1F' + (s->Fobsolete ? "1" : "0") +
             (s->GetValidationRequired() ? "1" : "0") + '\n';
    }
    out += "--\n";
  };
  add(loc.in_code());
  add(loc.in_comps());
  for (int i = 0; i < loc.in_code().Count(); ++i) out += loc.in_code().Item(i)->Ftag + '\n';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTempFolder& folder = FuzzFolder();
  const std::string input = folder.File("Qar_input.ini");
  folder.Write(input, data, size);

  zel::TLocaliser loc;
  loc.Fauto_load = false;
  loc.in_code().Find_or_add("Open");
  loc.in_code().Find_or_add("Cannot open %s");

  zel::TLocale_file file(&loc);
  if (file.Load(input)) {
    (void)file.Display_string();
    (void)file.FQflag_file();
    loc.apply_translation_file(file);
    (void)zel::TranslateInCodeString("Open");
    (void)loc.Getstatus_count(zel::STS_UP_TO_DATE);
  }

  if (loc.load_original(input)) {
    (void)loc.Getstatus_count(zel::STS_NEW_STRING);
    loc.load_translation_file(input);
    // A reference file written from what was read, then that one written again: the two
    // readings must agree.
    const std::string first = folder.File("first.ini");
    const std::string second = folder.File("second.ini");
    if (loc.save_original(first).empty()) std::abort();
    zel::TLocaliser a;
    if (!a.load_original(first)) std::abort();
    if (a.save_original(second).empty()) std::abort();
    zel::TLocaliser b;
    if (!b.load_original(second)) std::abort();
    if (Summary(a) != Summary(b)) std::abort();
  }
  folder.Empty();
  return 0;
}
