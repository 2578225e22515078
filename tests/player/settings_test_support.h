#pragma once
// A private settings registry for one test: XDG_CONFIG_HOME points at a fresh folder and the
// process-wide store of the current user's root is rebuilt from it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/posix/registry.h"

namespace zel {

class TTempConfigHome : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "\\Software\\ZEL\\SettingsTest\\1.0";

  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    FOld = old ? old : "";
    FHadOld = old != nullptr;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zel-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
    SetRegistryStore(HKEY_CURRENT_USER, nullptr);
  }
  void TearDown() override {
    SetRegistryStore(HKEY_CURRENT_USER, nullptr);
    if (FHadOld)
      setenv("XDG_CONFIG_HOME", FOld.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  // Drops the cached store, so the next read comes from the file as written.
  static void Reopen() { SetRegistryStore(HKEY_CURRENT_USER, nullptr); }

  std::string FDir;

 private:
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace zel
