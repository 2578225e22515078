/*
 * Implements the DVD title model: a title with its cells, chapters and streams, and the
 * collections that hold them. Cells and chapters find their title through the owner of their
 * collection, and a title finds its controller the same way, so an item outside a collection falls
 * back on defaults or stored values. Times are summed from the cells in frames and turned into
 * seconds with the title's Fps. Copying runs over the published properties, and
 * CreateVtstForDemuxer builds on it to make a title that works without the controller.
 */
#include "dvd/vsc_dvd_vtst.h"

#include <cmath>

#include "dvd/dvd_vs_controller.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/string_list.h"
#include "foundation/various_utils.h"
#include "streams/image_tree.h"

namespace zel {

namespace {

// v2pkError is kind 20, so the mask is (1 << 21) - 1 = 0x1FFFFF. IncludeSet and ExcludeSet use it
// to drop bits that stand for no kind.
constexpr uint64_t kKindBits = (uint64_t{1} << (v2pkError + 1)) - 1;  // the 21 kinds

// Copies every published property of source into dest, nested objects and collections by
// their own Assign. Both are of one class.
void AssignPublished(TPersistent& dest, const TPersistent& source) {
  // Read-only properties are passed over, and a nested object is copied only when both sides have
  // one. A field that is not published is not reached here; its class has to copy it in its own
  // Assign, as TVscDvdVtst does.
  for (const TPropInfo& p : source.ClassInfo().Properties()) {
    if (p.IsObject()) {
      TPersistent* d = GetObjectProp(dest, p);
      const TPersistent* s = GetObjectProp(source, p);
      if (d && s) d->Assign(*s);
    } else if (!p.IsReadOnly()) {
      SetPropValue(dest, p, GetPropValue(source, p));
    }
  }
}

template <class T>
bool AssignSame(T& dest, const TPersistent& source) {
  // The classes must be identical, a derived class does not count, because the property list of
  // source is applied to dest unchanged. On false nothing has been copied and the callers hand
  // over to TPersistent::Assign.
  if (&source.ClassInfo() != &dest.ClassInfo()) return false;
  AssignPublished(dest, source);
  return true;
}

// A code beyond the list gives an empty text, so unexpected values from a disc can be logged
// without reading past the table.
const char* TextOf(uint8_t code, std::initializer_list<const char*> texts) {
  return code < texts.size() ? texts.begin()[code] : "";
}

const char* BoolText(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// --- cell

void TVscDvdCell::SetFlag(int bit, bool on) {
  CellType = on ? uint8_t(CellType | (1u << bit)) : uint8_t(CellType & ~(1u << bit));
}

// The position sits in the top two bits and counts only while the cell is marked as part of an
// angle block. CellType 0x98 has 2 there, which is abpMiddle.
EVscDvdAngleBlockPosition TVscDvdCell::AnglePosition() const {
  if (!AngleBlock()) return abpNone;
  switch (CellType >> 6) {
    case 3:
      return abpLast;
    case 2:
      return abpMiddle;
    case 1:
      return abpFirst;
    default:
      return abpNone;
  }
}

void TVscDvdCell::SetAnglePosition(EVscDvdAngleBlockPosition value) {
  static constexpr uint8_t kBits[] = {0x00, 0x40, 0x80, 0xC0};
  // The mask 0x2F clears the position bits and the 0x10 block bit together and keeps the other
  // flags. Setting abpMiddle on 0x08 gives 0x08 | 0x10 | 0x80 = 0x98; abpNone leaves 0x08, so the
  // cell also stops being an angle block.
  CellType = uint8_t(CellType & 0x2F);
  if (value != abpNone) CellType = uint8_t(CellType | 0x10 | kBits[value]);
}

// Null while the cell is in no collection or its collection belongs to something other than a
// title; callers have to test for it.
TVscDvdVtst* TVscDvdCell::Playlist() const {
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  return owner ? dynamic_cast<TVscDvdVtst*>(owner) : nullptr;
}

int64_t TVscDvdCell::FullPlaybackTime() const {
  const TVscDvdVtst* t = Playlist();
  // In frames: the still time is in seconds and is scaled by the frame rate, 25 when the cell has
  // no title. A still of 5 s on 100 played frames at 25 fps gives 225.
  return int64_t{StillTime} * (t ? t->Fps : 25) + PlayBackTime;
}

// The text follows the order of the published properties as "name=value, name=value", so
// publishing, renaming or reordering a cell property changes what SetMuxMetaData and LogPlaylist
// put out.
std::string TVscDvdCell::MuxMetaData() const {
  std::string out;
  for (const TPropInfo& p : ClassInfo().Properties()) {
    if (p.IsObject()) continue;
    if (!out.empty()) out += ", ";
    out += p.Name() + "=";
    const TPropValue v = GetPropValue(*this, p);
    if (const auto* i = std::get_if<int64_t>(&v)) out += std::to_string(*i);
    else if (const auto* d = std::get_if<double>(&v)) out += FloatToStrUS(*d);
    else out += std::get<std::string>(v);
  }
  return out;
}

void TVscDvdCell::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

// --- chapter

TVscDvdVtst* TVscDvdChapter::Playlist() const {
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  return owner ? dynamic_cast<TVscDvdVtst*>(owner) : nullptr;
}

// Sums the cells ahead of the chapter's first cell, stills included. At 25 fps, with cells 1 and 2
// lasting 1500 and 750 frames, a chapter at cell 3 starts at 90 s.
float TVscDvdChapter::MarkTimeAsSeconds() const {
  const TVscDvdVtst* t = Playlist();
  // Without a title there are no cells to add up, and an Fps of 0 would be divided by below.
  if (!t || t->Fps == 0) return 0.0f;
  int64_t frames = 0;
  for (int i = 0; i < t->Cells.Count(); ++i) {
    const TVscDvdCell* c = t->Cells.Item(i);
    // Stops at the first cell that is not earlier, which relies on the cells standing in ascending
    // order of CellNumber.
    if (c->CellNumber >= CellNumber) break;
    frames += c->PlayBackTime + int64_t{c->StillTime} * t->Fps;
  }
  return float(frames) / t->Fps;
}

void TVscDvdChapter::LogChapter() const {
  DebugOutFmt("Program number: %d; Cell number: %d; MarkTimeAsSeconds: %s",
              {ProgramNumber, CellNumber, SecondsToDurationString(MarkTimeAsSeconds())});
}

void TVscDvdChapter::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

// --- streams

void TVscDvdBaseStreamItem::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

std::string TVscDvdAudioStream::ApplicationModeToString() const {
  return TextOf(ApplicationMode, {"unspecified", "karakoe", "surround"});
}
std::string TVscDvdAudioStream::CodingModeToString() const {
  return TextOf(CodingMode,
                {"Dolby AC3", "unused", "MPEG-1", "MPEG-2ext", "Linear PCM", "MLPCM", "DTS", "SDDS"});
}
std::string TVscDvdAudioStream::QuantizationToString() const {
  return TextOf(Quantization, {"16bps", "20bps", "24bps", "DRC"});
}
std::string TVscDvdAudioStream::SampleRateToString() const {
  return TextOf(SampleRate, {"48Ksps", "96Ksps"});
}

void TVscDvdAudioStream::LogStream() const {
  DebugOutFmt("Audio stream $%s: %s, %s, %s channels, %s , Mode %s, %s",
              {Format("%.2x", {int(PID)}), CodingModeToString(), Language, std::to_string(ChannelCount),
               SampleRateToString(), ApplicationModeToString(), QuantizationToString()});
}

void TVscDvdAudioStream::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

uint8_t TVscDvdPgStream::GetStreamUsed(EPgFor presentation) const {
  switch (presentation) {
    case pgf43:
      return ForThirdsStream;
    case pgfWide:
      return WideStream;
    case pgfLetterBox:
      return LetterBoxStream;
    case pgfPanScan:
      return PanScanStream;
  }
  // Reached only by a value outside the four presentations, since each case returns.
  ZEL_WRONG_CASE();
}

void TVscDvdPgStream::LogStream() const {
  DebugOutFmt("Sutitle stream %d: %s", {Index(), Language});
}

void TVscDvdPgStream::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

std::string TVscDvdVideoStream::AspectRatioToString() const {
  return TextOf(AspectRatio, {"4:3", "not specified", "reserved", "16:9"});
}
std::string TVscDvdVideoStream::CodingModeToString() const {
  return TextOf(CodingMode, {"Mpeg-1", "Mpeg-2"});
}
std::string TVscDvdVideoStream::StandardToString() const {
  return TextOf(Standard, {"NTSC", "PAL"});
}
std::string TVscDvdVideoStream::Resolution() const {
  return Format("%dx%d (%s)", {Width, Height, StandardToString()});
}
void TVscDvdVideoStream::LogStream() const {
  DebugOutFmt("Video stream: %s, %s channels, %s , %s",
              {CodingModeToString(), StandardToString(), Resolution(), AspectRatioToString()});
}
void TVscDvdVideoStream::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) TPersistent::Assign(source);
}

// --- collections

TVscDvdCell* TVscDvdCellsCollection::Add(const TVscDvdCell& copy) {
  TVscDvdCell* c = Add();
  c->Assign(copy);
  return c;
}

TVscDvdChapter* TVscDvdChaptersOverview::Add(int iProgramNumber, int iCellNumber) {
  TVscDvdChapter* c = Add();
  c->ProgramNumber = iProgramNumber;
  c->CellNumber = iCellNumber;
  return c;
}

void TVscDvdChaptersOverview::LogChapters() const {
  for (int i = 0; i < Count(); ++i) Item(i)->LogChapter();
}

void TVscDvdBaseStreamCollectionClass::MoveTo(int index, TVscDvdBaseStreamCollectionClass& dest) {
  // Checked before anything is added, so a refused move leaves both collections as they were.
  if (&dest.ClassInfo() != &ClassInfo())
    Raise<EZelException>("Unable to move object between different kinds of collections");
  TCollectionItem* copy = dest.Add();
  // The item is copied and then deleted, not handed over: pointers to the old item end here, and
  // later items move down by one index.
  copy->Assign(*GetItem(index));
  Delete(index);
}

void TVscDvdBaseStreamCollectionClass::Sort() {
  // Neighbour swaps through Assign keep each item's identity in place; the lists are short.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < Count(); ++i) {
      // Equal PIDs must count as sorted; swapping them would set swapped on each pass and the loop
      // would not end. It also keeps their order.
      if (Stream(i)->PID <= Stream(i + 1)->PID) continue;
      // Created through the class information, so the temporary has the item's real class; with
      // another class Assign would not copy the stream's own properties. Only contents change
      // places, so a pointer to an item may show a different stream after sorting.
      std::unique_ptr<TPersistent> keep = Stream(i)->ClassInfo().Create();
      keep->Assign(*Stream(i));
      Stream(i)->Assign(*Stream(i + 1));
      Stream(i + 1)->Assign(*keep);
      swapped = true;
    }
  }
}

