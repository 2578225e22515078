#pragma once
// Record kinds of the process log and the global logging routines. Any thread may call the
// routines; they do nothing while no log is installed (for example before the main window
// exists), so low-level code logs without holding a reference to the log.

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/format.h"

namespace zel {

enum TLog_Kind : uint8_t {
  LK_DECORATION,
  LK_VERBOSE,
  LK_INFO,
  LK_IMPORTANT,
  LK_HINT,
  LK_WARNING,
  LK_ERROR,
  LK_CRITICAL,
  LK_DBG_1,
  LK_DBG_2,
  LK_DBG_3,
  LK_DBG_4,
  LK_DBG_5,
};
constexpr int LOG_KIND_COUNT = LK_DBG_5 + 1;

// Set of kinds, bit n = kind n.
using TLog_Kinds = uint16_t;
constexpr TLog_Kinds LogKindBit(TLog_Kind k) {
  return static_cast<TLog_Kinds>(1u << k);
}

// The 12-character text of a kind, as it appears in log files.
std::string_view LogKindText(TLog_Kind kind);

// Fills the named places of a template ("{a,b}text {a} {b}") with values.
using TNamedFill = std::string (*)(std::string_view tmpl, const std::vector<std::string>& values);

// What the global routines talk to: the process log once it exists.
class ILogTarget {
 public:
  virtual ~ILogTarget() = default;
  virtual void AddLog(TLog_Kind kind, const std::string& text) = 0;
  virtual void AddException(const std::exception& e) = 0;
  // The format string is what a translation is looked up by, so a log that translates
  // overrides this to translate before filling; the default fills and adds the text (the
  // format text itself when it does not fit the arguments).
  virtual void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args);
  // The same for a template with named places, filled by fill; a log that translates looks
  // the whole template up first. The default fills and adds the text.
  virtual void AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& params,
                              TNamedFill fill);
};

// Installs (or, with nullptr, removes) the process log. Removing only succeeds for the
// target that is installed, so a stale log cannot uninstall its successor.
void SetProcessLog(ILogTarget* target);
void ClearProcessLog(ILogTarget* target);
ILogTarget* ProcessLog();

void AddLogMessage(TLog_Kind kind, const std::string& text);
void AddLogException(const std::exception& e);
// Texts from outside (file names, messages of other programs) are filled in as arguments or
// params, never into the text or format itself: the log then keeps each of them to its line.
void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args);
inline void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::initializer_list<TVarRec> args) {
  AddLogFormatted(kind, fmt, std::span<const TVarRec>(args.begin(), args.size()));
}
// FormatNamed of the foundation is the fill; its header offers the call without it.
void AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& params,
                    TNamedFill fill);

}  // namespace zel
