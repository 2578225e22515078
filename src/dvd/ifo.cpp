/*
 * Reads an information file into one block, checks its first sector and points the table parts at
 * their places inside it. The file, stream and image loaders all end in LoadBlock, which detaches
 * the parts, fills the block, tests its size, byte 0x20 and header, and then calls AttachTables.
 * Failures are logged through Refuse, and GoodIFO gives the verdict a caller needs before using
 * the tables. ReadVOB and TotalDomainSectorSize turn to the VOB files on disk instead, which they
 * find by FTsIndex.
 */
#include "dvd/ifo.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
// Both names are exactly 12 characters, the length that Header reads and that SetVTS copies
// without a terminator.
constexpr const char* kVMGHeader = "DVDVIDEO-VMG";
constexpr const char* kVTSHeader = "DVDVIDEO-VTS";

// Bytes as ASCII text trimmed of blanks and control characters at both ends; other bytes
// become "?".
std::string AsciiField(const uint8_t* p, size_t n) {
  // Only the ends are trimmed: a zero byte or blank between two visible characters stays in the
  // text.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= 32) s.pop_back();
  size_t first = 0;
  while (first < s.size() && static_cast<uint8_t>(s[first]) <= 32) ++first;
  return s.substr(first);
}

// A file that is not found counts as 0 bytes, so a title set without a menu VOB still adds up.
int64_t SizeInFolder(const std::string& Path, const std::string& Name) {
  const std::string f = ResolveInFolder(Path, Name);
  return f.empty() ? 0 : LongFileSize(f);
}
}  // namespace

TIfo::TIfo()
    : TIfoPart(nullptr),
      FFP_PGC_Table(std::make_unique<TPGC_Table>(this)),
      FVMG_PTT_SRPT(std::make_unique<TVMG_PTT_SRPT_Table>(this)),
      FVMGM_PGCI_UT_Table(std::make_unique<TMenu_Program_Chain_Table>(this)),
      FVMG_PTL_MAIT_Table(std::make_unique<TVMG_PTL_MAIT_Table>(this)),
      FVMG_VTS_ATRT_Table(std::make_unique<TVMG_VTS_ATRT_Table>(this)),
      FVMG_TXTDT_MG_Table(std::make_unique<TVMG_TXTDT_MG_Table>(this)),
      FVMGM_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVMGM_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVMG_VOBS_Attributes(std::make_unique<TIFOVideoAttributes>(this)),
      FVTS_PTT_SRPT(std::make_unique<TVTS_PTT_SRPT_Table>(this)),
      FVTS_PGCI_Table(std::make_unique<TTitle_Program_Chain_Table>(this)),
      FVTSM_PGCI_UT_Table(std::make_unique<TMenu_Program_Chain_Table>(this)),
      FVTS_TMAPTI_Table(std::make_unique<TTime_Map>(this)),
      FVTSM_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVTSM_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVTS_C_ADT_Table(std::make_unique<TCell_Address_Table>(this)),
      FVTS_VOBU_ADMAP_Table(std::make_unique<TVOBU_Address_Map>(this)),
      FVTS_VOBS_Attributes(std::make_unique<TIFOVideoAttributes>(this)) {}

TIfo::~TIfo() {
  // The parts go first, in the order of the table, then the block with the base class.
  FFP_PGC_Table.reset();
  FVMG_PTT_SRPT.reset();
  FVMGM_PGCI_UT_Table.reset();
  FVMG_PTL_MAIT_Table.reset();
  FVMG_VTS_ATRT_Table.reset();
  FVMG_TXTDT_MG_Table.reset();
  FVMGM_C_ADT_Table.reset();
  FVMGM_VOBU_ADMAP_Table.reset();
  FVMG_VOBS_Attributes.reset();
  FVTS_PTT_SRPT.reset();
  FVTS_PGCI_Table.reset();
  FVTSM_PGCI_UT_Table.reset();
  FVTS_TMAPTI_Table.reset();
  FVTSM_C_ADT_Table.reset();
  FVTSM_VOBU_ADMAP_Table.reset();
  FVTS_C_ADT_Table.reset();
  FVTS_VOBU_ADMAP_Table.reset();
  FVTS_VOBS_Attributes.reset();
}