void TVscDvdBaseStreamCollectionClass::LogStreams() const {
  for (int i = 0; i < Count(); ++i) Stream(i)->LogStream();
}

TVscDvdAudioStream* TVscDvdAudioStreamsCollection::GetItemByPid(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->PID == pid) return Item(i);
  return nullptr;
}

TVscDvdVtst* TVscDvdVtstsCollection::GetItemByOrder(int order) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->Order == order) return Item(i);
  return nullptr;
}

// Does nothing when no title has this order; no title is added.
void TVscDvdVtstsCollection::SetItemByOrder(int order, const TVscDvdVtst& value) {
  if (TVscDvdVtst* t = GetItemByOrder(order)) t->Assign(value);
}

// --- title

TVscDvdVtst::TVscDvdVtst() = default;
TVscDvdVtst::~TVscDvdVtst() = default;

// In frames, with each still's seconds scaled by Fps. All cells in the list count, so two cells of
// 1000 frames and one still of 2 s at 25 fps give 2050.
int64_t TVscDvdVtst::Duration() const {
  int64_t sum = 0;
  for (int i = 0; i < Cells.Count(); ++i) sum += Cells.Item(i)->PlayBackTime + int64_t{Cells.Item(i)->StillTime} * Fps;
  return sum;
}

int64_t TVscDvdVtst::Size() const {
  int64_t sum = 0;
  for (int i = 0; i < Cells.Count(); ++i) sum += Cells.Item(i)->Size();
  return sum;
}

