#include "foundation/log_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "foundation/cpu_info.h"
#include "foundation/product_info.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/task_pool.h"
#include "foundation/termination_request.h"

namespace zel {

namespace {

// Distinct cores of the online processors by the kernel's topology; the processor count when
// the topology cannot be read.
int SystemCoreCount(int processors) {
  std::set<std::pair<std::string, std::string>> cores;
  for (int cpu = 0; cpu < processors && cpu < 4096; ++cpu) {
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string package, core;
    if (!(std::ifstream(dir + "physical_package_id") >> package) || !(std::ifstream(dir + "core_id") >> core))
      return processors;
    cores.emplace(package, core);
  }
  return cores.empty() ? processors : int(cores.size());
}

}  // namespace

void ConfigurePlayerLogFiles(TCustomLog& log, const std::string& shortName) {
  TLogfiles& files = log.Files();
  files.Clear();
  TLogFile* main = files.AddFile();
  main->Setname(shortName);
  main->Setpath("ZEL");
  main->Setfilename(shortName + ".log");
  main->Fstorage_style = LSS_APPEND_TOP;
  main->Ftrigger = LST_AT_PROGRAM_CLOSE;
  main->Fmax_line = 5000;
  TLogFile* crash = files.AddFile();
  crash->Setname(shortName + "crash");
  crash->Setpath("ZEL");
  crash->Setfilename(shortName + ".crash.log");
  crash->Fstorage_style = LSS_OVERWRITE;
  crash->Ftrigger = LST_CRASH_LOG_FILE;
}

std::string SupportedInstructionSetName() {
  const TCpuInfo& cpu = CpuInfo();
  if (cpu.HasSse(sfSSE5)) return "sse5";
  if (cpu.HasSse(sfSSE41) || cpu.HasSse(sfSSE42) || cpu.HasSse(sfSSE4A)) return "sse4";
  if (cpu.HasSse(sfSSE3)) return "sse3";
  if (cpu.Has3DNow) return "3DNow";
  if (cpu.HasSse(sfSSE2)) return "sse2";
  if (cpu.HasSse(sfSSE)) return "sse";
  if (cpu.HasMmx) return "MMX";
  return "Pentium (no MMX)";
}

namespace {

// Crash logs reported at a start are kept for the user to send, the newest few of them.
constexpr size_t kKeptReportedCrashLogs = 5;

// Removes the oldest reported crash logs of the family of crashFile (".../Name.crash_PID1.log":
// every "Name.crash_PID*.log.old" beside it) beyond the newest kKeptReportedCrashLogs.
void PruneReportedCrashLogs(const std::string& crashFile) {
  namespace fs = std::filesystem;
  const fs::path path(crashFile);
  const std::string name = path.filename().string();
  const size_t pid = name.rfind("_PID");
  if (pid == std::string::npos) return;
  const std::string prefix = name.substr(0, pid + 4);
  std::vector<std::pair<fs::file_time_type, fs::path>> reported;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.starts_with(prefix) && n.ends_with(".log.old") && it->is_regular_file(ec))
      reported.emplace_back(it->last_write_time(ec), it->path());
  }
  if (reported.size() <= kKeptReportedCrashLogs) return;
  std::sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kKeptReportedCrashLogs; i < reported.size(); ++i) fs::remove(reported[i].second, ec);
}

}  // namespace

std::unique_ptr<Tlog> StartProcessLog(std::vector<std::string>* crashLogsFound) {
  auto log = std::make_unique<Tlog>();
  const TZELProduct* product = RunningSoftwareInformation();
  ConfigurePlayerLogFiles(*log,
                          product && !product->ShortName.empty() ? product->ShortName : "ZelMediaPlayer");
  log->SetAccept_kinds(0xFF);  // LK_DECORATION to LK_CRITICAL

  std::vector<std::string> found;
  log->OnCrashFilePresent = [&found](TCustomLog&, const std::string& fileName, TLogFile&) {
    found.push_back(fileName);
  };
  log->Start();
  log->OnCrashFilePresent = nullptr;
  for (const std::string& fn : found) {
    log->AddLog(LK_WARNING, "The previous session ended abnormally; its crash log is %s", {fn + ".old"});
    std::rename(fn.c_str(), (fn + ".old").c_str());
  }
  if (!found.empty()) PruneReportedCrashLogs(found.front());
  if (crashLogsFound) *crashLogsFound = found;

  log->AddBasicInfo(LK_INFO);
  log->AddCommandLine(true, LK_INFO);
  log->AddMemory(LK_INFO);
  const TCpuInfo& cpu = CpuInfo();
  const std::string name(Trim(cpu.CpuName, " "));
  // The processor's own counts describe one package, and a virtual machine's often nothing
  // true: the system's counts are those of the machine the program runs on.
  const int threads = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const int cores = SystemCoreCount(threads);
  if (cores == 1 && threads > 1)
    log->AddLog(LK_INFO, "Tuning Performances for %s with %d logical core(s)", {name, threads});
  else
    log->AddLog(LK_INFO, "Tuning Performances for %s with %d core(s) CPU", {name, cores});
  log->AddLog(LK_INFO, "Maximum number of threads detected: %d - parallelize up to %d",
              {threads, TaskPoolThreadCount()});
  log->AddLog(LK_INFO, "Supported instruction set: %s", {SupportedInstructionSetName()});
  // A termination signal that the program cannot answer in time still closes the session: the
  // main log is written and the crash log deleted, as a clean stop does.
  // The log names each save that the end cut, and what stays of its file.
  SetForcedEndStep([session = log.get()](const TForcedEndCut& cut) {
    const TSaveUnderWay saving;
    if (cut.Signal != 0) session->AddLog(LK_INFO, "Closing on signal %d", {cut.Signal});
    for (const std::string& file : cut.Files) {
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0)
        session->AddLog(LK_WARNING, "Closing: the save of \"%s\" did not end in time; the old file was kept",
                        {file});
      else
        session->AddLog(LK_WARNING,
                        "Closing: the save of \"%s\" did not end in time; the file was not written", {file});
    }
    if (cut.Saved) session->AddLog(LK_INFO, "Closing: the rest of the close did not end in time");
    session->Stop();
  });
  return log;
}

void StopProcessLog(std::unique_ptr<Tlog> log) {
  if (!log) return;
  ClearForcedEndStep();
  {
    // The log's rewrite is a save: a forced end waits for it while it goes on.
    const TSaveUnderWay saving;
    log->Stop();
    log.reset();
  }
  ClosingStepsDone();
}

}  // namespace zel
