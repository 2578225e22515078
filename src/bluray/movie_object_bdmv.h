#pragma once
// The movie-object file ("MovieObject.bdmv", AVCHD "MOVIEOBJ.BDM"): the disc's list of movie
// objects, each a short program of navigation commands that the index and the menus call.
// Read, held, copied and written byte for byte; never run. One thread at a time.

#include <cstdint>
#include <string>

#include "bluray/hd_byte_collection.h"
#include "bluray/hd_persis_hex_file_reader.h"
#include "bluray/navigation_command.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TTerminalInfo : public TPersistent {
  ZEL_PERSISTENT(TTerminalInfo, TPersistent)
  static void Publish(TPublisher<TTerminalInfo>& p) {
    p.Prop("MenuCallMask", &TTerminalInfo::MenuCallMask)
        .Prop("ResumeIntentionFlag", &TTerminalInfo::ResumeIntentionFlag)
        .Prop("TitleSearchMask", &TTerminalInfo::TitleSearchMask);
  }

  // The 16-bit word of the file: resume bit 15, menu-call bit 14, title-search bit 13.
  uint16_t ToWord() const;
  void FromWord(uint16_t word);
  void Assign(const TPersistent& source) override;

  uint8_t MenuCallMask = 0;  // 0 or 1
  uint8_t ResumeIntentionFlag = 0;
  uint8_t TitleSearchMask = 0;
};

class TMovieObject : public TCollectionItem {
  ZEL_PERSISTENT(TMovieObject, TCollectionItem)
  static void Publish(TPublisher<TMovieObject>& p) {
    p.Prop("NavigationCommand", &TMovieObject::NavigationCommand)
        .Prop("TerminalInfo", &TMovieObject::TerminalInfo);
  }

  TMovieObject() = default;
  // Bytes in the file: the terminal info word, the count and 12 per command.
  uint32_t CalcLength() const { return 4 + 12u * static_cast<uint32_t>(NavigationCommand.Count()); }
  void Assign(const TPersistent& source) override;

  THDNavigationCommandCollection NavigationCommand{this};
  uint16_t FNumberOfNavigationCommands = 0;  // as read
  TTerminalInfo TerminalInfo;
};

class THDMovieObjectsCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDMovieObjectsCollection, TOwnedCollection)
  static void Publish(TPublisher<THDMovieObjectsCollection>& p) { p.Items<TMovieObject>(); }

  explicit THDMovieObjectsCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TMovieObject::StaticClassInfo()) {}
  TMovieObject* Items(int index) const { return static_cast<TMovieObject*>(GetItem(index)); }
  TMovieObject* AddItem() { return static_cast<TMovieObject*>(Add()); }
};

class TblkMovieObjects : public TPersistent {
  ZEL_PERSISTENT(TblkMovieObjects, TPersistent)
  static void Publish(TPublisher<TblkMovieObjects>& p) {
    p.Prop("MovieObjects", &TblkMovieObjects::MovieObjects);
  }

  // The block's length field: 6 + the movie objects' lengths.
  uint32_t CalcLength() const;
  void Assign(const TPersistent& source) override;

  uint32_t FLength = 0;
  THDMovieObjectsCollection MovieObjects{this};
  uint16_t FNumberOfMObjs = 0;  // as read
};

// The extension data of a movie-object file, kept whole.
class TMovieObjectExtensionData : public TPersistent {
  ZEL_PERSISTENT(TMovieObjectExtensionData, TPersistent)
  static void Publish(TPublisher<TMovieObjectExtensionData>& p) {
    p.Prop("Blob", &TMovieObjectExtensionData::Blob);
  }

  void Clear() { Blob.Clear(); }
  void Assign(const TPersistent& source) override;

  THDByteCollection Blob;
  uint32_t FLength = 0;
};

class TMovieObjectBDMV : public THDPersisHexFileReader {
  ZEL_PERSISTENT(TMovieObjectBDMV, THDPersisHexFileReader)
  static void Publish(TPublisher<TMovieObjectBDMV>& p) {
    using C = TMovieObjectBDMV;
    p.Prop("blkMovieObjects", &C::FblkMovieObjects)
        .Prop("ExtensionDataStartAddress", &C::FExtensionDataStartAddress)
        .Prop("MovieObjectExtensionData", &C::FMovieObjectExtensionData)
        .Prop("TypeIndicator", &C::FTypeIndicator)
        .Prop("TypeIndicator2", &C::FTypeIndicator2);
  }

  TMovieObjectBDMV() = default;

  // 0 success; 4 no file, or not "MOBJ"; 21 an address or length pointing inside the
  // movie-object block or past the data, or a file above 64 MiB. Movie objects read before a
  // stop stay in the object.
  uint16_t Load(const std::string& path);
  uint16_t Load(TStream& stream);
  // 0, or 1 when the file cannot be written.
  uint16_t Save(const std::string& path);
  // Builds the file into Buffer().
  void Build();
  void Assign(const TPersistent& source) override;

  TblkMovieObjects FblkMovieObjects;
  uint32_t FExtensionDataStartAddress = 0;
  TMovieObjectExtensionData FMovieObjectExtensionData;
  std::string FTypeIndicator = "MOBJ";
  std::string FTypeIndicator2 = "0200";  // version text, kept as read

 private:
  uint16_t Parse();
};

}  // namespace zel