TDvdVsController* TVscDvdVtst::Project() const {
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  return owner ? dynamic_cast<TDvdVsController*>(owner) : nullptr;
}

// The controller's value wins while the title belongs to one. A title without a controller answers
// from its own field, which CreateVtstForDemuxer fills; ProjectSourcePath and ErrorStatus follow
// the same pattern.
bool TVscDvdVtst::IsIso() const {
  const TDvdVsController* p = Project();
  return p ? p->IsIso : FIsIso;
}

std::string TVscDvdVtst::ProjectSourcePath() const {
  const TDvdVsController* p = Project();
  return p ? p->SourcePath : FProjectSourcePath;
}

uint16_t TVscDvdVtst::ErrorStatus() const {
  const TDvdVsController* p = Project();
  return p ? p->ErrorStatus : FLocalErrorStatus;
}

// The title's own tree comes before the controller's. The pointer stays owned by whichever of them
// holds the tree and must not be deleted by the caller.
TImageTree* TVscDvdVtst::LocalImageTree() const {
  if (FLocalImageTree) return FLocalImageTree.get();
  const TDvdVsController* p = Project();
  return p ? p->ImageTree() : nullptr;
}

std::string TVscDvdVtst::DemuxerPath() const {
  if (!IsIso()) return PhysicalSourcePath;
  // A title with its own image tree uses the path stored when it was made; one without reads from
  // the image the project was loaded from.
  if (FLocalImageTree) return FDemuxerPath;
  return ProjectSourcePath();
}

