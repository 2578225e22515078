#pragma once
// Resume points: the position where each file stopped, kept in "autoresume.xml" in the
// player's data folder, and the files open at close, kept in "lastFiles.xml" beside it.
// File names are compared exactly: Linux names are case-sensitive. UI thread.

#include <memory>
#include <string>
#include <vector>

namespace zel {

struct TAutoResumeData {
  std::string FileName;
  float Position = 0;  // seconds
};

class TqarAutoResumeList {
 public:
  // Results of Add.
  static constexpr int kReplaced = 1;  // the file had an entry: its position was replaced
  static constexpr int kEvicted = 2;   // appended, and the oldest entry made room
  static constexpr int kAppended = 3;

  int MaxCount = -1;  // negative: no limit

  int Add(const std::string& iFileName, float iPosition);
  int Add(const TAutoResumeData& entry);
  void DeleteByName(const std::string& name);
  // Drops the entries whose position is 0 (what the main window does after loading).
  void DeleteZeroPositions();
  TAutoResumeData* GetItemByFileName(const std::string& name);
  const TAutoResumeData& GetItem(int index) const { return FItems.at(size_t(index)); }
  void SetItem(int index, const TAutoResumeData& entry) { FItems.at(size_t(index)) = entry; }
  const TAutoResumeData* LastItem() const { return FItems.empty() ? nullptr : &FItems.back(); }
  int Count() const { return int(FItems.size()); }
  void Clear() { FItems.clear(); }

  // appDataPath + "/autoresume.xml", else the older place beside the folder. False when
  // neither exists, the data folder is unknown or the file is broken (entries read before a
  // fault stay). A "Count" beyond the elements present is bounded by them.
  bool LoadFromIni(const std::string& appDataPath);
  // Writes every entry, an empty list included (so deleting the last point persists); the
  // file is replaced atomically. False when the data folder is unknown or writing failed.
  bool SaveToIni(const std::string& appDataPath) const;

 private:
  std::vector<TAutoResumeData> FItems;
};

// "lastFiles.xml" in appDataPath: the paths in order, empty when missing or unreadable.
std::vector<std::string> LoadLastFiles(const std::string& appDataPath);
bool SaveLastFiles(const std::string& appDataPath, const std::vector<std::string>& paths);

std::string AutoResumeFileName(const std::string& appDataPath);
std::string LastFilesFileName(const std::string& appDataPath);

}  // namespace zel
