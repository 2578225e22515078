#pragma once
// The blocks of an index file before its extension: AppInfoBDMV and Indexes with the
// first-playback object, the top-menu object and one object per title. Each object is 12
// bytes in the file: its type in the top two bits of a word (1 a movie object, 2 a BD-J
// object), a playback type in the top two bits of the next 16-bit word, then the movie-object
// id or the five-character BD-J object name. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

class EHdIndexError;  // hd_index_error.h; raised through Raise<EHdIndexError>

// Object types of the index.
constexpr uint8_t kIndexObjectHdmv = 1;
constexpr uint8_t kIndexObjectBdj = 2;

class TblkAppInfoBDMV : public TPersistent {
  ZEL_PERSISTENT(TblkAppInfoBDMV, TPersistent)
  static void Publish(TPublisher<TblkAppInfoBDMV>& p) {
    p.Prop("ContentProviderUserData", &TblkAppInfoBDMV::ContentProviderUserData)
        .Prop("UnKn", &TblkAppInfoBDMV::FUnKn);
  }

  // The length field: the user data and the two bytes before it.
  uint32_t CalcLength() const { return static_cast<uint32_t>(ContentProviderUserData.Count()) + 2; }
  void Assign(const TPersistent& source) override;

  THDByteCollection ContentProviderUserData;  // 32 bytes in the file
  uint32_t FLength = 0;
  uint16_t FUnKn = 0;  // the flags word that follows the length
};

// --- The first-playback object

class TFirstPlayBackTitle : public TPersistent {
  ZEL_PERSISTENT(TFirstPlayBackTitle, TPersistent)
};

class TFirstPlayBackTitleType1 : public TFirstPlayBackTitle {
  ZEL_PERSISTENT(TFirstPlayBackTitleType1, TFirstPlayBackTitle)
  static void Publish(TPublisher<TFirstPlayBackTitleType1>& p) {
    p.Prop("FirstPlayBackMObjIDRef", &TFirstPlayBackTitleType1::FirstPlayBackMObjIDRef)
        .Prop("HDMVTitlePlaybackType", &TFirstPlayBackTitleType1::HDMVTitlePlaybackType);
  }
  void Assign(const TPersistent& source) override;

  uint16_t FirstPlayBackMObjIDRef = 0;
  uint8_t HDMVTitlePlaybackType = 0;
};

class TFirstPlayBackTitleType2 : public TFirstPlayBackTitle {
  ZEL_PERSISTENT(TFirstPlayBackTitleType2, TFirstPlayBackTitle)
  static void Publish(TPublisher<TFirstPlayBackTitleType2>& p) {
    p.Prop("BDJTitlePlaybackType", &TFirstPlayBackTitleType2::BDJTitlePlaybackType)
        .Prop("FirstPlayBackBDJOFileName", &TFirstPlayBackTitleType2::FirstPlayBackBDJOFileName);
  }
  void Assign(const TPersistent& source) override;

  uint8_t BDJTitlePlaybackType = 0;
  std::string FirstPlayBackBDJOFileName;  // 5 characters
};

// --- The top-menu object

class TTopMenuObject : public TPersistent {
  ZEL_PERSISTENT(TTopMenuObject, TPersistent)
};

class TTopMenuObjectType1 : public TTopMenuObject {
  ZEL_PERSISTENT(TTopMenuObjectType1, TTopMenuObject)
  static void Publish(TPublisher<TTopMenuObjectType1>& p) {
    p.Prop("TopMenuMObjIdRef", &TTopMenuObjectType1::TopMenuMObjIdRef)
        .Prop("ZeroOne", &TTopMenuObjectType1::ZeroOne);
  }
  void Assign(const TPersistent& source) override;

  uint16_t TopMenuMObjIdRef = 0;
  uint8_t ZeroOne = 1;  // the playback-type bits, always 1
};

class TTopMenuObjectType2 : public TTopMenuObject {
  ZEL_PERSISTENT(TTopMenuObjectType2, TTopMenuObject)
  static void Publish(TPublisher<TTopMenuObjectType2>& p) {
    p.Prop("OneOne", &TTopMenuObjectType2::OneOne)
        .Prop("TopMenuBDJOFileName", &TTopMenuObjectType2::TopMenuBDJOFileName);
  }
  void Assign(const TPersistent& source) override;

  uint8_t OneOne = 3;  // the playback-type bits, always 3
  std::string TopMenuBDJOFileName;
};