void TVscDvdVtst::IncludeSet(EV2PlaylistKindSet kinds) {
  KindSet = KindSet | EV2PlaylistKindSet::FromBits(kinds.Bits() & kKindBits);
}

void TVscDvdVtst::ExcludeSet(EV2PlaylistKindSet kinds) {
  KindSet = KindSet - EV2PlaylistKindSet::FromBits(kinds.Bits() & kKindBits);
}

// Empties the candidates into AudioStreams in their order, one per pass. When a discarded stream
// has the same PID, that stream is brought back with its properties and the candidate is deleted;
// otherwise the candidate itself moves. Discarded streams that match no candidate stay where they
// are.
void TVscDvdVtst::MergeAudioStreams() {
  while (AudioStreamsCandidates.Count() > 0) {
    const uint16_t pid = AudioStreamsCandidates.Item(0)->PID;
    int found = -1;
    for (int d = 0; d < AudioStreamsDiscarded.Count() && found < 0; ++d) {
      TVscDvdAudioStream* s = AudioStreamsDiscarded.Item(d);
      if (s->PID == pid) {
        found = d;
      } else if ((s->PID | 0x100) == pid) {
        s->PID = pid;
        found = d;
      }
    }
    if (found >= 0) {
      AudioStreamsDiscarded.MoveTo(found, AudioStreams);
      AudioStreamsCandidates.Delete(0);
    } else {
      AudioStreamsCandidates.MoveTo(0, AudioStreams);
    }
  }
}

void TVscDvdVtst::SetMuxMetaData(TStringList& vMetaData) const {
  vMetaData.Clear();
  for (int i = 0; i < Cells.Count(); ++i) vMetaData.Add(Cells.Item(i)->MuxMetaData());
}

