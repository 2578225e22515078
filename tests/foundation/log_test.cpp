#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/custom_log.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "support/state_wait.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a file written by the log: byte-order mark first, every line ended by CR LF.
std::vector<std::string> CrLfLines(const std::string& bytes) {
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines;
  size_t start = 3;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CR LF at " << start;
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string TextOf(const std::string& line) {
  const size_t tab = line.rfind('\t');
  return tab == std::string::npos ? line : line.substr(tab + 1);
}

// How many of texts hold part.
long CountOf(const std::vector<std::string>& texts, const std::string& part) {
  return std::count_if(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A fresh folder for one test's files.
std::string TestFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zel-log-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// The player's two files, in folder.
void UseFiles(TCustomLog& log, const std::string& folder, int maxLines = 5000) {
  TLogfiles& files = log.Files();
  files.Clear();
  TLogFile* main = files.AddFile();
  main->SetFqFileName(folder + "/Test.log");
  main->Fmax_line = maxLines;
  TLogFile* crash = files.AddFile();
  crash->SetFqFileName(folder + "/Test.crash.log");
  crash->Fstorage_style = LSS_OVERWRITE;
  crash->Ftrigger = LST_CRASH_LOG_FILE;
}

std::vector<std::string> CrashFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.find("crash_PID") != std::string::npos && n.size() > 4 && n.substr(n.size() - 4) == ".log")
      names.push_back(n);
  }
  return names;
}

// Templates shared with dialogs break their lines with "<br>"; the log keeps one line of plain
// text, and a "<br>" that comes from outside (a file name) stays as it is.
TEST(LogRecords, ComposedLinesLoseTheDialogsLineBreakTags) {
  Tlog log;
  log.Files().Clear();
  log.Start();
  const struct {
    const char* tmpl;
    const char* value;
    const char* expected;
  } cases[] = {
      {"{FileName}No valid structure found in: <br>{FileName}", "/m/d", "No valid structure found in: /m/d"},
      {"{FileName}Error while reading: {FileName}<br>", "/m/d", "Error while reading: /m/d"},
      {"{FileName}Sorry,<br>{FileName} failed", "x", "Sorry, x failed"},
      {"{FileName}Cannot open {FileName}", "a<br>b.mkv", "Cannot open a<br>b.mkv"},
  };
  for (const auto& c : cases) {
    log.AddLogComposed(LK_INFO, c.tmpl, {c.value});
    EXPECT_EQ(log.LastLogEntry(), c.expected) << c.tmpl;
  }
  log.Stop();
}

TEST(LogRecords, NumberingKindsAndSessionState) {
  Tlog log;
  log.Files().Clear();
  log.AddLog(LK_INFO, "before start");  // no session: dropped
  log.AddBoolean("shown anyway", true, LK_INFO);
  log.Start();
  log.SetAccept_kinds(log.GetAccept_kinds() & ~LogKindBit(LK_VERBOSE));
  log.AddLog(LK_VERBOSE, "not accepted");
  log.AddBoolean("flag", false, LK_VERBOSE);  // kinds do not apply to it
  log.AddLog(LK_WARNING, "Cannot open %s", {std::string("a.mkv")});
  log.AddLog(LK_ERROR, "Bad %d", {std::string("not a number")});  // keeps the format text
  log.AddLogComposed(LK_INFO, "{app,file}{file} - {app}", {"Zel", "film.mkv"});

  std::vector<std::string> texts;
  std::vector<uint32_t> ids;
  for (const auto& r : log.LogEvents()) texts.push_back(r->localised), ids.push_back(r->Id);
  const std::vector<std::string> expected = {"[x] shown anyway",  "",       "[ ] flag",
                                             "Cannot open a.mkv", "Bad %d", "film.mkv - Zel"};
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i == 1) {
      EXPECT_NE(texts[i].find("Log session start"), std::string::npos);
    } else {
      EXPECT_EQ(texts[i], expected[i]);
    }
    EXPECT_EQ(ids[i], i + 1);
  }
  // Every file writes translated texts, so the formatted records keep no English text.
  const auto records = log.LogEvents();
  EXPECT_EQ(records[3]->Unlocalised, "");
  log.AddLog(LK_INFO, std::string("plain"));
  EXPECT_EQ(log.LogEvents().back()->Unlocalised, "plain");
  EXPECT_EQ(log.LastLogEntry(), "plain");

  log.Clear();
  log.AddLog(LK_INFO, std::string("after clear"));
  ASSERT_EQ(log.LogEvents().size(), 1u);
  EXPECT_EQ(log.LogEvents()[0]->Id, expected.size() + 2);  // the numbering goes on
  log.Stop();
  const size_t count = log.LogEvents().size();
  log.AddLog(LK_INFO, std::string("after stop"));
  EXPECT_EQ(log.LogEvents().size(), count);
  EXPECT_NE(log.LogEvents().back()->localised.find("Log session stop  "), std::string::npos);
}

TEST(LogRecords, KindTextsAndFormattedLines) {
  TLogRecord r;
  r.Id = 7;
  r.Kind = LK_INFO;
  struct Case {
    const char* text;
    TLog_Kind after;
  };
  for (const Case& c : {Case{"Info", LK_INFO}, Case{"Error       ", LK_ERROR}, Case{"error       ", LK_ERROR},
                        Case{"DEBUG LVL 5 ", LK_DBG_5}}) {
    r.SetKind_AsText(c.text);
    EXPECT_EQ(r.Kind, c.after) << c.text;
  }
  r.Kind = LK_ERROR;
  EXPECT_EQ(r.GetFormatedLine("{kind}|{id}|{unknown}"), "Error       |7|{unknown}");
  r.When = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  r.localised = "text";
  EXPECT_EQ(r.GetLine(true), "2024-03-05 14:07:09\tError       \ttext");
}

