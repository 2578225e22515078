/*
 * Keeps a table of product rows and tells which of these programs is installed, where, and which
 * one is running. The fixed fields are set when the table is built; the install path and data
 * folder are found on a row's first lookup and kept until Reset marks it stale. One lock in the
 * table guards these later fields, and InitLocked expects it to be held. Lookups hand out
 * references or pointers into the table, not copies.
 */
#include "foundation/product_info.h"

#include <array>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "build_info.h"
#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/special_path.h"
#include "platform/posix/registry.h"

namespace zel {

namespace {

// The maker's web site (placeholder addresses until the real ones are known).
constexpr const char* kProductsFolder = "https://www.zel-software.example/products/";
constexpr const char* kUpdateFolder = "https://www.zel-software.example/update/";

TZELProduct Row(int32_t id, const char* name, const char* exe, const char* reg, uint16_t major,
                const char* page, const char* updater, const char* history) {
  TZELProduct p;
  p.ProductID = id;
  p.ProductName = name;
  p.ShortName = reg;
  p.EXEName = exe;
  p.FRegistryPath = reg;
  p.MajorVersion = major;
  p.FProductPage = page;
  p.UpdaterFile = updater;
  p.FHistoryPage = history;
  return p;
}

// Rows the player names by index (the hand-offs to sibling programs) keep their places;
// rows of programs this system never meets stay empty.
std::array<TZELProduct, ZEL_PRODUCT_COUNT> MakeTable() {
  std::array<TZELProduct, ZEL_PRODUCT_COUNT> t;
  t[20] = Row(120, "Transiq", "Transiq", "Transiq", 5, "transiq.html", "transiq_update.xml",
              "transiq_history.html");
  t[25] = Row(125, "Transiq Blu-ray", "TransiqBD", "TransiqBD", 3, "transiq-bluray.html",
              "transiqbd_update.xml", "transiq-bluray_history.html");
  t[30] = Row(130, "Duplora", "DuploraCopy", "Duplora", 4, "duplora.html", "duplora_update.xml",
              "duplora_history.html");
  t[31] = Row(131, "Duplora Manager", "DuploraManager", "DuploraManager", 4, "duplora-manager.html",
              "duploramanager_update.xml", "");
  t[32] = Row(132, "Zel Burn Engine", "ZelBurnEngine", "ZelBurnEngine", 4, "zel-burn-engine.html",
              "zelburnengine_update.xml", "");
  t[41] = Row(141, "Transiq DVD", "TransiqDVD", "TransiqDVD", 4, "transiq-dvd.html", "transiqdvd_update.xml",
              "transiq-dvd_history.html");
  t[48] = Row(148, "Zel Media Player", "zel-media-player", "ZelMediaPlayer", ZEL_VERSION_MAJOR,
              "zel-media-player.html", "zelmediaplayer_update.xml", "zel-media-player_history.html");
  t[48].GUID = "{6F1C2E0A-3B7D-4E59-9A42-5D8C1B7E0F13}";
  return t;
}

struct TTable {
  std::mutex Lock;  // guards the run-time fields of every row
  std::array<TZELProduct, ZEL_PRODUCT_COUNT> Rows = MakeTable();
};
// The static is built on first use, and C++ makes that step thread-safe, so the table also works
// while other statics are being set up.
TTable& Table() {
  static TTable table;
  return table;
}

// The number before the first "." of a version text; -1 when there is none.
int MajorOf(const std::string& version) {
  // Without a point the whole text is taken, so "5.2" and "5" both give 5. The number must fill
  // its part completely: "5b.1" and an empty text give -1.
  int major = -1;
  auto end = version.find('.');
  std::string_view head = std::string_view(version).substr(0, end);
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), major);
  return ec == std::errc() && p == head.data() + head.size() ? major : -1;
}

std::string FindExecutable(const TZELProduct& row) {
  // A row can name its own install value; otherwise the registry path serves. Rows with neither
  // stop before the registry is opened.
  const std::string& valueName = row.InstallValueName.empty() ? row.FRegistryPath : row.InstallValueName;
  if (valueName.empty()) return {};
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Zel") || !reg.ValueExists(valueName)) return {};
    std::string path = reg.ReadString(valueName);
    if (path.empty()) return {};
    // The value may name the program's folder.
    if (!LongFileExists(path)) path += (path.back() == '/' ? "" : "/") + row.EXEName;
    std::string version;
    if (!LongFileExists(path) || !GetFileVersionString(path, version)) return {};
    // A program of another major version counts as not installed for this row.
    return MajorOf(version) == row.MajorVersion ? path : std::string();
  } catch (const std::exception& e) {
    // A failed read is only logged: the row counts as not installed, and the lookup that led here
    // still returns.
    AddLogFormatted(LK_WARNING, "Install data of %s cannot be read: %s", {row.ProductName, e.what()});
    return {};
  }
}

// The caller must hold Table().Lock. An FExeProc runs with it held, so it must not call Init,
// Reset or a lookup that locks: one thread cannot lock a std::mutex twice.
void InitLocked(TZELProduct& row) {
  if (row.FIsInitialized) return;
  row.FExePath = row.FExeProc ? row.FExeProc(row) : FindExecutable(row);
  // The data folder is the user's, installed or not: a player run from its build tree has no
  // install record, and an empty folder would send its files to the working folder.
  row.AppDataPath.clear();
  const std::string data = GetAppDataDir();
  if (!data.empty() && !row.FRegistryPath.empty())
    row.AppDataPath = fmt::format("{}/{}/{}/{}", data, "zel", row.FRegistryPath, row.MajorVersion);
  row.Installed = !row.FExePath.empty();
  // Set last, so that an exception on the way leaves the row to be filled at the next call.
  row.FIsInitialized = true;
}