void TVscDvdVtst::LogPlaylist(bool fullCells) const {
  // Indexed by the result of AnglePosition, so the order has to follow EVscDvdAngleBlockPosition.
  static constexpr const char* kPositions[] = {"none", "first", "middle", "last"};
  DebugOut("Global data______");
  DebugOutFmt("Source: %s; Big index: %s; little index: %s",
              {PhysicalSourcePath, std::to_string(BigIndex), std::to_string(LittleIndex)});
  DebugOutFmt("Entry PGC? %s", {BoolText(EntryPgc())});
  DebugOutFmt("Title number: %d", {TitleNumber()});
  DebugOutFmt("Size: %d", {Size()});
  DebugOutFmt("FPS: %d", {int(Fps)});
  DebugOutFmt("Read     playlist duration: %d(%f, %s)", {Duration(), double(DurationInSeconds()), DurationInString()});
  DebugOutFmt("Expected playlist duration: %d(%f, %s)",
              {ExpectedDuration, double(ExpectedDurationInSeconds()), ExpectedDurationInString()});
  DebugOut("Streams______");
  VideoStream.LogStream();
  AudioStreams.LogStreams();
  PGStreams.LogStreams();
  DebugOutFmt("Cells______: %d", {Cells.Count()});
  for (int i = 0; i < Cells.Count(); ++i) {
    const TVscDvdCell* c = Cells.Item(i);
    DebugOutFmt("Cell %d: %s", {i, c->MuxMetaData()});
    if (fullCells)
      DebugOutFmt(
          "Flags - SeamlessAngleChange: %s; StcDiscontinuity: %s; InterleavedAllocation: %s; "
          "SeamlessPlaybackJoint: %s; AngleBlock: %s; AnglePosition: %s;",
          {BoolText(c->SeamlessAngleChange()), BoolText(c->StcDiscontinuity()), BoolText(c->InterleavedAllocation()),
           BoolText(c->SeamlessPlaybackJoint()), BoolText(c->AngleBlock()), kPositions[c->AnglePosition()]});
  }
  DebugOut(std::string(59, '_'));
  DebugOut("");
}

std::shared_ptr<TVscDvdVtst> TVscDvdVtst::CreateVtstForDemuxer(const TVscDvdVtst& Playlist,
                                                               bool isFreeStructureOnDMuxerClose,
                                                               EHDCheckState iOutputCheckState) {
  auto t = std::make_shared<TVscDvdVtst>();
  t->Assign(Playlist);
  // These three have to follow Assign, which copies the source's stored fields. The getters give
  // the values in force, which come from the controller while the source belongs to one.
  t->FIsIso = Playlist.IsIso();
  t->FProjectSourcePath = Playlist.ProjectSourcePath();
  t->FLocalErrorStatus = Playlist.ErrorStatus();
  if (t->FIsIso) {
    t->FLocalImageTree = std::make_unique<TImageTree>();
    // A failed read replaces the copied status but the title is still returned, so the caller
    // learns of it from ErrorStatus.
    if (!t->FLocalImageTree->ReadIso(t->FProjectSourcePath)) t->FLocalErrorStatus = TDvdVsController::ERROR_NO_TITLE_SET;
  }
  t->FreeOnDemuxerClose = isFreeStructureOnDMuxerClose;
  // Yes or No is forced on the title and all its streams; any other state keeps the choices copied
  // from the source.
  if (iOutputCheckState == hdcsYes || iOutputCheckState == hdcsNo) {
    t->Enabled = iOutputCheckState;
    t->VideoStream.Enabled = iOutputCheckState;
    for (int i = 0; i < t->AudioStreams.Count(); ++i) t->AudioStreams.Item(i)->Enabled = iOutputCheckState;
    for (int i = 0; i < t->PGStreams.Count(); ++i) t->PGStreams.Item(i)->Enabled = iOutputCheckState;
  }
  // Asked of the source, because the new title already has its own tree for an image and would
  // answer with its still unset FDemuxerPath.
  t->FDemuxerPath = Playlist.DemuxerPath();
  return t;
}

std::string TVscDvdVtst::ToString() const {
  // Title set 3 with chain 1 reads "VTS 03, PGC 1".
  return Format("VTS %.2d, PGC %d", {BigIndex, LittleIndex});
}

void TVscDvdVtst::Assign(const TPersistent& source) {
  if (!AssignSame(*this, source)) return TPersistent::Assign(source);
  // The cast holds because AssignSame has just confirmed the class. The fields below are copied by
  // hand so that a copy of a title without a controller keeps its paths and status.
  const auto& src = static_cast<const TVscDvdVtst&>(source);
  ExpectedDuration = src.ExpectedDuration;
  strDuration = src.strDuration;
  FLocalErrorStatus = src.FLocalErrorStatus;
  FIsIso = src.FIsIso;
  FProjectSourcePath = src.FProjectSourcePath;
  FDemuxerPath = src.FDemuxerPath;
  // An image tree is not copied: a copy that needs one reads its own.
}

}  // namespace zel
