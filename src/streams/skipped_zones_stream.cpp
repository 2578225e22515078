#include "streams/skipped_zones_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

int32_t NormalizeZones(TRange_Array& Ranges, int32_t MagnetSize) {
  std::erase_if(Ranges, [](const TRange& r) { return r.Empty(); });
  if (Ranges.size() >= 2) {
    std::sort(Ranges.begin(), Ranges.end(),
              [](const TRange& a, const TRange& b) { return a.Start_Pos < b.Start_Pos; });
    size_t kept = 0;
    for (size_t i = 1; i < Ranges.size(); ++i) {
      if (!Ranges[kept].Merge(Ranges[i], MagnetSize)) Ranges[++kept] = Ranges[i];
    }
    Ranges.resize(kept + 1);
  }
  return static_cast<int32_t>(Ranges.size());
}

TSkipped_zones_Stream::TSkipped_zones_Stream(TOwnedOrBorrowed<TStream> aSource_stream,
                                             TRange_Array aSkippedZones)
    : FSource_stream(std::move(aSource_stream)), FZones(std::move(aSkippedZones)) {
  ZEL_ASSERT(FSource_stream, "No source stream");
  NormalizeZones(FZones, 0);
}

void TSkipped_zones_Stream::AddZone(const TRange& Range) {
  AddZones(&Range, 1);
}

void TSkipped_zones_Stream::AddZones(const TRange* Ranges, int32_t Count) {
  if (!Ranges || Count <= 0) return;
  FZones.insert(FZones.end(), Ranges, Ranges + Count);
  NormalizeZones(FZones, FMagnet_size);
  FcurZone = 0;
}

void TSkipped_zones_Stream::ClearZones() {
  FZones.clear();
  FcurZone = 0;
}

int64_t TSkipped_zones_Stream::Seek(int64_t offset, TSeekOrigin origin) {
  FcurZone = 0;
  return FSource_stream->Seek(offset, origin);
}

int64_t TSkipped_zones_Stream::ZoneStep(int64_t P, int64_t want, bool boundBySize, bool& inZone) {
  int64_t n = want;
  if (boundBySize) n = std::min(n, FSource_stream->GetSize() - P);
  if (FcurZone > FZones.size()) FcurZone = 0;
  while (FcurZone < FZones.size() && FZones[FcurZone].End_Pos < P) ++FcurZone;
  inZone = false;
  if (FcurZone < FZones.size()) {
    const TRange& z = FZones[FcurZone];
    if (z.Before(P)) {
      n = std::min(n, z.Start_Pos - P);
    } else {
      inZone = true;
      n = std::min(n, z.End_Pos - P + 1);
    }
  }
  return n;
}

void TSkipped_zones_Stream::Generate(int64_t pos, uint8_t* buffer, int32_t n) {
  if (n <= 0) return;
  if (OnGetData) {
    OnGetData(*this, pos, buffer, n);
  } else {
    std::memset(buffer, static_cast<int>(FFillValue & 0xFF), static_cast<size_t>(n));
  }
}

int32_t TSkipped_zones_Stream::Read(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (count > 0) {
    const int64_t P = FSource_stream->GetPosition();
    if (P < 0) break;
    bool inZone = false;
    const auto n = static_cast<int32_t>(ZoneStep(P, count, true, inZone));
    if (n <= 0) break;  // at or past the source's end
    if (inZone) {
      Generate(P, p, n);
      FSource_stream->Seek(n, TSeekOrigin::soCurrent);
    } else {
      // A failed source read counts as nothing delivered, never as a negative count.
      const int32_t got = std::max(FSource_stream->Read(p, n), 0);
      if (got < n) {
        const int64_t after = P + got;
        Generate(after, p + got, n - got);
        FSource_stream->Seek(after + (n - got), TSeekOrigin::soBeginning);
      }
    }
    total += n;
    count -= n;
    p += n;
  }
  return total;
}

int32_t TSkipped_zones_Stream::Write(const void* buffer, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int64_t P = FSource_stream->GetPosition();
    if (P < 0) break;
    bool inZone = false;
    const auto n = static_cast<int32_t>(ZoneStep(P, count - done, false, inZone));
    if (n <= 0) break;
    if (inZone) {
      FSource_stream->Seek(n, TSeekOrigin::soCurrent);
      done += n;
    } else {
      const int32_t put = std::max(FSource_stream->Write(p + done, n), 0);
      done += put;
      if (put < n) break;
    }
  }
  return done;
}

bool TZones::GetZone(int32_t Index, TRange& Range) {
  const TRange_Array& z = Fstream->ZoneList();
  if (Index < 0 || Index >= static_cast<int32_t>(z.size())) return false;
  Range = z[static_cast<size_t>(Index)];
  return true;
}

int32_t TZones::GetZones(int32_t FirstIndex, int32_t Count, TRange_Array& Ranges) {
  Ranges.clear();
  const TRange_Array& z = Fstream->ZoneList();
  if (FirstIndex < 0) return 0;
  const int64_t end =
      std::min<int64_t>(static_cast<int64_t>(FirstIndex) + Count, static_cast<int64_t>(z.size()));
  const int64_t n = end - FirstIndex;
  if (n > 0) Ranges.assign(z.begin() + FirstIndex, z.begin() + end);
  return static_cast<int32_t>(std::max<int64_t>(n, INT32_MIN));
}

}  // namespace zel
