// Arbitrary bytes as the text of an SSA/ASS event: every "\fn" family that the made-up font
// list does not answer is written as the default family. The result names only answered
// families or the default one, is its own fixed point, grows by at most the default family a
// tag, and each tag is asked about once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "subtitles/ass_limits.h"

namespace {

constexpr std::string_view kDefault = "Default Family";

// Families of an even length are answered.
bool Answered(std::string_view family) {
  return family.size() % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t tags = 0, asked = 0;
  zel::ForEachAssFontName(text, [&](std::string_view) { ++tags; });
  bool changed = false;
  const std::string out = zel::RedirectAssFontNames(
      text, kDefault, [&](std::string_view f) { return ++asked, Answered(f); }, &changed);
  if (asked > tags) std::abort();
  if (changed != (out != text)) std::abort();
  if (out.size() > text.size() + tags * kDefault.size()) std::abort();
  zel::ForEachAssFontName(out, [&](std::string_view f) {
    if (f != kDefault && !Answered(f)) std::abort();
  });
  bool again = true;
  if (zel::RedirectAssFontNames(out, kDefault, Answered, &again) != out || again) std::abort();
  return 0;
}
