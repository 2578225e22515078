/*
 * Converts the Indexes block between its 12-byte file records and a small class family for each
 * role: first playback, top menu and title. Reading splits a record into a type word and an 8-byte
 * body, then builds the class that fits the type. Writing goes the other way and lets the class of
 * the held object choose the type word. The objects are owned through unique_ptr, so Assign clones
 * them and two index blocks never share one.
 */
#include "bluray/index_objects.h"

#include "bluray/hd_assign.h"

namespace zel {

namespace {

// A copy of an owned object of any class of its family.
template <class T>
std::unique_ptr<T> CloneObject(const std::unique_ptr<T>& source) {
  // An absent object stays absent in the copy.
  if (!source) return nullptr;
  // The source's run-time class is created, not T, so a copy made through the base pointer keeps
  // its derived type and fields.
  std::unique_ptr<TPersistent> made = source->ClassInfo().Create();
  auto* typed = dynamic_cast<T*>(made.get());
  if (!typed) return nullptr;
  // Ownership moves only after the cast has succeeded; on a failed cast made still holds the
  // object and destroys it.
  made.release();
  std::unique_ptr<T> copy(typed);
  copy->Assign(*source);
  return copy;
}

// The three shapes of a 12-byte index object after its type word.
struct TObjectBody {
  // Only the members that belong to the object type are filled; the others keep these defaults.
  uint8_t playbackType = 0;  // top two bits of the 16-bit word
  uint16_t id = 0;           // movie-object id (type 1)
  std::string name;          // BD-J object name (type 2)
};

// Reads the type word; answers the object type and, for titles, the access type.
uint8_t ReadTypeWord(THexFileBuffer& r, uint8_t* accessType) {
  const uint32_t word = r.ReadLongWord();
  // The shift binds tighter than the mask, so this takes bits 28 and 29. A word of 0x60000000
  // gives object type 1 and access type 2; the lower 28 bits are dropped.
  if (accessType) *accessType = static_cast<uint8_t>(word >> 28 & 3);
  return static_cast<uint8_t>(word >> 30);
}

// The 8 bytes after the type word. Another object type skips them.
TObjectBody ReadBody(THexFileBuffer& r, uint8_t objectType) {
  TObjectBody b;
  // Each branch consumes exactly 8 bytes (2 + 2 + 4, 2 + 5 + 1, or 8), which keeps the position at
  // the start of the next record whatever the type.
  if (objectType == kIndexObjectHdmv) {
    b.playbackType = static_cast<uint8_t>(r.ReadWord() >> 14);
    b.id = r.ReadWord();
    r.SkipBits(32);
  } else if (objectType == kIndexObjectBdj) {
    b.playbackType = static_cast<uint8_t>(r.ReadWord() >> 14);
    b.name = r.ReadText(5);
    r.SkipBits(8);
  } else {
    r.SkipBits(64);
  }
  return b;
}

void WriteTypeWord(THexFileBuffer& w, uint8_t objectType, uint8_t accessType) {
  // The masks keep an oversized value from spilling into neighbouring bits. Object type 1 with
  // access type 2 gives 0x60000000, the reverse of ReadTypeWord.
  w.WriteLongWord(uint32_t{objectType & 3u} << 30 | uint32_t{accessType & 3u} << 28);
}

void WriteHdmvBody(THexFileBuffer& w, uint8_t playbackType, uint16_t id) {
  // The type sits in the top two bits, so 1 becomes 0x4000 and 3 becomes 0xC000; the lower 14 bits
  // are written as zero.
  w.WriteWord(static_cast<uint16_t>((playbackType & 3) << 14));
  w.WriteWord(id);
  w.WriteZeroBits(32);
}

void WriteBdjBody(THexFileBuffer& w, uint8_t playbackType, const std::string& name) {
  w.WriteWord(static_cast<uint16_t>((playbackType & 3) << 14));
  w.WriteFixedText(name, 5);
  w.WriteZeroBits(8);
}

}  // namespace

void TblkAppInfoBDMV::Assign(const TPersistent& source) {
  // FLength is not a published property, so it is copied by hand.
  if (auto* s = dynamic_cast<const TblkAppInfoBDMV*>(&source)) FLength = s->FLength;
  AssignPublished(*this, source);
}

// Both data members are published, here and in the five classes that follow. A member added
// without being published would need its own copy line.
void TFirstPlayBackTitleType1::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TFirstPlayBackTitleType2::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TTopMenuObjectType1::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TTopMenuObjectType2::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TTItleObjectType1::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TTItleObjectType2::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TMovieTitle::Assign(const TPersistent& source) {
  auto* s = dynamic_cast<const TMovieTitle*>(&source);
  if (!s) return TCollectionItem::Assign(source);
  MovieTitleMObjIDRef = s->MovieTitleMObjIDRef;
  TitleAccessType = s->TitleAccessType;
  TitleObjectType = s->TitleObjectType;
  // The title object has a single owner, so the copy gets its own clone; assigning from a title
  // without one clears it.
  TitleObject = CloneObject(s->TitleObject);
}

void TblkIndexes::Assign(const TPersistent& source) {
  auto* s = dynamic_cast<const TblkIndexes*>(&source);
  if (!s) return TPersistent::Assign(source);
  FirstPlayBackObjectType = s->FirstPlayBackObjectType;
  FirstPlayBackTitle = CloneObject(s->FirstPlayBackTitle);
  FLength = s->FLength;
  MovieTitle.Assign(s->MovieTitle);
  FNumberOfTitles = s->FNumberOfTitles;
  TopMenuObject = CloneObject(s->TopMenuObject);
  TopMenuObjectType = s->TopMenuObjectType;
}

bool TblkIndexes::Read(THexFileBuffer& r, uint64_t blockEnd) {
  // The caller must have read the length field already: reading starts at the first type word and
  // leaves FLength untouched.
  FirstPlayBackObjectType = ReadTypeWord(r, nullptr);
  TObjectBody b = ReadBody(r, FirstPlayBackObjectType);
  if (FirstPlayBackObjectType == kIndexObjectHdmv) {
    auto o = std::make_unique<TFirstPlayBackTitleType1>();
    o->HDMVTitlePlaybackType = b.playbackType;
    o->FirstPlayBackMObjIDRef = b.id;
    FirstPlayBackTitle = std::move(o);
  } else if (FirstPlayBackObjectType == kIndexObjectBdj) {
    auto o = std::make_unique<TFirstPlayBackTitleType2>();
    o->BDJTitlePlaybackType = b.playbackType;
    o->FirstPlayBackBDJOFileName = b.name;
    FirstPlayBackTitle = std::move(o);
  }

  TopMenuObjectType = ReadTypeWord(r, nullptr);
  b = ReadBody(r, TopMenuObjectType);
  if (TopMenuObjectType == kIndexObjectHdmv) {
    // Unlike the first-playback object, the top menu allows one playback type per object type: 1
    // here and 3 for BD-J. The check comes before the object is built, so TopMenuObject is not
    // replaced when it raises.
    if (b.playbackType != 1) Raise<EHdIndexError>("Wrong value for ZeroOne");
    auto o = std::make_unique<TTopMenuObjectType1>();
    o->ZeroOne = b.playbackType;
    o->TopMenuMObjIdRef = b.id;
    TopMenuObject = std::move(o);
  } else if (TopMenuObjectType == kIndexObjectBdj) {
    if (b.playbackType != 3) Raise<EHdIndexError>("Wrong value for OneOne");
    auto o = std::make_unique<TTopMenuObjectType2>();
    o->OneOne = b.playbackType;
    o->TopMenuBDJOFileName = b.name;
    TopMenuObject = std::move(o);
  }

  FNumberOfTitles = r.ReadWord();
  for (int i = 0; i < FNumberOfTitles; ++i) {
    // A title needs 4 bytes of type word and 8 of body. From position 100 a blockEnd of 112 still
    // fits and 111 does not. Testing before AddItem keeps a half-read title out of the list,
    // though FNumberOfTitles then still holds the count from the file.
    if (r.Position() + 12 > blockEnd) return false;
    TMovieTitle* t = MovieTitle.AddItem();
    // The access type is stored through the pointer; the two calls above pass nullptr because only
    // titles use it.
    t->TitleObjectType = ReadTypeWord(r, &t->TitleAccessType);
    b = ReadBody(r, t->TitleObjectType);
    if (t->TitleObjectType == kIndexObjectHdmv) {
      auto o = std::make_unique<TTItleObjectType1>();
      o->HDMVTitlePlaybackType = b.playbackType;
      o->TitleMObjIDRef = b.id;
      t->TitleObject = std::move(o);
    } else if (t->TitleObjectType == kIndexObjectBdj) {
      auto o = std::make_unique<TTItleObjectType2>();
      o->BDJTitlePlaybackType = b.playbackType;
      o->TitleBDJOFileName = b.name;
      t->TitleObject = std::move(o);
    }
  }
  return true;
}

void TblkIndexes::Write(THexFileBuffer& w) {
  // The 26 fixed bytes are two 12-byte records and the 2-byte title count, so two titles give 50.
  FLength = CalcLength();
  w.WriteLongWord(FLength);
  // An absent object or one of an unknown type keeps its 12 bytes: its type word and zeros.
  if (auto* o = dynamic_cast<const TFirstPlayBackTitleType1*>(FirstPlayBackTitle.get())) {
    WriteTypeWord(w, kIndexObjectHdmv, 0);
    WriteHdmvBody(w, o->HDMVTitlePlaybackType, o->FirstPlayBackMObjIDRef);
  } else if (auto* o2 = dynamic_cast<const TFirstPlayBackTitleType2*>(FirstPlayBackTitle.get())) {
    WriteTypeWord(w, kIndexObjectBdj, 0);
    WriteBdjBody(w, o2->BDJTitlePlaybackType, o2->FirstPlayBackBDJOFileName);
  } else {
    WriteTypeWord(w, FirstPlayBackObjectType, 0);
    w.WriteZeroBits(64);
  }
  if (auto* o = dynamic_cast<const TTopMenuObjectType1*>(TopMenuObject.get())) {
    WriteTypeWord(w, kIndexObjectHdmv, 0);
    // ZeroOne starts as 1 and OneOne as 3 in new objects, the values Read insists on. They are
    // written as held, so changing them yields a block that Read refuses.
    WriteHdmvBody(w, o->ZeroOne, o->TopMenuMObjIdRef);
  } else if (auto* o2 = dynamic_cast<const TTopMenuObjectType2*>(TopMenuObject.get())) {
    WriteTypeWord(w, kIndexObjectBdj, 0);
    WriteBdjBody(w, o2->OneOne, o2->TopMenuBDJOFileName);
  } else {
    WriteTypeWord(w, TopMenuObjectType, 0);
    w.WriteZeroBits(64);
  }
  // The count is taken from the list, so it matches the records below even after a read that
  // stopped early.
  FNumberOfTitles = static_cast<uint16_t>(MovieTitle.Count());
  w.WriteWord(FNumberOfTitles);
  for (int i = 0; i < MovieTitle.Count(); ++i) {
    const TMovieTitle* t = MovieTitle.Items(i);
    // The class of the object decides the type word; TitleObjectType counts only when neither
    // class matches. The access type is kept in all three cases.
    if (auto* o = dynamic_cast<const TTItleObjectType1*>(t->TitleObject.get())) {
      WriteTypeWord(w, kIndexObjectHdmv, t->TitleAccessType);
      WriteHdmvBody(w, o->HDMVTitlePlaybackType, o->TitleMObjIDRef);
    } else if (auto* o2 = dynamic_cast<const TTItleObjectType2*>(t->TitleObject.get())) {
      WriteTypeWord(w, kIndexObjectBdj, t->TitleAccessType);
      WriteBdjBody(w, o2->BDJTitlePlaybackType, o2->TitleBDJOFileName);
    } else {
      WriteTypeWord(w, t->TitleObjectType, t->TitleAccessType);
      w.WriteZeroBits(64);
    }
  }
}

}  // namespace zel