void TIfo::SetFps(uint8_t Value) {
  // The base call goes first because it raises on a rate other than 25 or 30, before a part has
  // been changed.
  TIfoPart::SetFps(Value);
  TIfoPart* parts[] = {FFP_PGC_Table.get(),       FVMG_PTT_SRPT.get(),          FVMGM_PGCI_UT_Table.get(),
                       FVMG_PTL_MAIT_Table.get(), FVMG_VTS_ATRT_Table.get(),    FVMG_TXTDT_MG_Table.get(),
                       FVMGM_C_ADT_Table.get(),   FVMGM_VOBU_ADMAP_Table.get(), FVMG_VOBS_Attributes.get(),
                       FVTS_PTT_SRPT.get(),       FVTS_PGCI_Table.get(),        FVTSM_PGCI_UT_Table.get(),
                       FVTS_TMAPTI_Table.get(),   FVTSM_C_ADT_Table.get(),      FVTSM_VOBU_ADMAP_Table.get(),
                       FVTS_C_ADT_Table.get(),    FVTS_VOBU_ADMAP_Table.get(),  FVTS_VOBS_Attributes.get()};
  for (TIfoPart* p : parts) p->SetFps(Value);
}

void TIfo::LoadFromFile(const std::string& Fn) {
  const std::unique_ptr<TZelFileStream> s = TZelFileStream::Create_to_read(Fn);
  if (!s || !s->Opened()) return;
  // Set before the load so that a refusal can name the file in the log.
  FFileName = Fn;
  FTsIndex = 0;
  // The digits are looked up eight characters from the end, so folders in front of the name do not
  // matter. In "VTS_03_0.IFO" that finds "03" and gives 3; in "VIDEO_TS.IFO" it finds "O_" and the
  // index stays 0.
  if (Fn.size() >= 8) {
    const char a = Fn[Fn.size() - 8], b = Fn[Fn.size() - 7];
    if (a >= '0' && a <= '9' && b >= '0' && b <= '9') FTsIndex = static_cast<uint8_t>((a - '0') * 10 + (b - '0'));
  }
  LoadFromStream(*s);
}

int32_t TIfo::LoadFromStream(TStream& S) {
  int64_t size = 0;
  try {
    size = S.GetSize() - S.GetPosition();
  } catch (const EZelException&) {
    // A stream that cannot tell its size counts as 0 bytes, which LoadBlock then refuses as too
    // short.
    size = 0;
  }
  return LoadBlock(S, size);
}

// Leaves the parts without a table, so one that the next load does not reach holds no pointer into
// the old block.
void TIfo::DetachParts() {
  TIfoPart* parts[] = {FFP_PGC_Table.get(),       FVMG_PTT_SRPT.get(),          FVMGM_PGCI_UT_Table.get(),
                       FVMG_PTL_MAIT_Table.get(), FVMG_VTS_ATRT_Table.get(),    FVMG_TXTDT_MG_Table.get(),
                       FVMGM_C_ADT_Table.get(),   FVMGM_VOBU_ADMAP_Table.get(), FVMG_VOBS_Attributes.get(),
                       FVTS_PTT_SRPT.get(),       FVTS_PGCI_Table.get(),        FVTSM_PGCI_UT_Table.get(),
                       FVTS_TMAPTI_Table.get(),   FVTSM_C_ADT_Table.get(),      FVTSM_VOBU_ADMAP_Table.get(),
                       FVTS_C_ADT_Table.get(),    FVTS_VOBU_ADMAP_Table.get(),  FVTS_VOBS_Attributes.get()};
  for (TIfoPart* p : parts) p->SetTableBase(nullptr, 0);
}

int32_t TIfo::LoadFromIsoImageStream(TStream& S, int32_t IfoSize) { return LoadBlock(S, IfoSize); }

void TIfo::Refuse(const std::string& Reason) {
  AddLogFormatted(LK_ERROR, "DVD information file \"%s\" refused: %s",
                  {FFileName.empty() ? std::string("(stream)") : FFileName, Reason});
}

