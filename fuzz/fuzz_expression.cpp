// Parses and evaluates arbitrary text as an option-value expression. A text that does not
// parse must say why; one that parses evaluates to a number (NaN allowed) in bounded time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/expression_evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zel::Texpression_evaluator ev;
  if (!ev.parse(text)) {
    if (!text.empty() && ev.error_text().empty()) std::abort();
    if (ev.char_pos() < 1 || static_cast<size_t>(ev.char_pos()) > text.size() + 1) std::abort();
    return 0;
  }
  (void)ev.eval();
  // A second evaluation starts from fresh variables and loop counts.
  (void)ev.eval();
  (void)zel::EvalInt(text, 0);
  ev.SetCaseSensitive(true);
  if (ev.parse(text)) (void)ev.eval();
  return 0;
}
