/*
 * Forwards log calls from any thread to the one installed ILogTarget and drops them while there is
 * none. The global routines share the target pointer and its lock: installing or removing a log
 * takes the lock exclusively, logging takes it shared. A target's methods called from here
 * therefore run under the shared lock and must not call SetProcessLog or ClearProcessLog, which
 * would wait for that same lock for ever.
 */
#include "foundation/rtl/log_base.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace zel {

namespace {
constexpr std::array<std::string_view, LOG_KIND_COUNT> kKindTexts = {
    "----        ", "Verbose     ", "Info        ", "Important   ", "Hint        ",
    "Warning     ", "Error       ", "Critical    ", "DEBUG LVL 1 ", "DEBUG LVL 2 ",
    "DEBUG LVL 3 ", "DEBUG LVL 4 ", "DEBUG LVL 5 "};

// Readers hold the lock while calling into the log, so the log cannot be removed (and
// destroyed) under a caller on another thread.
std::shared_mutex& TargetLock() {
  // Local to the function, so it is constructed on first use, even when another file's static
  // initialiser logs.
  static std::shared_mutex lock;
  return lock;
}
ILogTarget* gTarget = nullptr;
}  // namespace

std::string_view LogKindText(TLog_Kind kind) {
  // A number past the last kind gets a text of the same 12-character width instead of an index
  // beyond the table.
  return kind < LOG_KIND_COUNT ? kKindTexts[kind] : std::string_view("Unknown     ");
}

void SetProcessLog(ILogTarget* target) {
  std::unique_lock g(TargetLock());
  gTarget = target;
}

void ClearProcessLog(ILogTarget* target) {
  // Waits for log calls in progress, so after the return these routines no longer use the removed
  // target.
  std::unique_lock g(TargetLock());
  if (gTarget == target) gTarget = nullptr;
}

ILogTarget* ProcessLog() {
  // The lock covers only the reading of the pointer; the caller must see to it that the target
  // outlives its use.
  std::shared_lock g(TargetLock());
  return gTarget;
}

void AddLogMessage(TLog_Kind kind, const std::string& text) {
  std::shared_lock g(TargetLock());
  if (gTarget) gTarget->AddLog(kind, text);
}

void ILogTarget::AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args) {
  std::string text;
  try {
    text = Format(fmt, args);
  } catch (const std::exception&) {
    text = std::string(fmt);
  }
  AddLog(kind, text);
}

void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args) {
  std::shared_lock g(TargetLock());
  if (gTarget) gTarget->AddLogFormatted(kind, fmt, args);
}

void ILogTarget::AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& params,
                                TNamedFill fill) {
  AddLog(kind, fill(tmpl, params));
}

void AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& params,
                    TNamedFill fill) {
  std::shared_lock g(TargetLock());
  if (gTarget) gTarget->AddLogComposed(kind, tmpl, params, fill);
}

void AddLogException(const std::exception& e) {
  std::shared_lock g(TargetLock());
  if (gTarget) gTarget->AddException(e);
}

}  // namespace zel