int32_t TIfo::LoadBlock(TStream& S, int64_t Size) {
  // Cleared first so that one object can load several files in turn.
  FDummyIfo = false;
  // The parts point into the block, which may move: every one lets go first.
  DetachParts();
  // Tested before the allocation, so an absurd size reserves no memory. It also keeps the cast to
  // 32 bits below in range.
  if (Size > MAX_IFO_SIZE) {
    AllocTable(0);
    FDummyIfo = true;
    Refuse(Format("%d bytes, more than an information file can hold", {Size}));
    return 0;
  }
  AllocTable(static_cast<int32_t>(std::max<int64_t>(Size, 0)));
  int64_t got = 0;
  try {
    // Read may deliver less than asked, so the loop runs until the size is reached or nothing more
    // comes. An exception on the way is logged, and the bytes that arrived before it are kept.
    while (got < Size) {
      const int32_t n = S.Read(TableBase() + got, static_cast<int32_t>(std::min<int64_t>(Size - got, 1 << 30)));
      if (n <= 0) break;
      got += n;
    }
  } catch (const EZelException& e) {
    AddLogException(e);
  }
  // Cuts the block to what arrived. Otherwise zeros, or bytes kept from an earlier load, would
  // pass for table data.
  if (got < Size) AllocTable(static_cast<int32_t>(got));

  // This test and the next two return the block's size and leave FDummyIfo false; GoodIFO repeats
  // them. The size comes first because GetBytes and Header raise when their bytes are missing.
  if (TableSize() < DVD_SECTOR_SIZE) {
    Refuse(Format("%d bytes, less than the management table's sector", {TableSize()}));
    return TableSize();
  }
  if (GetBytes(0x20) != 0) {
    Refuse("byte 0x20 of the management table is not 0");
    return TableSize();
  }
  const std::string header = Header();
  if (header != kVMGHeader && header != kVTSHeader) {
    Refuse(Format("the header \"%s\" names no video manager nor title set", {header}));
    return TableSize();
  }
  try {
    AttachTables();
  } catch (const EZelException& e) {
    // Parts attached before the error keep their views, so FDummyIfo is what marks the whole file
    // as unusable.
    FDummyIfo = true;
    Refuse(e.what());
  }
  return FDummyIfo ? 0 : TableSize();
}

bool TIfo::AttachAtSector(TIfoPart& Part, int64_t Offset) {
  // Sector 3 becomes byte 6144. The product is taken in 64 bits because a damaged pointer such as
  // 0xFFFFFFFF would wrap in 32 and could land inside the file. Sector 0 stands for an absent
  // table and is accepted, leaving the part empty.
  const uint32_t sector = GetDWords(Offset);
  try {
    if (Part.SetTableAtOffset(int64_t{sector} * DVD_SECTOR_SIZE)) return true;
  } catch (...) {
    // A part that raises while attaching is emptied before the error travels on to LoadBlock.
    Part.SetTableBase(nullptr, 0);
    throw;
  }
  FDummyIfo = true;
  Refuse(Format("the table at sector %.8x (pointer at 0x%.3x) lies past the %d bytes of the file",
                {sector, Offset, TableSize()}));
  return false;
}

