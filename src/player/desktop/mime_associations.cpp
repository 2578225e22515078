/*
 * Maps the player's file extensions to MIME types and makes the player the default application of
 * those types for the current user. AssociationItems builds the items, and Apply compares the
 * requests with mimeapps.list, installs the MIME package and desktop entry when something new is
 * wanted, then calls Associate or Remove for each type. Nothing about the associations is held in
 * memory: the list is read afresh from disc for each question, and the earlier default of a type
 * lives in the registry under FBackupKey. The backup must be stored before the list is changed and
 * cleared only after the list is saved.
 */
#include "player/desktop/mime_associations.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/various_utils.h"
#include "platform/posix/registry.h"
#include "platform/posix/xdg_folders.h"
#include "player/desktop/mime_apps_list.h"

namespace zel {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holds for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool IsMedia(const QString& name) {
  return name.startsWith("video/") || name.startsWith("audio/");
}

// The extension is lowered, so "MKV" and "mkv" share one type: both give "video/x-zel-mkv".
std::string OwnType(const std::string& extension, bool video) {
  return std::string(video ? "video" : "audio") + "/x-zel-" + Lower(extension);
}

// Replaces the file whole, a link planted at its name included; false on any failure. The
// folders below the user's data folder are made as any desktop file's, never through a link.
bool WriteFileAtomically(const std::string& fileName, const std::string& text) {
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  if (!folder.empty() && MakeFoldersBelow(XdgDataHome(), folder, 0777) != 0) return false;
  return ReplaceFileAtomically(fileName, text, nullptr, {}, faDocument) == 0;
}

// A missing or unreadable file reads as empty text. Install compares the result with texts that
// are never empty, so such a file counts as different and is written.
std::string ReadSmallFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  return s.str();
}

// A desktop entry's Exec program, quoted as the entry format asks when it holds reserved
// characters.
std::string QuoteExec(const std::string& path) {
  // A path without reserved characters goes out bare; "/opt/my player/zel" holds a blank and
  // becomes the same path between double quotes.
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return path;
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

void LogItem(TLog_Kind kind, const char* tmpl, const TAssocItem& item, const std::string& appName) {
  AddLogComposed(kind, tmpl, {item.Description, appName});
}

}  // namespace

std::vector<TAssocItem> AssociationItems(const TExtensionFilter& filter) {
  std::vector<TAssocItem> items;
  for (int i = 0; i < filter.ext_count(); ++i) {
    const TExtensionEntry* e = filter.GetExtensionEntry(i);
    if (Lower(e->Extension) == "iso") continue;
    const bool video = e->ExtensionTypes.Contains(EXT_VIDEO);
    if (!video && !e->ExtensionTypes.Contains(EXT_AUDIO)) continue;
    TAssocItem item{e->Extension, e->Description, {}, false, video};
    // Fills Declared as well, which later decides whether the item goes into the MIME package.
    item.MimeType = MimeTypeOfExtension(e->Extension, video, &item.Declared);
    items.push_back(std::move(item));
  }
  return items;
}

// The extension is looked up as the file name "file.ext", so only name patterns count and no file
// need exist. The preferences run in order, each step acting only while chosen is still empty; the
// last one always gives a name, so the result is never empty.
std::string MimeTypeOfExtension(const std::string& extension, bool video, bool* declared) {
  const QList<QMimeType> found =
      QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + QString::fromStdString(extension));
  const QString kind = video ? "video/" : "audio/";
  const QString own = QString::fromStdString(OwnType(extension, video));
  QString chosen;
  // The first match of the wanted kind wins: a video item whose extension is known as both
  // "audio/x" and "video/x" takes "video/x", whatever their order.
  for (const QMimeType& t : found)
    if (t.name().startsWith(kind)) {
      chosen = t.name();
      break;
    }
  for (const QMimeType& t : found)
    if (chosen.isEmpty() && IsMedia(t.name())) chosen = t.name();
  if (chosen.isEmpty() && !found.isEmpty()) chosen = found.front().name();
  if (chosen.isEmpty()) chosen = own;
  // Our package, once installed, answers with our own type: it stays declared.
  if (declared) *declared = chosen.contains("/x-zel-");
  return chosen.toStdString();
}

TMimeAssociations::TMimeAssociations(std::string backupKey, std::shared_ptr<TRegistryStore> store)
    : FBackupKey(std::move(backupKey)), FStore(std::move(store)) {}

std::string TMimeAssociations::MimeAppsListPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
         "/mimeapps.list";
}

std::string TMimeAssociations::DesktopFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() +
         "/applications/" + kDesktopId;
}

std::string TMimeAssociations::MimePackagePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() +
         "/mime/packages/" + kPackageName + ".xml";
}

