// Reads arbitrary bytes as a mimeapps.list, and checks that what the writer makes of it reads
// back the same, before and after a default is set and removed again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "player/desktop/mime_apps_list.h"

namespace {

bool SameGroups(const zel::TMimeAppsList& a, const zel::TMimeAppsList& b) {
  const auto& ga = a.Groups();
  const auto& gb = b.Groups();
  if (ga.size() != gb.size()) return false;
  for (size_t i = 0; i < ga.size(); ++i) {
    if (ga[i].Name != gb[i].Name || ga[i].Lines.size() != gb[i].Lines.size()) return false;
    for (size_t j = 0; j < ga[i].Lines.size(); ++j) {
      const auto& la = ga[i].Lines[j];
      const auto& lb = gb[i].Lines[j];
      if (la.Key != lb.Key || la.Value != lb.Value) return false;
    }
  }
  return true;
}

void ExpectReadsBack(const zel::TMimeAppsList& list) {
  zel::TMimeAppsList again;
  if (!again.Parse(list.Text())) std::abort();
  if (!SameGroups(list, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zel::TMimeAppsList list;
  if (!list.Parse(text)) {
    if (!list.Groups().empty()) std::abort();  // a refused text leaves nothing behind
    return 0;
  }
  ExpectReadsBack(list);
  const std::string type = "audio/mpeg";
  (void)list.DefaultApplication("video/mp4");
  list.SetDefaultValue(type, "zel-media-player.desktop;");
  if (list.DefaultApplication(type) != "zel-media-player.desktop") std::abort();
  ExpectReadsBack(list);
  list.RemoveDefault(type);
  if (!list.DefaultValue(type).empty()) std::abort();
  ExpectReadsBack(list);
  return 0;
}