void TIfo::AttachTables() {
  // An attribute block whose counts exceed its entries is not left attached.
  const auto attributes = [](TIFOVideoAttributes& a, int64_t At, const char* Name) {
    a.SetTableAtOffset(At);
    try {
      a.CheckCounts(Name);
    } catch (...) {
      a.SetTableBase(nullptr, 0);
      throw;
    }
  };
  attributes(*FVMG_VOBS_Attributes, 0x100, "menu attributes");
  // The header decides what a pointer leads to: 0xC8 belongs to FVTS_PTT_SRPT in a title set, but
  // to FVMGM_PGCI_UT_Table in the video manager.
  if (VTS()) {
    attributes(*FVTS_VOBS_Attributes, 0x200, "title attributes");
    // The rate comes from the attributes, so they have to be attached first, and it is handed out
    // before the tables are attached.
    SetFps(FVTS_VOBS_Attributes->Standard() == 1 ? 25 : 30);
    const std::pair<TIfoPart*, int64_t> tables[] = {
        {FVTS_PTT_SRPT.get(), 0xC8},       {FVTS_PGCI_Table.get(), 0xCC},        {FVTSM_PGCI_UT_Table.get(), 0xD0},
        {FVTS_TMAPTI_Table.get(), 0xD4},   {FVTSM_C_ADT_Table.get(), 0xD8},      {FVTSM_VOBU_ADMAP_Table.get(), 0xDC},
        {FVTS_C_ADT_Table.get(), 0xE0},    {FVTS_VOBU_ADMAP_Table.get(), 0xE4}};
    // The first table outside the file ends the walk: those after it stay empty, those before it
    // stay attached.
    for (const auto& [part, offset] : tables)
      if (!AttachAtSector(*part, offset)) return;
    return;
  }
  SetFps(FVMG_VOBS_Attributes->Standard() == 1 ? 25 : 30);
  FVTS_VOBS_Attributes->SetTableBase(nullptr, 0);
  if (!AttachAtSector(*FVMG_PTT_SRPT, 0xC4)) return;
  // The first-play chain's pointer is a byte offset.
  try {
    // The value is not multiplied by the sector size: 0x400 means byte 1024.
    if (!FFP_PGC_Table->SetTableAtOffset(FP_PGC_Start())) {
      FDummyIfo = true;
      Refuse(Format("the first-play chain at byte %d lies past the %d bytes of the file", {FP_PGC_Start(), TableSize()}));
      return;
    }
  } catch (...) {
    FFP_PGC_Table->SetTableBase(nullptr, 0);
    throw;
  }
  const std::pair<TIfoPart*, int64_t> tables[] = {
      {FVMGM_PGCI_UT_Table.get(), 0xC8}, {FVMG_PTL_MAIT_Table.get(), 0xCC}, {FVMG_VTS_ATRT_Table.get(), 0xD0},
      {FVMG_TXTDT_MG_Table.get(), 0xD4}, {FVMGM_C_ADT_Table.get(), 0xD8},   {FVMGM_VOBU_ADMAP_Table.get(), 0xDC}};
  for (const auto& [part, offset] : tables)
    if (!AttachAtSector(*part, offset)) return;
}

bool TIfo::GoodIFO() const {
  // The order matters: the size tests shield GetBytes and Header, which would raise on a shorter
  // block instead of answering false.
  return TableSize() >= DVD_SECTOR_SIZE && Fits(0, DVD_SECTOR_SIZE) && GetBytes(0x20) == 0 &&
         (Header() == kVTSHeader || Header() == kVMGHeader) && !FDummyIfo;
}

// Raises EIfoError when the block has fewer than 12 bytes, and so does VTS; callers that may meet
// an empty file test Fits first.
std::string TIfo::Header() const { return AsciiField(At(0, 12), 12); }

bool TIfo::VTS() const { return Header() == kVTSHeader; }

void TIfo::SetVTS(bool Value) {
  // Only the name in the block changes. The parts stay attached as the last load left them.
  if (!Fits(0, 12)) return;
  std::memcpy(At(0, 12), Value ? kVTSHeader : kVMGHeader, 12);
}

float TIfo::VersionNumber() const {
  // The high half of the byte is the whole number and the low half the tenths: 0x11 gives 1.1.
  const uint8_t v = GetBytes(0x21);
  return static_cast<float>(v >> 4) + static_cast<float>(v & 0x0F) / 10.0f;
}

std::string TIfo::VMGProviderID() const { return AsciiField(At(0x40, 32), 32); }

void TIfo::SetVMGProviderID(const std::string& Value) {
  // A longer text is cut at 32 bytes and a shorter one is filled up with zeros, so nothing of the
  // old name remains.
  uint8_t* p = At(0x40, 32);
  for (size_t i = 0; i < 32; ++i) p[i] = i < Value.size() ? static_cast<uint8_t>(Value[i]) : 0;
}