// --- Titles

class TTitleObjectType : public TPersistent {
  ZEL_PERSISTENT(TTitleObjectType, TPersistent)
};

class TTItleObjectType1 : public TTitleObjectType {
  ZEL_PERSISTENT(TTItleObjectType1, TTitleObjectType)
  static void Publish(TPublisher<TTItleObjectType1>& p) {
    p.Prop("HDMVTitlePlaybackType", &TTItleObjectType1::HDMVTitlePlaybackType)
        .Prop("TitleMObjIDRef", &TTItleObjectType1::TitleMObjIDRef);
  }
  void Assign(const TPersistent& source) override;

  uint8_t HDMVTitlePlaybackType = 0;
  uint16_t TitleMObjIDRef = 0;
};

class TTItleObjectType2 : public TTitleObjectType {
  ZEL_PERSISTENT(TTItleObjectType2, TTitleObjectType)
  static void Publish(TPublisher<TTItleObjectType2>& p) {
    p.Prop("BDJTitlePlaybackType", &TTItleObjectType2::BDJTitlePlaybackType)
        .Prop("TitleBDJOFileName", &TTItleObjectType2::TitleBDJOFileName);
  }
  void Assign(const TPersistent& source) override;

  uint8_t BDJTitlePlaybackType = 0;
  std::string TitleBDJOFileName;
};

class TMovieTitle : public TCollectionItem {
  ZEL_PERSISTENT(TMovieTitle, TCollectionItem)
  static void Publish(TPublisher<TMovieTitle>& p) {
    p.Prop("MovieTitleMObjIDRef", &TMovieTitle::MovieTitleMObjIDRef)
        .Prop("TitleAccessType", &TMovieTitle::TitleAccessType)
        .Prop("TitleObjectType", &TMovieTitle::TitleObjectType)
        .Prop("TitleObject", &TMovieTitle::TitleObject);
  }
  void Assign(const TPersistent& source) override;

  uint16_t MovieTitleMObjIDRef = 0;  // kept for the authoring code; not part of the file
  uint8_t TitleAccessType = 0;
  std::unique_ptr<TTitleObjectType> TitleObject;  // owned; absent for an unknown object type
  uint8_t TitleObjectType = 0;
};

class THDMovieTitleCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDMovieTitleCollection, TOwnedCollection)
  static void Publish(TPublisher<THDMovieTitleCollection>& p) { p.Items<TMovieTitle>(); }

  explicit THDMovieTitleCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TMovieTitle::StaticClassInfo()) {}
  TMovieTitle* Items(int index) const { return static_cast<TMovieTitle*>(GetItem(index)); }
  TMovieTitle* AddItem() { return static_cast<TMovieTitle*>(Add()); }
};

class TblkIndexes : public TPersistent {
  ZEL_PERSISTENT(TblkIndexes, TPersistent)
  static void Publish(TPublisher<TblkIndexes>& p) {
    p.Prop("FirstPlayBackObjectType", &TblkIndexes::FirstPlayBackObjectType)
        .Prop("FirstPlayBackTitle", &TblkIndexes::FirstPlayBackTitle)
        .Prop("MovieTitle", &TblkIndexes::MovieTitle)
        .Prop("TopMenuObject", &TblkIndexes::TopMenuObject)
        .Prop("TopMenuObjectType", &TblkIndexes::TopMenuObjectType);
  }

  // The length field: 26 + 12 per title.
  uint32_t CalcLength() const { return 26 + 12u * static_cast<uint32_t>(MovieTitle.Count()); }
  void Assign(const TPersistent& source) override;

  // The block after its length field. Returns false, leaving the titles read so far, when a
  // title would run past blockEnd (an absolute position). Raises EHdIndexError for a top
  // menu whose playback type contradicts its object type.
  bool Read(THexFileBuffer& r, uint64_t blockEnd);
  void Write(THexFileBuffer& w);

  uint8_t FirstPlayBackObjectType = 0;                      // 1 HDMV, 2 BD-J
  std::unique_ptr<TFirstPlayBackTitle> FirstPlayBackTitle;  // owned
  uint32_t FLength = 0;
  THDMovieTitleCollection MovieTitle{this};
  uint16_t FNumberOfTitles = 0;                   // as read
  std::unique_ptr<TTopMenuObject> TopMenuObject;  // owned
  uint8_t TopMenuObjectType = 0;
};

}  // namespace zel