std::string TMimeAssociations::Executable() const {
  return ExecutablePath.empty() ? QCoreApplication::applicationFilePath().toStdString() : ExecutablePath;
}

// The file is read on each call, so a change made by another program is seen at once. A missing or
// refused list means not associated, as does the player standing second or later in the type's
// value.
bool TMimeAssociations::IsAssociated(const std::string& mimeType) const {
  TMimeAppsList list;
  return list.LoadFromFile(MimeAppsListPath()) && list.DefaultApplication(mimeType) == kDesktopId;
}

// Each type is followed by a semicolon, the last one too: two types give "video/mp4;audio/flac;".
// The %F after the program lets the desktop pass several files to one start.
std::string TMimeAssociations::DesktopEntryText(const std::vector<std::string>& mimeTypes) const {
  std::string types;
  for (const std::string& t : mimeTypes) types += t + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         ApplicationName +
         "\n"
         "GenericName=Media Player\n"
         "Comment=Play video and audio files, DVD and Blu-ray folders\n"
         "Exec=" +
         QuoteExec(Executable()) +
         " %F\n"
         "Icon=video-x-generic\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Player;Video;\n"
         "MimeType=" +
         types + "\n";
}

std::string TMimeAssociations::MimePackageText(const std::vector<TAssocItem>& items) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto info = doc.append_child("mime-info");
  info.append_attribute("xmlns") = "http://www.freedesktop.org/standards/shared-mime-info";
  std::set<std::string> done;
  for (const TAssocItem& item : items) {
    // Types of the shared database are left out, and a type gets one element however many items
    // carry it; the description and glob are those of its first item.
    if (!item.Declared || !done.insert(item.MimeType).second) continue;
    auto type = info.append_child("mime-type");
    type.append_attribute("type") = item.MimeType.c_str();
    type.append_child("comment").text() = item.Description.c_str();
    auto glob = type.append_child("glob");
    // pugixml copies the value, so the temporary string need only last to the end of this
    // statement.
    glob.append_attribute("pattern") = ("*." + Lower(item.Extension)).c_str();
    // Below the usual weight: a type another package gives the same name wins.
    glob.append_attribute("weight") = "20";
  }
  std::ostringstream out;
  doc.save(out, "  ");
  return out.str();
}

// The package comes before the desktop entry, so the declared types are known when the entry names
// them. A failure with the package or its index is only logged; the result depends on the desktop
// entry alone.
bool TMimeAssociations::Install(const std::vector<TAssocItem>& items) {
  std::vector<std::string> types;
  bool anyDeclared = false;
  for (const TAssocItem& item : items) {
    // Several extensions often share a type, and the entry should name it once; the order of first
    // appearance is kept, so the same items give the same text and an unchanged file is not
    // rewritten.
    if (std::find(types.begin(), types.end(), item.MimeType) == types.end()) types.push_back(item.MimeType);
    anyDeclared = anyDeclared || item.Declared;
  }
  if (anyDeclared) {
    const std::string package = MimePackagePath();
    const std::string text = MimePackageText(items);
    if (ReadSmallFile(package) != text && !WriteFileAtomically(package, text)) {
      AddLogFormatted(LK_ERROR, "Unable to write the MIME package %s", {package});
    } else {
      // Index the package for the desktop; Qt also reads the package itself without an index.
      const QString mimeDir =
          QString::fromStdString(std::filesystem::path(package).parent_path().parent_path());
      // The tool takes the "mime" folder, two levels above the XML file. It runs even when the
      // package was already up to date, and the call blocks until it ends; a tool that cannot be
      // started also gives a nonzero code.
      const int rc = QProcess::execute("update-mime-database", {mimeDir});
      if (rc != 0) AddLogFormatted(LK_WARNING, "update-mime-database failed on %s", {mimeDir.toStdString()});
    }
  }
  const std::string entry = DesktopEntryText(types);
  const std::string file = DesktopFilePath();
  if (ReadSmallFile(file) != entry && !WriteFileAtomically(file, entry)) {
    AddLogFormatted(LK_ERROR, "Unable to write the desktop entry %s", {file});
    return false;
  }
  // Valid only when it reads back as written and names a program that can run.
  if (ReadSmallFile(file) != entry || ::access(Executable().c_str(), X_OK) != 0) {
    AddLogFormatted(LK_ERROR, "The desktop entry %s is not usable", {file});
    return false;
  }
  return true;
}

std::string TMimeAssociations::Backup(const std::string& mimeType) const {
  auto regp = FStore ? std::make_unique<TRegistry>(FStore) : std::make_unique<TRegistry>(HKEY_CURRENT_USER);
  TRegistry& reg = *regp;
  // A missing key or value gives an empty string, which Remove takes as "there was no default
  // before".
  if (!reg.OpenKeyReadOnly(FBackupKey) || !reg.ValueExists(mimeType)) return {};
  return reg.ReadString(mimeType);
}

