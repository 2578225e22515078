#pragma once
// File associations in the desktop's own terms: each file extension of the player's table maps
// to a MIME type (the shared MIME database's, or one the player declares in its own package
// under $XDG_DATA_HOME/mime), the player's desktop entry "zel-media-player.desktop" in
// $XDG_DATA_HOME/applications names every type it takes, and associating makes the player the
// type's default in $XDG_CONFIG_HOME/mimeapps.list. The default found there before is kept in
// the settings registry and brought back when the association is removed, but only while the
// player is still the default: a choice the user made elsewhere meanwhile is left alone.
//
// Threads: the user-interface thread (it runs update-mime-database and waits for it).

#include <memory>
#include <string>
#include <vector>

namespace zel {

class TExtensionFilter;
class TRegistryStore;

// One line of an association list: an extension of the file-type table and its type.
struct TAssocItem {
  std::string Extension;    // as spelled in the table
  std::string Description;  // English, as in the table
  std::string MimeType;
  bool Declared = false;  // the type is the player's own, unknown to the shared database
  bool Video = false;     // false: the audio list
};

// The video and audio items of the table in its order: "iso" in neither, an entry of both
// kinds under video only, entries of neither kind left out.
std::vector<TAssocItem> AssociationItems(const TExtensionFilter& filter);
// The type of an extension: of the shared database's types for "*.ext", one of the list's
// kind first, then any video or audio type, then any other; without one, the player's own
// "video/x-zel-ext" or "audio/x-zel-ext" (Declared set).
std::string MimeTypeOfExtension(const std::string& extension, bool video, bool* declared = nullptr);

// What the user wants of one item.
struct TAssocRequest {
  const TAssocItem* Item;  // borrowed
  bool Wanted;
};

class TMimeAssociations {
 public:
  static constexpr const char* kDesktopId = "zel-media-player.desktop";
  static constexpr const char* kPackageName = "zel-media-player";

  // backupKey: registry key below the user's root where earlier defaults are kept, one value
  // per type. store: nullptr for the user's registry.
  explicit TMimeAssociations(std::string backupKey, std::shared_ptr<TRegistryStore> store = nullptr);

  std::string ApplicationName = "Zel Media Player";
  std::string ExecutablePath;  // empty: the running executable

  // From the environment as it is now.
  static std::string MimeAppsListPath();
  static std::string DesktopFilePath();
  static std::string MimePackagePath();

  // The player is the type's default.
  bool IsAssociated(const std::string& mimeType) const;

  // Writes the package of declared types (and indexes it) and the desktop entry naming every
  // type of items, then reads the entry back. False, with nothing associated, when the entry
  // is not in place and valid.
  bool Install(const std::vector<TAssocItem>& items);
  // False when the list could not be read whole or written.
  bool Associate(const std::string& mimeType);
  bool Remove(const std::string& mimeType);

  // Associates the wanted items and removes the others in order, each type once; logs each
  // change and each failure per item. Installs first when something is to be associated; a
  // failed install fails every item to associate. Returns the number of failed items.
  int Apply(const std::vector<TAssocRequest>& requests, const std::vector<TAssocItem>& allItems);

  // The desktop entry's text for these types.
  std::string DesktopEntryText(const std::vector<std::string>& mimeTypes) const;
  // The declared types' package, an XML text of the shared MIME database's format.
  static std::string MimePackageText(const std::vector<TAssocItem>& items);

 private:
  std::string Backup(const std::string& mimeType) const;
  void SetBackup(const std::string& mimeType, const std::string& value);
  std::string Executable() const;

  std::string FBackupKey;
  std::shared_ptr<TRegistryStore> FStore;
};

}  // namespace zel
