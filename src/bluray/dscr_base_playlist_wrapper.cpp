#include "bluray/dscr_base_playlist_wrapper.h"

#include <algorithm>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"

namespace zel {

void CheckStreamIndex(int32_t index, int32_t count) {
  if (index < 0 || index >= count)
    RaiseAssertion(Format(kStreamIndexText, {index, count}), __FILE__, __LINE__);
}

int CompareBySdRatio(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  if (a.SdRatio > b.SdRatio) return -1;
  if (a.SdRatio < b.SdRatio) return 1;
  return 0;
}

void TDscrBaseList::Append(std::unique_ptr<TDscrBasePlaylistWrapper> item) {
  FItems.push_back(std::move(item));
}

std::unique_ptr<TDscrBasePlaylistWrapper> TDscrBaseList::Extract(int index) {
  auto it = FItems.begin() + index;
  std::unique_ptr<TDscrBasePlaylistWrapper> item = std::move(*it);
  FItems.erase(it);
  return item;
}

void TDscrBaseList::Delete(int index) {
  FItems.erase(FItems.begin() + index);
}

int TDscrBaseList::IndexOf(const TDscrBasePlaylistWrapper* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TDscrBaseList::Sort(const TDscrCompare& compare) {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
}

void TDscrBaseList::RaiseStatistics(const TDscrBasePlaylistWrapper& item) {
  FBestVideoCodec = std::max(FBestVideoCodec, item.VideoCodec);
  FBestAudioChannel = std::max(FBestAudioChannel, item.AudioChannels);
  FMaxSdRatio = std::max(FMaxSdRatio, item.SdRatio);
  FMaxSize = std::max(FMaxSize, item.Size);
}

void TDscrBaseList::RecomputeStatistics() {
  FBestVideoCodec = FBestAudioChannel = 0;
  FMaxSdRatio = 0;
  FMaxSize = 0;
  for (const auto& item : FItems) RaiseStatistics(*item);
}

}  // namespace zel