int32_t TIfo::ReadVOB(int32_t RelativeSector, void* Data, int32_t Count) {
  // The VOBs are found through the file name, so a file loaded only from a stream or an image
  // answers 0.
  if (FFileName.empty() || Count <= 0) return 0;
  std::unique_ptr<TFileCluster> cluster =
      TFileCluster::CreateVobCluster(std::filesystem::path(FFileName).parent_path().string() + "/", FTsIndex, false);
  std::unique_ptr<TFileClusterReadOnlyStream> s =
      TFileCluster::GetReadStream(TOwnedOrBorrowed<TFileCluster>(std::move(cluster)), 65535);
  if (!s) return 0;
  // Widened before the multiplication: from sector 1048576 on, the byte position no longer fits 32
  // signed bits.
  s->Seek(int64_t{RelativeSector} * DVD_SECTOR_SIZE, TSeekOrigin::soBeginning);
  return std::max(s->Read(Data, Count), 0);
}

int32_t TIfo::ReadMenuVOB(int32_t, void*, int32_t) {
  ZEL_ASSERT(false, "Unsupported feature");
  return 0;
}

int32_t TIfo::TotalDomainSectorSize(const std::string& Path) const {
  int64_t total = 0;
  if (FTsIndex == 0) {
    total = SizeInFolder(Path, "VIDEO_TS.VOB");
  } else {
    total = SizeInFolder(Path, Format("VTS_%.2d_0.VOB", {FTsIndex}));
    // The title parts are numbered 1 to 9 without gaps, so the first missing one ends the sum.
    for (int part = 1; part < 10; ++part) {
      const std::string f = ResolveInFolder(Path, Format("VTS_%.2d_%d.VOB", {FTsIndex, part}));
      if (f.empty()) break;
      total += LongFileSize(f);
    }
  }
  // A shift by 11 turns bytes into sectors of 2048. The shift by 10 counts the table twice, once
  // for the IFO and once for the BUP: 20480 bytes are 10 sectors and give 20.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total) >> 11) +
                              static_cast<uint32_t>(TableSize() >> 10));
}

uint32_t TIfo::VobuSectorAtTime(bool InMenu, TDateTime TimeStamp) const {
  const double seconds = TimeStamp * 24 * 60 * 60;
  const bool vts = !Empty() && Fits(0, 12) && VTS();
  // The menu attributes lie at 0x100 in both kinds of file, so FVMG_VOBS_Attributes also serves a
  // title set's menus. The video manager has only a menu domain, so InMenu makes no difference
  // there.
  const TIFOVideoAttributes& attributes = vts && !InMenu ? *FVTS_VOBS_Attributes : *FVMG_VOBS_Attributes;
  const TVOBU_Address_Map& map =
      vts ? (InMenu ? *FVTSM_VOBU_ADMAP_Table : *FVTS_VOBU_ADMAP_Table) : *FVMGM_VOBU_ADMAP_Table;
  if (map.Empty() || attributes.Empty()) return 0;
  // One VOBU holds 12 frames at 25 fps or 15 at 29.97.
  const double perVobu = attributes.Standard() == 1 ? 0.48 : 0.5005005005005005;
  // Clamped before the cast, since converting a double outside the integer's range is undefined.
  // At 25 fps, 10 seconds give 10 / 0.48 = 20.8 and so entry 20; a time past the end takes the
  // last entry.
  const double index = std::clamp(seconds / perVobu, -1.0, 2147483647.0);
  int64_t i = static_cast<int64_t>(index);
  if (i >= map.Count()) i = map.Count() - 1;
  return i >= 0 ? map.VOBUStartingSectorWithinVob(static_cast<int>(i)) : 0;
}

TDateTime TIfo::RoughtDuration() const {
  const bool vts = !Empty() && Fits(0, 12) && VTS();
  const TIFOVideoAttributes& attributes = vts ? *FVTS_VOBS_Attributes : *FVMG_VOBS_Attributes;
  const TVOBU_Address_Map& map = vts ? *FVTS_VOBU_ADMAP_Table : *FVMGM_VOBU_ADMAP_Table;
  if (attributes.Empty()) return 0;
  // An estimate that assumes full-length VOBUs, the same lengths VobuSectorAtTime uses: 7500 of
  // them at 25 fps make 3600 seconds, or 1/24 day.
  const double seconds = attributes.Standard() == 1 ? map.Count() * 12.0 / 25.0 : map.Count() * 15.0 / 29.97;
  return seconds / 86400.0;
}

}  // namespace zel