TEST(LogRecords, OneLogPerProcessAndTheGlobalRoutines) {
  AddLogMessage(LK_INFO, "no log: nothing happens");
  {
    Tlog log;
    log.Files().Clear();
    EXPECT_THROW(
        {
          try {
            Tlog second;
          } catch (const EZelException& e) {
            EXPECT_STREQ(e.what(), "Log component can be only added once per application");
            throw;
          }
        },
        EZelException);
    log.Start();
    AddLogMessage(LK_INFO, "through the routine");
    AddLogFormatted(LK_INFO, "%d files", {3});
    AddLogException(EConvertError("bad value"));
    const auto records = log.LogEvents();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1]->localised, "through the routine");
    EXPECT_EQ(records[2]->localised, "3 files");
    EXPECT_EQ(records[3]->localised, "Exception \"EConvertError\" : \"bad value\"");
    EXPECT_EQ(records[3]->Kind, LK_ERROR);
  }
  EXPECT_EQ(ProcessLog(), nullptr);
  Tlog again;  // the first one is gone, so a new one may exist
}

TEST(LogFiles, TwoSessionsGiveTheNewestSessionFirstWithBomAndCrLf) {
  const std::string folder = TestFolder("sessions");
  for (int session = 1; session <= 2; ++session) {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
    for (int i = 1; i <= 3; ++i) log.AddLog(LK_INFO, "session %d record %d", {session, i});
  }
  const std::string path = folder + "/Test.log";
  const std::vector<std::string> lines = CrLfLines(ReadBytes(path));
  ASSERT_EQ(lines.size(), 2u * (5 + 2));
  // Newest first within and across sessions; two blank lines after each session's block.
  const std::vector<std::string> texts = {
      "stop", "session 2 record 3", "session 2 record 2", "session 2 record 1", "start", " ", " ",
      "stop", "session 1 record 3", "session 1 record 2", "session 1 record 1", "start", " ", " "};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == "stop")
      EXPECT_NE(lines[i].find("\t" + std::string(20, '*') + " Log session stop  "), std::string::npos)
          << lines[i];
    else if (texts[i] == "start")
      EXPECT_NE(lines[i].find("\t" + std::string(20, '*') + " Log session start "), std::string::npos)
          << lines[i];
    else if (texts[i] == " ")
      EXPECT_EQ(lines[i], " ");
    else
      EXPECT_EQ(TextOf(lines[i]), texts[i]);
  }
  EXPECT_EQ(lines[1].substr(19), "\tInfo        \tsession 2 record 3");
  // What an outside tool makes of the file.
  const std::string command = "file -b '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof(buf) - 1, pipe);
  pclose(pipe);
  const std::string description(buf, n);
  EXPECT_NE(description.find("UTF-8"), std::string::npos) << description;
  EXPECT_NE(description.find("BOM"), std::string::npos) << description;
  EXPECT_NE(description.find("CRLF"), std::string::npos) << description;
  EXPECT_TRUE(CrashFilesIn(folder).empty());  // clean stops leave no crash log
}

TEST(LogFiles, AppendTopKeepsTheNewestLinesUpToTheLimit) {
  const std::string folder = TestFolder("limit");
  {
    std::ofstream old(folder + "/Test.log", std::ios::binary);
    old << "\xEF\xBB\xBF";
    for (int i = 0; i < 4999; ++i) old << "old " << i << "\r\n";
  }
  {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
    log.AddLog(LK_INFO, std::string("new"));
  }
  const auto lines = CrLfLines(ReadBytes(folder + "/Test.log"));
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(TextOf(lines[1]), "new");
  EXPECT_EQ(lines[5], "old 0");
  EXPECT_EQ(lines.back(), "old 4994");  // 3 records and 2 blank lines pushed 5 old lines off
}

TEST(LogFiles, RepeatedSavesReplaceTheirOwnBlockCountingPhysicalLines) {
  const std::string folder = TestFolder("resave");
  {
    std::ofstream old(folder + "/Test.log", std::ios::binary);
    old << "\xEF\xBB\xBF"
        << "older session\r\n";
  }
  Tlog log;
  UseFiles(log, folder);
  log.Files().Logfile(0)->Ftrigger = LST_ON_EVERY_CHANGE;
  log.Files().Logfile(0)->Fsort_style = LS_ID;
  log.Start();
  log.AddLog(LK_INFO, std::string("first\r\nsecond line\nthird line"));
  log.AddLog(LK_INFO, std::string("last"));
  // The third save removed exactly the five physical lines of the second one.
  const auto lines = CrLfLines(ReadBytes(folder + "/Test.log"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[0].find("Log session start"), std::string::npos);
  EXPECT_EQ(TextOf(lines[1]), "first");
  const std::vector<std::string> rest = {"second line", "third line"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4), rest);
  EXPECT_EQ(TextOf(lines[4]), "last");
  const std::vector<std::string> tail = {" ", " ", "older session"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), tail);
}

