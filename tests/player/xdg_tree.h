#pragma once
// A private XDG tree for one test: config, data and cache folders of its own, the system's
// data folders for the shared MIME database, and the registry rebuilt from the new config
// folder. Also a log that keeps what the code under test logs, and the runner of outside tools
// (xdg-mime, desktop-file-validate) in the tree's environment as a desktop-less session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/rtl/log_base.h"
#include "platform/posix/registry.h"
#include "support/state_wait.h"

namespace zel {

class TKeptLog : public ILogTarget {
 public:
  TKeptLog() { SetProcessLog(this); }
  ~TKeptLog() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override {
    std::lock_guard lock(FLock);
    Lines.push_back({kind, text});
  }
  void AddException(const std::exception& e) override { AddLog(LK_ERROR, e.what()); }
  std::vector<std::string> Texts(TLog_Kind kind) {
    std::lock_guard lock(FLock);
    std::vector<std::string> out;
    for (const auto& [k, t] : Lines)
      if (k == kind) out.push_back(t);
    return out;
  }
  std::vector<std::pair<TLog_Kind, std::string>> Lines;

 private:
  std::mutex FLock;
};

inline std::string ReadText(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& fileName, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(fileName).parent_path());
  std::ofstream(fileName, std::ios::binary) << text;
}

class TXdgTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      FOld.push_back({v, old ? old : "", old != nullptr});
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "zel-xdg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FRoot = tmpl;
    Config = FRoot + "/config";
    Data = FRoot + "/data";
    std::filesystem::create_directories(Config);
    std::filesystem::create_directories(Data);
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    setenv("XDG_DATA_HOME", Data.c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    setenv("XDG_CONFIG_DIRS", (FRoot + "/etc-xdg").c_str(), 1);
    SetRegistryStore(HKEY_CURRENT_USER, nullptr);
  }
  void TearDown() override {
    SetRegistryStore(HKEY_CURRENT_USER, nullptr);
    for (const auto& o : FOld) {
      if (o.had)
        setenv(o.name, o.value.c_str(), 1);
      else
        unsetenv(o.name);
    }
    std::error_code ec;
    std::filesystem::permissions(Config, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FRoot, ec);
  }

  // Runs an outside tool as a session without a desktop; its standard output, trimmed, and
  // its exit code.
  static std::pair<int, std::string> Run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v :
         {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
          "XDG_SESSION_DESKTOP", "MATE_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(v);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(test::kStateDeadlineMs)) return {-1, "timed out"};
    return {p.exitCode(),
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed().toStdString()};
  }
  static std::string DefaultOf(const std::string& mimeType) {
    return Run("xdg-mime", {"query", "default", QString::fromStdString(mimeType)}).second;
  }

  // Another program's desktop entry, so that xdg-mime takes it as a default.
  void InstallOtherApp(const std::string& desktopId) const {
    WriteText(Data + "/applications/" + desktopId,
              "[Desktop Entry]\nType=Application\nName=" + desktopId + "\nExec=/bin/true %F\n");
  }

  std::string FRoot, Config, Data;

 private:
  static constexpr const char* kVars[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                          "XDG_CONFIG_DIRS"};
  struct TOld {
    const char* name;
    std::string value;
    bool had;
  };
  std::vector<TOld> FOld;
};

}  // namespace zel
