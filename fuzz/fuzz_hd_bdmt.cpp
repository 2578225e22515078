// Reads arbitrary bytes as a disc-library metadata file. Thumbnails are looked up in a
// pretend folder; every one listed must stay inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluray/hd_bdmt.h"
#include "foundation/rtl/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = "\\BDMV\\META\\DL\\";
  zel::TMemoryStream s(std::vector<uint8_t>(data, data + size));
  zel::THdBdmT entry;
  entry.Load(&s, folder + "bdmt_eng.xml",
             [](const std::string& f, const std::string& name) { return f + name; });
  for (int i = 0; i < entry.Thumbnails().Count(); ++i) {
    const std::string& path = entry.Thumbnails()[i];
    if (path.compare(0, folder.size(), folder) != 0) std::abort();
    if (("\\" + path.substr(folder.size()) + "\\").find("\\..\\") != std::string::npos) std::abort();
  }
  return 0;
}