TEST(LogFiles, CrashLogLivesBesideTheSessionAndGoesAtACleanStop) {
  const std::string folder = TestFolder("crash");
  const std::string expected = folder + "/Test.crash_PID" + std::to_string(getpid()) + ".log";
  Tlog log;
  UseFiles(log, folder);
  EXPECT_EQ(log.Files().Logfile(1)->GetFqFileName(), expected);
  log.Start();
  log.AddLog(LK_ERROR, std::string("something failed"));
  auto lines = CrLfLines(ReadBytes(expected));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(lines[1]), "something failed");  // added at its end with each record, oldest first
  EXPECT_FALSE(log.Files().Logfile(1)->SaveRequired(true));

  // A crash log that changes its name takes its file along.
  log.Files().Logfile(1)->Setfilename("Renamed.crash.log");
  const std::string renamed = folder + "/Renamed.crash_PID" + std::to_string(getpid()) + ".log";
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_TRUE(fs::exists(renamed));
  log.AddLog(LK_INFO, std::string("after the rename"));
  EXPECT_EQ(CrLfLines(ReadBytes(renamed)).size(), 3u);
  log.Stop();
  EXPECT_FALSE(fs::exists(renamed));
  EXPECT_TRUE(CrashFilesIn(folder).empty());
}

TEST(LogFiles, PidGoesBeforeTheExtensionOrAtTheEnd) {
  Tlog log;
  TLogFile* f = log.Files().Logfile(1);
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* path;
    std::string expected;
  };
  for (const Case& c : {Case{"/logs/X.crash.log", "/logs/X.crash_PID" + pid + ".log"},
                        Case{"/logs/X", "/logs/X_PID" + pid}}) {
    f->SetFqFileName(c.path);
    EXPECT_EQ(f->GetFqFileName(), c.expected);
  }
  log.Files().Clear();
}

