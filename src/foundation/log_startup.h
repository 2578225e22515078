#pragma once
// The player's process log as main makes it: the main log and the crash log named after the
// running product in the maker's data folder, the session start with the system, command line,
// memory and processor lines, and the clean stop at exit. Call both from main's thread.

#include <memory>
#include <string>
#include <vector>

#include "foundation/custom_log.h"

namespace zel {

// Sets up the two files of the player's log on log: "<short name>.log" (newest first, at most
// 5000 lines, written at close) and "<short name>.crash.log" (rewritten on every record).
void ConfigurePlayerLogFiles(TCustomLog& log, const std::string& shortName);

// The instruction-set line's value: "sse5", "sse4", "sse3", "3DNow", "sse2", "sse", "MMX" or
// "Pentium (no MMX)".
std::string SupportedInstructionSetName();

// Makes the process log, starts its session and writes the start-up lines. A crash log left
// by an earlier run is reported as a warning and then moved aside (".old" appended), so it is
// reported once. Returns the crash logs that were found.
std::unique_ptr<Tlog> StartProcessLog(std::vector<std::string>* crashLogsFound = nullptr);
// Ends the session ("Log session stop", main log written, crash log deleted) and frees it.
void StopProcessLog(std::unique_ptr<Tlog> log);

}  // namespace zel
