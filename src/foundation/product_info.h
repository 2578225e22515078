#pragma once
// The maker's programs, the player among them: a fixed table of rows (one per product and
// major version), the row of the running program, and the texts built from a row (settings
// key, data folder, web pages). Whether a product is installed is read from the machine
// registry root, key "\SOFTWARE\Zel", one string value per product naming its executable.
// Rows are completed on first use under a lock; call from any thread, but read a row's
// fields only after Init (the getters below return completed rows).

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

constexpr int ZEL_PRODUCT_COUNT = 49;

struct TZELProduct {
  int32_t ProductID = 0;
  std::string ProductName;       // display name
  std::string ShortName;         // base of the log file names
  std::string GUID;              // in braces, or empty
  std::string EXEName;           // executable file name without extension
  std::string FRegistryPath;     // name below the maker's key; also the install value's name
  std::string InstallValueName;  // a row whose install value is not named FRegistryPath
  std::string RegSubKey;         // component appended to the settings path
  std::string AppDataPath;       // filled by Init, installed or not; empty without a registry name
  std::string UninstallerPath;
  std::string FileVersion;  // filled for the running program
  uint16_t MajorVersion = 0;
  std::string FProductPage;  // relative to the products folder of the web site
  std::string UpdaterFile;   // in the update folder of the web site
  std::string FHistoryPage;  // relative to the products folder
  std::string FExePath;      // filled by Init; empty when not installed in this version
  bool FIsInitialized = false;
  std::function<std::string(const TZELProduct&)> FExeProc;  // another way to the executable
  void* Data = nullptr;                                     // borrowed; free for the user of the row
  bool Installed = false;

  // Completes the row once: the executable from the machine registry, when it exists in
  // this major version, and the data folder in the user's application data.
  void Init();
  // The next Init reads again.
  void Reset();

  // "\Software\ZEL\<name>\<major>.0[\<sub-key>]", or "\Software\ZEL\<name>" for old
  // versions; empty when the row has no registry name.
  std::string RegistryPath(bool ForOldVersions, bool WithSubKey) const;
  std::string ProductNameWithVersion(bool OnlyMajorVersionNumber) const;
  std::string ProductPageLink() const;
  std::string HistoryPage() const;  // empty when the row names no history page
  std::string UpdaterFileLink() const;
};
using TSoftwareInformation = TZELProduct;

// The completed row; an index outside the table raises "Out of range".
TZELProduct& SoftwareInformationByIndex(int Index);
// From the last row to the first: the first of that product name whose executable exists.
TZELProduct* FindInstalledSoftware(const std::string& Name);
// The running program's row, found once; nullptr when the table has none.
TZELProduct* RunningSoftwareInformation();
// The row index for an executable name (without extension) and, when HasVersion, the major
// version of its file; -1 when no row has that executable name.
int FindProductRow(const std::string& ExeName, bool HasVersion, uint16_t Major);

// The same texts under the names the player's code uses.
std::string SoftwareRegistryKey(const TZELProduct& Product, bool ForOldVersions, bool WithSubKey);
std::string SoftwareDisplayName(const TZELProduct& Product, bool OnlyMajorVersionNumber);
std::string SoftwareProductPageUrl(const TZELProduct& Product);
std::string SoftwareHistoryPageUrl(const TZELProduct& Product);
std::string SoftwareUpdateFileUrl(const TZELProduct& Product);
void InvalidateSoftwareInformation(TZELProduct& Product);

}  // namespace zel