std::string FileNameWithoutExtension(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void TZELProduct::Init() {
  std::lock_guard g(Table().Lock);
  InitLocked(*this);
}

void TZELProduct::Reset() {
  std::lock_guard g(Table().Lock);
  // Only marks the row: its old values stay readable until the next InitLocked replaces them.
  FIsInitialized = false;
}

// The Transiq row gives \Software\ZEL\Transiq\5.0, followed by the sub key if it is asked for and
// set. For old versions both the version and the sub key are left out.
std::string TZELProduct::RegistryPath(bool ForOldVersions, bool WithSubKey) const {
  if (FRegistryPath.empty()) return {};
  if (ForOldVersions) return fmt::format("\\Software\\ZEL\\{}", FRegistryPath);
  std::string sub = WithSubKey && !RegSubKey.empty() ? "\\" + RegSubKey : std::string();
  return fmt::format("\\Software\\ZEL\\{}\\{}.0{}", FRegistryPath, MajorVersion, sub);
}

// The long form depends on FileVersion, which InitLocked does not fill; RunningSoftwareInformation
// does so for the running program.
std::string TZELProduct::ProductNameWithVersion(bool OnlyMajorVersionNumber) const {
  return OnlyMajorVersionNumber ? fmt::format("{} {}", ProductName, MajorVersion)
                                : fmt::format("{} {}", ProductName, FileVersion);
}

std::string TZELProduct::ProductPageLink() const {
  return fmt::format("{}{}?autoDetectLang=1", kProductsFolder, FProductPage);
}

std::string TZELProduct::HistoryPage() const {
  // Rows without a history page, such as Duplora Manager, give an empty text instead of a link to
  // the bare folder.
  return FHistoryPage.empty() ? std::string()
                              : fmt::format("{}{}?autoDetectLang=1", kProductsFolder, FHistoryPage);
}

std::string TZELProduct::UpdaterFileLink() const {
  return std::string(kUpdateFolder) + UpdaterFile;
}

TZELProduct& SoftwareInformationByIndex(int Index) {
  if (Index < 0 || Index >= ZEL_PRODUCT_COUNT) RaiseAssertion("Out of range", __FILE__, __LINE__);
  TTable& t = Table();
  std::lock_guard g(t.Lock);
  InitLocked(t.Rows[size_t(Index)]);
  return t.Rows[size_t(Index)];
}

TZELProduct* FindInstalledSoftware(const std::string& Name) {
  if (Name.empty()) return nullptr;
  TTable& t = Table();
  std::lock_guard g(t.Lock);
  // Going down from the highest index lets the later row win among equal names. A row that is not
  // installed does not end the search.
  for (int i = ZEL_PRODUCT_COUNT - 1; i >= 0; --i) {
    TZELProduct& row = t.Rows[size_t(i)];
    if (row.ProductName != Name) continue;
    InitLocked(row);
    // FExePath may date from an earlier lookup, so the file is looked for again.
    if (!row.FExePath.empty() && LongFileExists(row.FExePath)) return &row;
  }
  return nullptr;
}

int FindProductRow(const std::string& ExeName, bool HasVersion, uint16_t Major) {
  if (ExeName.empty()) return -1;
  const auto& rows = Table().Rows;  // EXEName and MajorVersion never change
  std::string wanted = AsciiUpperCase(ExeName);
  if (HasVersion)
    for (int i = ZEL_PRODUCT_COUNT - 1; i >= 0; --i)
      if (AsciiUpperCase(rows[size_t(i)].EXEName) == wanted && rows[size_t(i)].MajorVersion == Major)
        return i;
  // Without a version, or with no row that matches it, the name alone decides. The row found may
  // then be of another major version.
  for (int i = ZEL_PRODUCT_COUNT - 1; i >= 0; --i)
    if (AsciiUpperCase(rows[size_t(i)].EXEName) == wanted) return i;
  return -1;
}

TZELProduct* RunningSoftwareInformation() {
  // Worked out once per process, a null result included. Later calls do not run InitLocked, so
  // after Reset the row needs Init or another lookup to be refilled.
  static TZELProduct* const running = []() -> TZELProduct* {
    TFixedFileInfo info;
    bool hasVersion = GetFixedFileInfo("", info);
    int index =
        FindProductRow(FileNameWithoutExtension(GetModuleFileNameStr(nullptr)), hasVersion, info.Major);
    if (index < 0) return nullptr;
    TTable& t = Table();
    std::lock_guard g(t.Lock);
    TZELProduct& row = t.Rows[size_t(index)];
    // FindProductRow may have matched by name alone; the file version is then not stored, as it
    // would contradict the row's major version.
    if (hasVersion && row.MajorVersion == info.Major) GetFileVersionString("", row.FileVersion);
    InitLocked(row);
    return &row;
  }();
  return running;
}

std::string SoftwareRegistryKey(const TZELProduct& Product, bool ForOldVersions, bool WithSubKey) {
  return Product.RegistryPath(ForOldVersions, WithSubKey);
}
std::string SoftwareDisplayName(const TZELProduct& Product, bool OnlyMajorVersionNumber) {
  return Product.ProductNameWithVersion(OnlyMajorVersionNumber);
}
std::string SoftwareProductPageUrl(const TZELProduct& Product) {
  return Product.ProductPageLink();
}
std::string SoftwareHistoryPageUrl(const TZELProduct& Product) {
  return Product.HistoryPage();
}
std::string SoftwareUpdateFileUrl(const TZELProduct& Product) {
  return Product.UpdaterFileLink();
}
void InvalidateSoftwareInformation(TZELProduct& Product) {
  Product.Reset();
}

}  // namespace zel
