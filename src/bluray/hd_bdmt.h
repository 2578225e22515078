#pragma once
// Disc-library metadata: one "bdmt_<language>.xml" per language in a Blu-ray folder's
// BDMV/META/DL, naming the disc's title and its thumbnail pictures. Only read. The structure
// loader keeps one entry per language and drops those marked corrupted. One thread at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"

namespace zel {

// The full path of a thumbnail named name (relative, inside folder) when it exists, else "".
// folder ends with its separator ("/" on the host, "\" inside an image).
using TBdmtThumbnailLocator = std::function<std::string(const std::string& folder, const std::string& name)>;

// Metadata files above this size are refused as corrupted.
constexpr int64_t kMaxBdmtFileSize = int64_t{64} << 20;

class THdBdmT : public TCollectionItem {
  ZEL_PERSISTENT(THdBdmT, TCollectionItem)
  static void Publish(TPublisher<THdBdmT>& p) {
    p.Prop("Corrupted", &THdBdmT::Corrupted)
        .Prop("Title", &THdBdmT::Title, &THdBdmT::SetTitle)
        .Prop("Language", &THdBdmT::Language, &THdBdmT::SetLanguage);
  }

  // Reads the file's text from iStream; fileName gives the language (after "bdmt_") and the
  // folder that thumbnails are relative to. True when a title or a thumbnail element was
  // found. Without a stream, or a file above kMaxBdmtFileSize, the entry is corrupted.
  // A thumbnail that is missing, or whose name leaves the folder, is left out; the entry
  // and its title stay. locate defaults to a case-blind look-up on the host.
  bool Load(TStream* iStream, const std::string& fileName, const TBdmtThumbnailLocator& locate = {});

  bool Corrupted() const { return FIsCorrupted; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }
  // A three-letter language code after loading.
  const std::string& Language() const { return FLanguage; }
  void SetLanguage(const std::string& value) { FLanguage = value; }
  const TStringList& Thumbnails() const { return FThumbnails; }
  void SetThumbnails(const TStringList& value) { FThumbnails.Assign(value); }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  bool FIsCorrupted = false;
  std::string FTitle;       // UTF-8
  TStringList FThumbnails;  // full paths
  std::string FLanguage;
};

// The host look-up used when Load is given none: the name is matched without case.
std::string LocateBdmtThumbnailOnHost(const std::string& folder, const std::string& name);

class THDBdmTCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDBdmTCollection, TOwnedCollection)
  static void Publish(TPublisher<THDBdmTCollection>& p) { p.Items<THdBdmT>(); }

  explicit THDBdmTCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, THdBdmT::StaticClassInfo()) {}

  THdBdmT* AddItem() { return static_cast<THdBdmT*>(Add()); }
  THdBdmT* Items(int index) const { return static_cast<THdBdmT*>(GetItem(index)); }
  THdBdmT* Last() const { return Count() > 0 ? Items(Count() - 1) : nullptr; }
  // The first entry whose language equals lang exactly, or nullptr.
  THdBdmT* FindByLanguage(const std::string& lang) const;
};

}  // namespace zel
