// Reads arbitrary bytes as a raw HTTP request and answer, takes the page title and the file
// name from them, runs the link patterns of the URL analyzer over them and reads them as an
// update page. Inputs are cut at 8 KiB so each run stays bounded in time (the patterns are
// lazy and nested; the analyzer itself bounds pages at 1 MiB).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/update/http_hdr.h"
#include "player/update/sanitize_file_name.h"
#include "player/update/update_page.h"
#include "player/update/web_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) size = 8192;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  zel::THttpHdr h;
  h.HttpOUT.FillData(raw);
  h.HttpIN.FillData(raw);
  (void)h.HttpIN.ExtractWebPageTitle();
  (void)h.ContentLengthIN();
  (void)h.ShortHost();
  try {
    (void)h.FileNameExt();
  } catch (const zel::ESanitizeFileName&) {
  }
  std::vector<std::string> links;
  for (const char* p : {"<a.*?href=[\"|\'](.*?)[\"|\'].*?>(.*?)</a>", "data\\=[\"|\'](.*?)[\"|\']",
                        "src\\=[\"|\'](.*?)[\"|\']"})
    if (!zel::RegexCollectGroups(raw, p, links)) __builtin_trap();
  for (std::string& l : links)
    if (!zel::RegexReplace("<.*?>", "", l)) __builtin_trap();
  const std::string version = zel::ReadVersionLine(zel::SplitTextLines(raw));
  if (zel::CompareVersions(version, version) != 0) __builtin_trap();
  return 0;
}