void TMimeAssociations::SetBackup(const std::string& mimeType, const std::string& value) {
  auto regp = FStore ? std::make_unique<TRegistry>(FStore) : std::make_unique<TRegistry>(HKEY_CURRENT_USER);
  TRegistry& reg = *regp;
  // An empty value is never stored: it deletes the type's backup, and a key that does not exist is
  // not created for that.
  if (value.empty()) {
    if (reg.OpenKey(FBackupKey, false) && reg.ValueExists(mimeType)) reg.DeleteValue(mimeType);
  } else if (reg.OpenKey(FBackupKey, true)) {
    reg.WriteString(mimeType, value);
  } else {
    // Thrown so that Associate stops before it touches the list; otherwise the user's earlier
    // default would be overwritten with no copy left.
    throw std::runtime_error("the backup key cannot be opened");
  }
  reg.CloseKey();
}

bool TMimeAssociations::Associate(const std::string& mimeType) {
  const std::string path = MimeAppsListPath();
  TMimeAppsList list;
  // A list that exists but cannot be read whole is not rewritten.
  if (!list.LoadFromFile(path) && std::filesystem::exists(path)) return false;
  // Must come before the backup: with the player already the default, SetBackup would store the
  // player's own entry over the user's earlier choice, and Remove would then bring back the
  // player.
  if (list.DefaultApplication(mimeType) == kDesktopId) return true;
  try {
    // The whole value is kept, so "a.desktop;b.desktop;" comes back with both entries. When the
    // type had no default the value is empty, which clears a backup left from before.
    SetBackup(mimeType, list.DefaultValue(mimeType));
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Association backup not kept: %s", {std::string(e.what())});
    return false;
  }
  list.SetDefaultValue(mimeType, std::string(kDesktopId) + ";");
  return list.SaveToFile(path);
}

bool TMimeAssociations::Remove(const std::string& mimeType) {
  const std::string path = MimeAppsListPath();
  TMimeAppsList list;
  // Without a file there is nothing to remove, which is success; a file that exists but was
  // refused is a failure and stays untouched.
  if (!list.LoadFromFile(path)) return !std::filesystem::exists(path);
  if (Lower(list.DefaultApplication(mimeType)) != Lower(kDesktopId)) return true;  // not ours now
  try {
    // Read before the list is changed, so an exception here leaves the file as it was.
    const std::string backup = Backup(mimeType);
    if (backup.empty())
      list.RemoveDefault(mimeType);
    else
      list.SetDefaultValue(mimeType, backup);
    if (!list.SaveToFile(path)) return false;
    // Cleared only once the restored list is on disc; after a failed save the backup is still
    // there for another try.
    SetBackup(mimeType, {});
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Association backup not read: %s", {std::string(e.what())});
    return false;
  }
  return true;
}

// Each request's Item must point to a live item, as it is used without a null check. Pass the full
// table as allItems even for a single request, because Install writes the desktop entry and
// package whole and a shorter list would drop the other types.
int TMimeAssociations::Apply(const std::vector<TAssocRequest>& requests,
                             const std::vector<TAssocItem>& allItems) {
  bool installNeeded = false;
  for (const TAssocRequest& r : requests)
    installNeeded = installNeeded || (r.Wanted && !IsAssociated(r.Item->MimeType));
  const bool installed = installNeeded && Install(allItems);
  int failed = 0;
  std::set<std::string> done;  // items of one type are served by the first
  for (const TAssocRequest& r : requests) {
    const TAssocItem& item = *r.Item;
    // Asked again for each request, since earlier turns of the loop may have changed the list. If
    // two extensions share "video/mp4" and both are wanted, the first associates the type and the
    // second finds it done.
    const bool associated = IsAssociated(item.MimeType);
    if (r.Wanted == associated || done.count(item.MimeType)) continue;
    // Recorded before the attempt, so a type that fails is neither tried again nor counted twice
    // for its other extensions.
    done.insert(item.MimeType);
    if (r.Wanted) {
      if (installed && Associate(item.MimeType)) {
        LogItem(LK_INFO, "{ext, appName}{ext} files are now associated with {appName}.", item,
                ApplicationName);
      } else {
        LogItem(LK_ERROR, "{ext}Unable to set association for {ext}.", item, ApplicationName);
        ++failed;
      }
    } else if (Remove(item.MimeType)) {
      LogItem(LK_INFO, "{ext, appName}{ext} files are no longer associated with {appName}.", item,
              ApplicationName);
    } else {
      LogItem(LK_ERROR, "{ext}Unable to remove association for {ext}.", item, ApplicationName);
      ++failed;
    }
  }
  return failed;
}

}  // namespace zel