TEST(LogFiles, AFailedSaveIsRetriedWithoutWaitingForANewRecord) {
  const std::string folder = TestFolder("retry");
  const std::string blocked = folder + "/sub";
  { std::ofstream(blocked) << "a file where the folder should be"; }
  Tlog log;
  log.Files().Clear();
  TLogFile* f = log.Files().AddFile();
  f->SetFqFileName(blocked + "/Every.log");
  f->Ftrigger = LST_ON_EVERY_CHANGE;
  f->Fstorage_style = LSS_OVERWRITE;
  log.Start();
  log.AddLog(LK_INFO, std::string("kept in memory"));
  EXPECT_FALSE(fs::exists(blocked + "/Every.log"));
  fs::remove(blocked);
  EXPECT_EQ(log.SaveLog(), 1);
  const auto lines = CrLfLines(ReadBytes(blocked + "/Every.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(lines[0]), "kept in memory");
  EXPECT_EQ(log.SaveLog(), 0);  // nothing new
  log.Files().Clear();
}

// Texts from outside (arguments, file names) cannot forge records: each stays on its own line,
// and the files stay valid UTF-8 as their byte-order mark says.
TEST(LogFiles, OutsideTextsKeepToOneWellFormedLine) {
  const std::string folder = TestFolder("outside");
  Tlog log;
  UseFiles(log, folder);
  log.Files().Logfile(0)->Ftrigger = LST_ON_EVERY_CHANGE;
  log.Files().Logfile(0)->Fsort_style = LS_ID;
  log.Start();
  const std::string forged = "2030-01-01 00:00:00\tCritical    \tforged";
  log.AddCommandLine({"/usr/bin/zel", "film.mkv\r\n" + forged, "bad \xFF\xFE\xC3 utf-8"}, false, LK_INFO);
  AddLogFormatted(LK_WARNING, "Cannot open %s", {std::string("clip\n" + forged + "\x1B[2J.ts")});
  AddLogComposed(LK_INFO, "{srcName}Playing file: '{srcName}'", {"song\r\n" + forged});
  AddLogMessage(LK_INFO, "escape \x1B and \x7F in a text of its own");
  const std::string bytes = ReadBytes(folder + "/Test.log");
  EXPECT_EQ(ValidUtf8(bytes), bytes);
  const auto lines = CrLfLines(bytes);
  int args = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line.substr(0, 4), "2030") << line;
    for (char c : line) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\t') << line;
    if (line.find("Paramstr #01") != std::string::npos) {
      ++args;
      EXPECT_EQ(TextOf(line), "Paramstr #01 : \"film.mkv\\r\\n2030-01-01 00:00:00\\tCritical    \\tforged\"");
    }
    if (line.find("Paramstr #02") != std::string::npos) {
      EXPECT_NE(line.find("bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD utf-8"), std::string::npos) << line;
    }
    if (line.find("Cannot open") != std::string::npos) {
      EXPECT_NE(line.find("clip\\n2030-01-01 00:00:00\\tCritical    \\tforged\\x1B[2J.ts"), std::string::npos)
          << line;
    }
    if (line.find("Playing file") != std::string::npos) {
      ++args;
      EXPECT_EQ(TextOf(line), "Playing file: 'song\\r\\n2030-01-01 00:00:00\\tCritical    \\tforged'");
    }
    if (line.find("a text of its own") != std::string::npos) {
      EXPECT_NE(line.find("escape \\x1B and \\x7F"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(args, 2);
  log.Stop();
}

// The files hold command lines and paths: a new log folder is the user's alone, and so are
// the files.
TEST(LogFiles, FolderAndFilesArePrivate) {
  const std::string folder = TestFolder("private") + "/logs/deeper";
  Tlog log;
  UseFiles(log, folder);
  log.OnCrashFilePresent = [](TCustomLog&, const std::string&, TLogFile&) {};  // takes the crash lock
  log.Start();
  log.AddLog(LK_INFO, std::string("a record"));
  const std::string crash = log.Files().Logfile(1)->GetFqFileName();
  struct stat st {};
  for (const std::string& dir : {folder, fs::path(folder).parent_path().string()}) {
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  for (const std::string& file : {crash, folder + "/Test.crash.log.lock"}) {
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  log.Stop();
  ASSERT_EQ(stat((folder + "/Test.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log folder that cannot be made or written is named once on standard error, with the
// reason, and the program goes on with its records in memory.
TEST(LogFiles, AnUnusableFolderIsReportedOnceOnStandardError) {
  static int round = 0;  // each folder is reported once per process: a new one per run
  const std::string base = TestFolder("unusable" + std::to_string(++round));
  { std::ofstream(base + "/file") << "a file where a folder should be"; }
  fs::create_directories(base + "/readonly");
  fs::permissions(base + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
  const struct {
    std::string folder;
    const char* reason;
  } cases[] = {{base + "/file/logs", "Not a directory"}, {base + "/readonly/logs", "Permission denied"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    if (geteuid() == 0 && std::string(c.reason) == "Permission denied") continue;  // root writes anyway
    testing::internal::CaptureStderr();
    {
      Tlog log;
      UseFiles(log, c.folder);
      log.Files().Logfile(0)->Ftrigger = LST_ON_EVERY_CHANGE;
      log.Start();
      for (int i = 0; i < 5; ++i) log.AddLog(LK_INFO, std::string("record"));
      EXPECT_EQ(log.LogEvents().size(), 6u);
      log.Stop();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("log folder"); at != std::string::npos; at = err.find("log folder", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << err;
    EXPECT_NE(err.find("\"" + c.folder + "\""), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  fs::permissions(base + "/readonly", fs::perms::owner_all);
}

// A link planted where the log, the crash log or the crash lock goes is not followed: the
// user's file it points at keeps its text and mode, and the refusal is one line on standard
// error for each file.
TEST(LogFiles, ALinkInPlaceOfALogFileIsNotFollowed) {
  const std::string folder = TestFolder("links");
  const std::string victim = folder + "/notes.txt", crashVictim = folder + "/other.txt";
  for (const std::string& v : {victim, crashVictim}) {
    std::ofstream(v, std::ios::binary) << "the user's own text\n";
    fs::permissions(v, fs::perms(0644));
  }
  const std::string crashLog = folder + "/Test.crash_PID" + std::to_string(getpid()) + ".log";
  fs::create_symlink(victim, folder + "/Test.log");
  fs::create_symlink(crashVictim, crashLog);
  fs::create_symlink(folder + "/made-through-the-lock", folder + "/Test.crash.log.lock");
  testing::internal::CaptureStderr();
  {
    Tlog log;
    UseFiles(log, folder);
    log.Files().Logfile(0)->Ftrigger = LST_ON_EVERY_CHANGE;
    log.OnCrashFilePresent = [](TCustomLog&, const std::string&, TLogFile&) {};  // takes the crash lock
    log.Start();
    for (int i = 0; i < 3; ++i) log.AddLog(LK_ERROR, std::string("record"));
    log.Stop();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  for (const std::string& v : {victim, crashVictim}) {
    EXPECT_EQ(ReadBytes(v), "the user's own text\n") << v;
    EXPECT_EQ(fs::status(v).permissions(), fs::perms(0644)) << v;
  }
  EXPECT_FALSE(fs::exists(folder + "/made-through-the-lock"));
  for (const std::string& link : {folder + "/Test.log", crashLog}) {
    size_t count = 0;
    for (size_t at = err.find("\"" + link + "\""); at != std::string::npos;
         at = err.find("\"" + link + "\"", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << link << "\n" << err;
  }
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
}

TEST(LogFiles, ConcurrentRecordsLeaveTheCrashLogWithEveryRecord) {
  const std::string folder = TestFolder("concurrent");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) AddLogFormatted(LK_INFO, "thread %d record %d", {t, i});
    });
  for (auto& th : threads) th.join();
  const auto lines = CrLfLines(ReadBytes(log.Files().Logfile(1)->GetFqFileName()));
  EXPECT_EQ(lines.size(), size_t(kThreads * kEach + 1));
}

TEST(LogFiles, GlobalRoutinesStaySafeWhileTheLogIsDestroyed) {
  const std::string folder = TestFolder("teardown");
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    while (!stop) AddLogMessage(LK_INFO, "from a worker");
  });
  for (int round = 0; round < 20; ++round) {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(CrashFilesIn(folder).empty());
}

// Runs body in a child process and returns its wait status.
template <class F>
int InChild(F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashLog, AKilledRunIsReportedByTheNextStart) {
  const std::string folder = TestFolder("killed");
  const int status = InChild([&folder] {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
    log.AddLog(LK_INFO, std::string("last words"));
    kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  const auto left = CrashFilesIn(folder);
  ASSERT_EQ(left.size(), 1u);

  std::vector<std::string> reported;
  {
    Tlog log;
    UseFiles(log, folder);
    log.OnCrashFilePresent = [&](TCustomLog&, const std::string& fn, TLogFile& f) {
      reported.push_back(fn);
      EXPECT_EQ(&f, log.Files().Logfile(1));
    };
    log.Start();
  }
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], folder + "/" + left[0]);
  const auto lines = CrLfLines(ReadBytes(reported[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(TextOf(lines.back()), "last words");
  EXPECT_EQ(CrashFilesIn(folder), left);  // the clean run left none of its own
}

TEST(CrashLog, AFatalSignalAddsAFinalRecord) {
  const std::string folder = TestFolder("signal");
  std::string crashFile;
  const int status = InChild([&folder] {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
    log.AddLog(LK_INFO, std::string("before the fault"));
    raise(SIGSEGV);
  });
  // The signal goes on to its earlier handler: the default one ends the process by the signal
  // (a sanitizer's reports and exits instead).
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  }
  const auto left = CrashFilesIn(folder);
  ASSERT_EQ(left.size(), 1u);
  const auto lines = CrLfLines(ReadBytes(folder + "/" + left[0]));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(TextOf(lines[1]), "before the fault");
  EXPECT_EQ(lines[2].substr(19), "\tCritical    \tFatal signal SIGSEGV: the program stops");
  EXPECT_EQ(lines[2][4], '-');
}

// A fatal signal right after thousands of records (a demultiplexer logging each chunk of a
// hostile file, then faulting): the crash log holds every record, each line whole, and the
// signal's own line last. Past a few thousand records the crash log was left to a thread that
// rewrote it whole behind the records: the last ones were missing, and the signal's line could
// land in the middle of a rewrite.
TEST(CrashLog, AFatalSignalAfterThousandsOfRecordsFollowsEveryOneOfThem) {
  for (const int records : {2000, 3095, 6000}) {
    SCOPED_TRACE(records);
    const std::string folder = TestFolder("signal-after-" + std::to_string(records));
    const int status = InChild([&folder, records] {
      Tlog log;
      UseFiles(log, folder);
      log.Start();
      for (int i = 1; i <= records; ++i) log.AddLog(LK_INFO, "record " + std::to_string(i));
      raise(SIGSEGV);
    });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto left = CrashFilesIn(folder);
    ASSERT_EQ(left.size(), 1u);
    const auto lines = CrLfLines(ReadBytes(folder + "/" + left[0]));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(std::min<size_t>(19, lines.back().size())),
              "\tCritical    \tFatal signal SIGSEGV: the program stops");
    std::vector<int> seen;
    for (const std::string& line : lines) {
      const std::string text = TextOf(line);
      if (text.rfind("record ", 0) == 0) seen.push_back(std::stoi(text.substr(7)));
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.size(), size_t(records));
    EXPECT_EQ(seen.back(), records) << "the last record is missing";
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a record written twice";
  }
}

constexpr char kFatalSegv[] = "\tCritical    \tFatal signal SIGSEGV: the program stops";

// The texts of a crash log left in folder, oldest first; its last line whole, as the signal's
// line is compared with it.
std::vector<std::string> LeftCrashLines(const std::string& folder) {
  const auto left = CrashFilesIn(folder);
  EXPECT_EQ(left.size(), 1u);
  if (left.size() != 1) return {};
  return CrLfLines(ReadBytes(folder + "/" + left[0]));
}

// A fatal signal in the middle of a burst (a hostile file logging a line per chunk, then
// faulting): the lines held back are summed up before the signal's line, as a stop would sum
// them, so the crash log holds what the log held. A burst summed up before is not summed again.
TEST(CrashLog, AFatalSignalInABurstFollowsTheSumOfTheHeldLines) {
  struct Case {
    const char* name;
    void (*log)(TCustomLog& log);
    std::vector<std::string> tail;  // the last texts before the signal's line
  };
  const Case cases[] = {
      {"one-burst",
       [](TCustomLog& log) {
         for (int i = 1; i <= 5000; ++i) log.AddLog(LK_INFO, "record %d", {i});
       },
       {"record 999", "record 1000", "… and 4000 more like: record 5000"}},
      {"two-bursts",
       [](TCustomLog& log) {
         for (int i = 1; i <= 1500; ++i) {
           log.AddLog(LK_INFO, "a %d", {i});
           log.AddLog(LK_WARNING, "b %d", {i});
         }
       },
       {"b 1000", "… and 500 more like: a 1500", "… and 500 more like: b 1500"}},
      {"burst-summed-before",
       [](TCustomLog& log) {
         for (int i = 1; i <= 1500; ++i) log.AddLog(LK_INFO, "record %d", {i});
         log.EndRepeatedLines();
         log.AddLog(LK_INFO, std::string("after the burst"));
       },
       {"record 1000", "… and 500 more like: record 1500", "after the burst"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = TestFolder(std::string("signal-in-") + c.name);
    const int status = InChild([&folder, &c] {
      Tlog log;
      UseFiles(log, folder);
      log.Start();
      // The burst is not cut however slowly the machine runs.
      log.SetRepeatBound(TCustomLog::kRepeatedLinesWritten, int64_t(3600) * 1000000000);
      c.log(log);
      raise(SIGSEGV);
    });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto lines = LeftCrashLines(folder);
    ASSERT_GT(lines.size(), c.tail.size());
    EXPECT_EQ(lines.back().substr(std::min<size_t>(19, lines.back().size())), kFatalSegv);
    std::vector<std::string> tail;
    for (size_t i = lines.size() - 1 - c.tail.size(); i + 1 < lines.size(); ++i)
      tail.push_back(TextOf(lines[i]));
    EXPECT_EQ(tail, c.tail);
    // A sum is a line of its burst's kind and date.
    const std::string& sum = lines[lines.size() - 2];
    EXPECT_EQ(sum[4], '-') << sum;
    EXPECT_EQ(CountOf(lines, "\tWarning     \t… and"), std::string(c.name) == "two-bursts" ? 1 : 0);
  }
}

// Deep enough for any stack; the frame's bytes keep the compiler from making a loop of it.
int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = char(depth);
  if (depth == INT_MAX) return frame[0];
  return Recurse(depth + 1) + frame[depth % sizeof frame];
}

// A recursion without end (a parser of nested boxes fed a hostile file) overflows its stack: the
// signal's handler runs on a stack of its own and still writes its line last, on the thread
// that started the log and on a thread started later that took its crash stack.
TEST(CrashLog, AStackOverflowLeavesTheFatalSignalLine) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "a thread started later" : "the thread that started the log");
    const std::string folder = TestFolder(later ? "overflow-thread" : "overflow");
    const int status = InChild([&folder, later] {
      Tlog log;
      UseFiles(log, folder);
      log.Start();
      log.AddLog(LK_INFO, std::string("before the overflow"));
      if (later)
        std::thread([] {
          InstallCrashStack();
          Recurse(0);
        }).join();
      else
        Recurse(0);
    });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto lines = LeftCrashLines(folder);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[lines.size() - 2]), "before the overflow");
    EXPECT_EQ(lines.back().substr(std::min<size_t>(19, lines.back().size())), kFatalSegv);
  }
}

// A stop cut short while it writes the log (the program ended by force, the disk's quota
// reached): the log keeps the earlier sessions whole, the crash log keeps the session cut, and
// the next stop puts its session first over the earlier ones; whichever of the files comes
// first.
TEST(LogFiles, AStopCutWhileTheLogIsWrittenLeavesTheEarlierSessionsWhole) {
  for (const bool crashFirst : {false, true}) {
    SCOPED_TRACE(crashFirst ? "crash log first" : "main log first");
    const std::string folder = TestFolder(crashFirst ? "cut-crash-first" : "cut-main-first");
    auto useFiles = [&folder, crashFirst](TCustomLog& log) {
      UseFiles(log, folder);
      if (crashFirst) log.Files().Logfile(1)->SetIndex(0);
    };
    auto session = [&useFiles](const std::string& name, int records) {
      Tlog log;
      useFiles(log);
      log.Start();
      for (int i = 1; i <= records; ++i) log.AddLog(LK_INFO, "%s record %d", {name, i});
    };
    session("earlier", 100);
    const std::string before = ReadBytes(folder + "/Test.log");
    const int status = InChild([&useFiles, &before] {
      Tlog log;
      useFiles(log);
      log.Start();
      for (int i = 1; i <= 100; ++i) log.AddLog(LK_INFO, "cut record %d", {i});
      // The new log holds both sessions: a write past one and a half ends the process (SIGXFSZ)
      // in its middle. The crash log, one session long, stays below.
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      const rlimit size{rlim_t(before.size() * 3 / 2), rlim_t(before.size() * 3 / 2)};
      setrlimit(RLIMIT_FSIZE, &size);
      log.Stop();
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::string after = ReadBytes(folder + "/Test.log");
    EXPECT_TRUE(after == before) << "the earlier session was cut: " << after.size() << " bytes of "
                                 << before.size();
    EXPECT_EQ(CountOf(LeftCrashLines(folder), "cut record"), 100);

    session("later", 3);
    const auto lines = CrLfLines(ReadBytes(folder + "/Test.log"));
    ASSERT_EQ(lines.size(), 7u + 104u);
    EXPECT_EQ(TextOf(lines[1]), "later record 3");
    EXPECT_EQ(TextOf(lines[8]), "earlier record 100");
    EXPECT_EQ(TextOf(lines[107]), "earlier record 1");
    EXPECT_EQ(lines.back(), " ");
    struct stat st {};
    ASSERT_EQ(stat((folder + "/Test.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(CrashLog, ASecondProcessHoldingTheCrashLockIsLeftAlone) {
  const std::string folder = TestFolder("lock");
  // A crash log of a process that died.
  InChild([&folder] {
    Tlog log;
    UseFiles(log, folder);
    log.Start();
    kill(getpid(), SIGKILL);
  });
  ASSERT_EQ(CrashFilesIn(folder).size(), 1u);

  // Another running process checks first and so holds the lock.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    Tlog log;
    UseFiles(log, folder);
    log.OnCrashFilePresent = [](TCustomLog&, const std::string&, TLogFile&) {};
    log.Start();
    char c = 'r';
    if (write(fromChild[1], &c, 1) != 1) _exit(2);
    if (read(toChild[0], &c, 1) < 0) _exit(3);  // until the parent closes the pipe
    log.Stop();
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char c = 0;
  ASSERT_EQ(read(fromChild[0], &c, 1), 1);

  int reports = 0;
  {
    Tlog log;
    UseFiles(log, folder);
    log.OnCrashFilePresent = [&reports](TCustomLog&, const std::string&, TLogFile&) { ++reports; };
    log.Start();
  }
  EXPECT_EQ(reports, 0);

  close(toChild[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    Tlog log;
    UseFiles(log, folder);
    log.OnCrashFilePresent = [&reports](TCustomLog&, const std::string&, TLogFile&) { ++reports; };
    log.Start();
  }
  EXPECT_EQ(reports, 1);  // the lock is free again, so the dead process's crash log is found
}

TEST(LogNotification, AddingNeverWaitsForTheUiThread) {
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  TUiDispatcherScope installed(ui);
  {
    Tlog log;
    log.Files().Clear();
    std::vector<std::string> seen;
    std::vector<bool> onUi;
    log.SetOnLogAdded([&](TCustomLog&, const TLogRecordPtr& r) {
      seen.push_back(r->localised);
      onUi.push_back(ui->IsUiThread());
    });
    log.Start();
    // The UI thread joins a thread that logs, as stopping playback does.
    std::thread worker([&log] { log.AddLog(LK_INFO, std::string("from the worker")); });
    worker.join();
    EXPECT_EQ(seen.size(), 1u);  // the session line, added on the UI thread, ran directly
    EXPECT_EQ(ui->ProcessQueued(), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "from the worker");
    EXPECT_EQ(onUi, (std::vector<bool>{true, true}));

    // A handler that raises is dropped and the failure logged.
    log.SetOnLogAdded([](TCustomLog&, const TLogRecordPtr&) { throw std::runtime_error("boom"); });
    log.AddLog(LK_INFO, std::string("trigger"));
    log.AddLog(LK_INFO, std::string("after"));
    const auto records = log.LogEvents();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[records.size() - 2]->localised,
              "Exception raised during log notification. Message \"boom\"");
    EXPECT_EQ(records[records.size() - 2]->Kind, LK_CRITICAL);

    // A notification still queued when the log goes does nothing.
    log.SetOnLogAdded([&](TCustomLog&, const TLogRecordPtr& r) { seen.push_back(r->localised); });
    std::thread([&log] { log.AddLog(LK_INFO, std::string("late")); }).join();
  }
  EXPECT_EQ(ui->ProcessQueued(), 1);
}

TEST(LogNotification, SaveThreadWritesTheFiles) {
  const std::string folder = TestFolder("savethread");
  Tlog log;
  UseFiles(log, folder);
  log.SetThreadSave(true);
  log.Start();
  log.AddLog(LK_INFO, std::string("saved by the thread"));
  const std::string crash = log.Files().Logfile(1)->GetFqFileName();
  // The crash log takes the record at its end before the call returns; a reading may meet the
  // file still being made, so the line is looked for until a reading holds it.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        // A reading that meets the file emptied for its rewrite is no answer yet, nor a fault.
        const std::string bytes = fs::exists(crash) ? ReadBytes(crash) : "";
        if (bytes.rfind("\xEF\xBB\xBF", 0) != 0 || bytes.find("\r\n") == std::string::npos) return false;
        const auto lines = CrLfLines(bytes.substr(0, bytes.rfind("\r\n") + 2));
        return !lines.empty() && TextOf(lines.back()) == "saved by the thread";
      },
      std::chrono::milliseconds(10)));
  log.Stop();
  EXPECT_FALSE(fs::exists(crash));
  EXPECT_EQ(TextOf(CrLfLines(ReadBytes(folder + "/Test.log"))[1]), "saved by the thread");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The texts of a crash log, in the order written (oldest first).
std::vector<std::string> CrashTexts(const TCustomLog& log) {
  std::vector<std::string> texts;
  for (const std::string& l : CrLfLines(ReadBytes(log.Files().Logfile(1)->GetFqFileName())))
    texts.push_back(TextOf(l));
  return texts;
}

// The crash log takes each record at its end: what it holds is never written again, so that a
// line costs the same however long the session. A mark put into its first record stays there.
TEST(CrashLog, EachRecordIsAddedAtTheEndWithoutRewritingTheFile) {
  const std::string folder = TestFolder("journal");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  for (int i = 0; i < 10; ++i) log.AddLog(LK_INFO, "line " + std::to_string(i));
  const std::string crash = log.Files().Logfile(1)->GetFqFileName();
  const size_t at = ReadBytes(crash).find("line 0\r\n");
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream file(crash, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(at));
    file.write("LINE", 4);
  }
  log.AddLog(LK_INFO, std::string("line 10"));
  const auto texts = CrashTexts(log);
  EXPECT_EQ(CountOf(texts, "LINE 0"), 1) << "the file was written again from its start";
  EXPECT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts.back(), "line 10");
  log.Stop();
}

// A load that logs a line per missing file: the first lines, then one sum with the last one,
// whatever lines of other kinds come between; the next burst starts afresh.
TEST(LogRepeats, ABurstOfOneKindIsWrittenUpToItsBoundThenSummedUp) {
  const std::string folder = TestFolder("repeats");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  log.SetRepeatBound(3, int64_t(3600) * 1000000000);
  for (int i = 0; i < 10; ++i) {
    log.AddLog(LK_ERROR, "File not found: %s", {"/gone/f" + std::to_string(i)});
    if (i == 5) log.AddLog(LK_INFO, std::string("playing"));
  }
  // The same format at another kind is a kind of its own.
  log.AddLog(LK_WARNING, "File not found: %s", {std::string("/warned")});
  auto texts = CrashTexts(log);
  EXPECT_EQ(CountOf(texts, "File not found: /gone/"), 3);
  EXPECT_EQ(CountOf(texts, "File not found: /gone/f2"), 1);
  EXPECT_EQ(CountOf(texts, "playing"), 1);
  EXPECT_EQ(CountOf(texts, "/warned"), 1);
  EXPECT_EQ(CountOf(texts, "more like"), 0);  // held until the burst ends

  log.EndRepeatedLines();
  texts = CrashTexts(log);
  EXPECT_EQ(texts.back(), "… and 7 more like: File not found: /gone/f9");
  EXPECT_EQ(CountOf(texts, "more like"), 1);
  log.AddLog(LK_ERROR, "File not found: %s", {std::string("/gone/again")});
  EXPECT_EQ(CrashTexts(log).back(), "File not found: /gone/again");

  // Identical plain lines sum up the same way; Stop writes what is held.
  for (int i = 0; i < 5; ++i) log.AddLog(LK_WARNING, std::string("disk almost full"));
  log.Stop();
  const auto lines = CrLfLines(ReadBytes(folder + "/Test.log"));
  std::vector<std::string> main;
  for (const auto& l : lines) main.push_back(TextOf(l));
  EXPECT_EQ(CountOf(main, "disk almost full"), 4);
  EXPECT_EQ(CountOf(main, "… and 2 more like: disk almost full"), 1);
}

// Lines further apart than the quiet time are each a burst of their own.
TEST(LogRepeats, LinesAfterTheQuietTimeAreAllWritten) {
  const std::string folder = TestFolder("repeats-quiet");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  log.SetRepeatBound(2, 0);
  for (int i = 0; i < 6; ++i) log.AddLog(LK_ERROR, "File not found: %s", {"/gone/f" + std::to_string(i)});
  const auto texts = CrashTexts(log);
  EXPECT_EQ(CountOf(texts, "File not found: /gone/"), 6);
  EXPECT_EQ(CountOf(texts, "more like"), 0);
}

// A line that is all argument is a kind of its own text: unrelated errors passed through "%s"
// are each written, and only the same text repeated is summed up.
TEST(LogRepeats, LinesThatAreAllArgumentAreKindsOfTheirOwnText) {
  const std::string folder = TestFolder("repeats-args");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  log.SetRepeatBound(2, int64_t(3600) * 1000000000);
  for (const char* line : {"disc not readable", "no sound device", "socket refused", "cache full"})
    log.AddLog(LK_ERROR, "%s", {std::string(line)});
  for (int i = 0; i < 4; ++i) log.AddLog(LK_ERROR, "%s", {std::string("socket refused")});
  log.EndRepeatedLines();
  const auto texts = CrashTexts(log);
  for (const char* line : {"disc not readable", "no sound device", "cache full"})
    EXPECT_EQ(CountOf(texts, line), 1) << line;
  EXPECT_EQ(CountOf(texts, "socket refused"), 3);  // two written, the sum with the last
  EXPECT_EQ(texts.back(), "… and 3 more like: socket refused");
}

// A hundred thousand lines of one kind cost their first lines and the count of the rest: the
// crash log, rewritten after each line written, stays small.
TEST(LogRepeats, ALongBurstKeepsTheCrashLogToItsBound) {
  const std::string folder = TestFolder("repeats-long");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  // The burst is not cut however slowly the machine runs.
  log.SetRepeatBound(TCustomLog::kRepeatedLinesWritten, int64_t(3600) * 1000000000);
  for (int i = 0; i < 100000; ++i)
    AddLogFormatted(LK_ERROR, "File not found: %s", {"/gone/f" + std::to_string(i)});
  EndRepeatedLogLines();
  const auto texts = CrashTexts(log);
  EXPECT_EQ(CountOf(texts, "File not found: /gone/"), TCustomLog::kRepeatedLinesWritten + 1);
  EXPECT_EQ(texts.back(), "… and 99000 more like: File not found: /gone/f99999");
}

// A long session of lines that all differ (a demultiplexer's line per chunk of a hostile file):
// each line costs its adding thread the same however many came before, where the crash log
// was sorted and rewritten whole for each; the crash log holds them all, oldest first, as soon
// as the last one is added, and the main log holds them newest first, up to its bound.
TEST(LogFiles, ALongSessionOfDistinctLinesIsSavedWhole) {
  const std::string folder = TestFolder("long-session");
  Tlog log;
  UseFiles(log, folder);
  log.Start();
  constexpr int kLines = 50000;
  std::thread worker([] {
    for (int i = 0; i < kLines; ++i) AddLogMessage(LK_INFO, "chunk " + std::to_string(i));
  });
  worker.join();
  const auto texts = CrashTexts(log);
  ASSERT_EQ(texts.size(), size_t(kLines) + 1);
  EXPECT_NE(texts.front().find("Log session start"), std::string::npos) << texts.front();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(texts[size_t(i) + 1], "chunk " + std::to_string(i));
  log.Stop();
  EXPECT_TRUE(CrashFilesIn(folder).empty());
  const auto main = CrLfLines(ReadBytes(folder + "/Test.log"));
  ASSERT_EQ(main.size(), 5000u);
  EXPECT_NE(TextOf(main[0]).find("Log session stop"), std::string::npos) << main[0];
  EXPECT_EQ(TextOf(main[1]), "chunk " + std::to_string(kLines - 1));
  EXPECT_EQ(TextOf(main[4999]), "chunk " + std::to_string(kLines - 4999));
}

}  // namespace
}  // namespace zel
