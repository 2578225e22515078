/*
 * Holds resume points in memory in the order they were added and carries them to and from an XML
 * file; a separate pair of functions does the same for a plain list of paths. Loading appends to
 * whatever the list already holds, so a caller wanting only the file's entries clears the list
 * first. Saving and loading share element names, which must change together. An empty data folder
 * makes loads and saves give up before touching the disk.
 */
#include "player/playlist/qar_auto_resume_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/log_base.h"
#include "player/common/player_xml_file.h"

namespace zel {
namespace {}  // namespace

std::string AutoResumeFileName(const std::string& appDataPath) {
  return appDataPath + "/autoresume.xml";
}
std::string LastFilesFileName(const std::string& appDataPath) {
  return appDataPath + "/lastFiles.xml";
}

// A known file keeps its place in the list when its position is replaced, so the entry that makes
// room is the one added first, not the one updated least recently.
int TqarAutoResumeList::Add(const std::string& iFileName, float iPosition) {
  if (TAutoResumeData* e = GetItemByFileName(iFileName)) {
    e->Position = iPosition;
    return kReplaced;
  }
  FItems.push_back({iFileName, iPosition});
  // With MaxCount 2 and entries A, B, adding C makes the count 3, so A goes and B, C stay. With
  // MaxCount 0 the entry just added is itself removed.
  if (MaxCount >= 0 && Count() > MaxCount) {
    FItems.erase(FItems.begin());
    return kEvicted;
  }
  return kAppended;
}

// Appends without looking for the same name or applying MaxCount; if a name is there twice,
// lookups and deletion by name reach the first one.
int TqarAutoResumeList::Add(const TAutoResumeData& entry) {
  FItems.push_back(entry);
  return kAppended;
}

void TqarAutoResumeList::DeleteByName(const std::string& name) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](auto& e) { return e.FileName == name; });
  if (it != FItems.end()) FItems.erase(it);
}

void TqarAutoResumeList::DeleteZeroPositions() {
  std::erase_if(FItems, [](auto& e) { return e.Position == 0; });
}

// The pointer leads into the vector: adding or deleting entries may invalidate it, so use it
// before the list changes.
TAutoResumeData* TqarAutoResumeList::GetItemByFileName(const std::string& name) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](auto& e) { return e.FileName == name; });
  return it == FItems.end() ? nullptr : &*it;
}

bool TqarAutoResumeList::LoadFromIni(const std::string& appDataPath) {
  if (appDataPath.empty()) return false;
  std::string path = AutoResumeFileName(appDataPath);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // The older place: the folder above the data folder.
    path = std::filesystem::path(appDataPath).parent_path().string() + "/autoresume.xml";
    if (!std::filesystem::exists(path, ec)) return false;
  }
  pugi::xml_document doc;
  std::string err;
  if (!LoadPlayerXml(path, doc, err)) {
    AddLogFormatted(LK_ERROR, "Resume points not read: %s", {err});
    return false;
  }
  pugi::xml_node root = doc.child("AutoResume");
  for (pugi::xml_node e : IndexedChildren(root, "E")) {
    TAutoResumeData d;
    d.FileName = e.child_value("FileName");
    d.Position = float(FloatFromXmlHex(e.child_value("Position"), 0));
    FItems.push_back(std::move(d));
  }
  return true;
}

bool TqarAutoResumeList::SaveToIni(const std::string& appDataPath) const {
  if (appDataPath.empty()) return false;
  const TSaveUnderWay saving(AutoResumeFileName(appDataPath));
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("AutoResume");
  root.append_child("Count").text().set(Count());
  for (int i = 0; i < Count(); ++i) {
    pugi::xml_node e = root.append_child(("E" + std::to_string(i)).c_str());
    e.append_child("FileName").text().set(FItems[size_t(i)].FileName.c_str());
    e.append_child("Position").text().set(FloatToXmlHex(FItems[size_t(i)].Position).c_str());
  }
  std::string err;
  if (SavePlayerXml(AutoResumeFileName(appDataPath), doc, err)) return true;
  AddLogFormatted(LK_ERROR, "Resume points not saved: %s", {err});
  return false;
}

std::vector<std::string> LoadLastFiles(const std::string& appDataPath) {
  std::vector<std::string> paths;
  if (appDataPath.empty()) return paths;
  pugi::xml_document doc;
  std::string err;
  if (!LoadPlayerXml(LastFilesFileName(appDataPath), doc, err)) return paths;
  // pugixml returns a null node for a missing element and allows child() on it, so the chain needs
  // no check between its steps.
  pugi::xml_node list = doc.child("lastFiles").child("LastPlayedFiles");
  for (pugi::xml_node item : IndexedChildren(list, "Item")) paths.emplace_back(item.child_value());
  return paths;
}

bool SaveLastFiles(const std::string& appDataPath, const std::vector<std::string>& paths) {
  if (appDataPath.empty()) return false;
  const TSaveUnderWay saving(LastFilesFileName(appDataPath));
  // Written straight into one buffer: an edited playlist of a long list holds a million paths,
  // and the close must not wait on a document node for each.
  size_t size = 128;
  // Tags, indent and newline take 18 bytes plus the index twice: 32 with a seven-digit index. Text
  // that grows when escaped only costs a reallocation.
  for (const std::string& p : paths) size += p.size() + 32;
  std::string text;
  text.reserve(size);
  text += "<?xml version=\"1.0\"?>\n<lastFiles>\n  <LastPlayedFiles>\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string index = std::to_string(i);
    text += "    <Item";
    text += index;
    text += '>';
    // A path may hold characters XML reserves, such as &, unlike the fixed tags and digits around
    // it.
    AppendXmlText(text, paths[i]);
    text += "</Item";
    text += index;
    text += ">\n";
  }
  text += "    <Count>" + std::to_string(paths.size()) + "</Count>\n  </LastPlayedFiles>\n</lastFiles>\n";
  std::string err;
  if (SavePlayerXmlText(LastFilesFileName(appDataPath), text, err)) return true;
  AddLogFormatted(LK_ERROR, "Last files not saved: %s", {err});
  return false;
}

}  // namespace zel
