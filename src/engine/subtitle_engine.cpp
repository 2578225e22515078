/*
 * Turns decoded subtitle packets into timed holders, picks the one the clock is in and draws it
 * over video. Post closes the stream's open subtitle, decodes the packet and appends a holder,
 * which copies the stream's current subtitle under the parameter lock. DoPulse selects a holder by
 * time, or the first undrawn one when no clock exists, and hands it to the window. Drawing sets
 * the holder's rendered flag, which SelectNext and Pre_renderD3D read back. Holders are shared
 * pointers with their own copy and stream reference, so one being drawn survives its removal from
 * the lists.
 */
#include "engine/subtitle_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base_zel_preview_window.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "media/stream_parameter_block.h"
#include "picture/color_converters.h"
#include "picture/plane_procs.h"
#include "picture/zel_picture.h"
#include "picture/zel_scaler.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"

namespace zel {

namespace {

constexpr int kMinBitmapFrameWidth = 720;  // the DVD frame bitmaps of unknown size refer to
constexpr int kMinBitmapFrameHeight = 576;

// The 1.0 for a source without height avoids a division by zero; 1920x1080 with no stated ratio
// gives 1.78.
double AspectOf(const TSubtitleSource& src) {
  if (src.display_aspect_ratio > 0) return src.display_aspect_ratio;
  return src.height > 0 ? double(src.width) / src.height : 1.0;
}

// Scales a picture with per-pixel alpha over dst's DstRect; false when nothing was drawn.
bool ScaleOver(TZelPictureBase& src, TZelPictureBase& dst, const TRect& DstRect) {
  if (src.is_empty() || DstRect.IsEmpty()) return false;
  // Blend settings are written into src itself, so callers pass a local view rather than the
  // picture they hold.
  src.blend_mode = BM_ALPHAOVER;
  src.main_alpha = 255;
  TZelScaler scaler(src, src.BoundsRect(), dst, DstRect, SCALER_ZEL_FASTLINEAR);
  return scaler.Init() && scaler.scale(&src, &dst);
}

// In FFmpeg's bitmap rectangles data[0] holds the colour indexes and data[1] the palette, so both
// are needed. Both drawing paths skip a rectangle that fails this test without reporting an error.
bool IsPaletted(const AVSubtitleRect& r) {
  return r.type == SUBTITLE_BITMAP && (r.nb_colors == 4 || r.nb_colors == 16 || r.nb_colors == 256) &&
         r.w > 0 && r.h > 0 && r.data[0] && r.data[1];
}

}  // namespace

// ---- Holder ------------------------------------------------------------------------------------

TThreadSafeSubTTHolder::TThreadSafeSubTTHolder(TSubTTList& parent, double relative_ts, int64_t unique_id)
    : FWindow(parent.parent() ? &parent.parent()->PreviewWindow() : nullptr),
      FStream(parent.Getstream()),
      FTrack(parent.track()),
      FUid(unique_id) {
  Frelative_ts = relative_ts;
  TPreviewParam* params = nullptr;
  // The lock covers the copy only, and the catch releases it when the copy throws. Everything
  // after the unlock reads the holder's own FSubtitle, which the next decoded packet cannot
  // change.
  FStream->lock_params(params);
  try {
    if (params) {
      // The byte count feeds the list's memory bound; it is clamped so that a negative or huge
      // result still fits the 32-bit field.
      FMem_size = int32_t(std::clamp<int64_t>(params->stt.duplicate(FSubtitle), 0, INT32_MAX));
      Fseq_first = params->changed;
    }
  } catch (...) {
    FStream->unlock_params();
    throw;
  }
  FStream->unlock_params();
  Fhave_ass = FSubtitle.has_text();
  Fwidth = FSubtitle.render_width;
  Fheight = FSubtitle.render_height;
  Fsource_ts = FSubtitle.timestamp;
  Fend_display_time = FSubtitle.sub.end_display_time;
}

TThreadSafeSubTTHolder::~TThreadSafeSubTTHolder() = default;

IMultimediaFilePtr TThreadSafeSubTTHolder::media() const {
  return FStream ? FStream->media() : nullptr;
}

double TThreadSafeSubTTHolder::on_ts() const {
  return source_ts() + FSubtitle.sub.start_display_time / 1000.0;
}

// Meaningful only for a closed subtitle: while open, the field holds the kUntilNext marker and not
// a time. Callers test open_ended() or call Setoff_ts first.
double TThreadSafeSubTTHolder::off_ts() const {
  return source_ts() + Fend_display_time.load() / 1000.0;
}

bool TThreadSafeSubTTHolder::open_ended() const {
  return Fend_display_time.load() == TAVSubtitle::kUntilNext;
}

void TThreadSafeSubTTHolder::Setoff_ts(double ts) {
  // Works in whole milliseconds after source_ts. With source_ts 10 and a start of 500 ms, ts
  // 12.3456 stores 2346, so off_ts is 12.346; ts 10.2 would give 200 and is raised to 500, a
  // subtitle of zero duration. A ts that is not a number also ends it at its start.
  const double ms = std::nearbyint((ts - source_ts()) * 1000.0);
  const int64_t start = FSubtitle.sub.start_display_time;
  // Below kUntilNext, which would reopen the subtitle.
  const int64_t end = std::isnan(ms) ? start : std::clamp<int64_t>(int64_t(ms), start, INT32_MAX);
  Fend_display_time = uint32_t(end);
}

// Both ends count as shown: with on 5 and off 7, 4.9 gives -1, 5 and 7 give 0, and 7.1 gives 1.
// Two subtitles that meet at 7 therefore both cover it, and TSubTTList::Select settles it by
// taking the later added.
int TThreadSafeSubTTHolder::ts_position(double Ts) const {
  if (on_ts() > Ts) return -1;
  if (open_ended() || Ts <= off_ts()) return 0;
  return 1;
}

void TThreadSafeSubTTHolder::ensure_frame_size(const TSubtitleSource& src) {
  // A size once set is kept, even if a later picture has another one. If either side is missing
  // both are replaced: a 640x480 source gives 720x576, a 1920x1080 source keeps its own size.
  if (Fwidth > 0 && Fheight > 0) return;
  Fwidth = std::max(src.width, kMinBitmapFrameWidth);
  Fheight = std::max(src.height, kMinBitmapFrameHeight);
}

Tass_renderer* TThreadSafeSubTTHolder::renderer_for(int w, int h, double dar) {
  if (!FWindow || !FTrack || w <= 0 || h <= 0) return nullptr;
  // The renderer belongs to the window and serves its other holders too, so size and both ratios
  // are set again on each call; otherwise the layout would use whatever the previous holder left
  // there.
  Tass_renderer& r = FWindow->ass_get_renderer();
  r.Setwidth(w);
  r.Setheight(h);
  r.Setdisplay_aspect_ratio(dar);
  r.Setstorage_aspect_ratio(double(w) / h);
  return &r;
}

bool TThreadSafeSubTTHolder::Render(const TSubtitleSource& src, double render_ts, const TRect& viewport,
                                    TZelPictureBase& backbuffer) {
  if (backbuffer.is_empty()) return false;
  // Marked before the viewport is checked, so SelectNext moves on to the next subtitle even when
  // the viewport is empty and nothing gets drawn.
  SetRendered(true);
  const int vw = viewport.Width(), vh = viewport.Height();
  FRenderBuf_width = vw;
  FRenderBuf_Height = vh;
  if (vw <= 0 || vh <= 0) return true;
  if (Fhave_ass) {
    // Text is laid out at the viewport's size rather than the source's, so the glyphs are made for
    // the size on screen. The rectangle that comes back is relative to the viewport and is moved
    // by its corner: a top of 400 in a viewport starting at 60 lands at 460.
    if (Tass_renderer* r = renderer_for(vw, vh, AspectOf(src))) {
      bool changed = false;
      TRect at;
      const TZelPicture* pic = FTrack->render_zel(changed, r, at, render_ts);
      if (pic) {
        TZelPictureBase view = pic->FPicture.View();
        ScaleOver(view, backbuffer,
                  TRect{at.Left + viewport.Left, at.Top + viewport.Top, at.Right + viewport.Left,
                        at.Bottom + viewport.Top});
      } else {
        DebugOutFmt("No subtt at %.2f Sec.", {render_ts});
      }
    }
  }
  bool sized = false;
  for (const AVSubtitleRect* rect : FSubtitle.rects()) {
    if (!rect || !IsPaletted(*rect)) continue;
    // The frame size is fixed only when a drawable bitmap turns up, so a pure text subtitle keeps
    // its width and height as decoded.
    if (!sized) ensure_frame_size(src), sized = true;
    const double sx = double(vw) / Fwidth, sy = double(vh) / Fheight;
    TZelPicture pic;
    if (!pic.AssignAvSubtitleRect(*rect, PFMT_BGRA32)) continue;
    // Both edges are rounded, not the position and the width, so neighbouring rectangles still
    // meet after scaling. At a scale of 1.5, x 1 with width 1 covers 2 to 3, and a rectangle at x
    // 2 starts at 3.
    const TRect at{int(std::lround(rect->x * sx)) + viewport.Left,
                   int(std::lround(rect->y * sy)) + viewport.Top,
                   int(std::lround((rect->x + rect->w) * sx)) + viewport.Left,
                   int(std::lround((rect->y + rect->h) * sy)) + viewport.Top};
    TZelPictureBase view = pic.FPicture.View();
    // The converted picture may be padded to whole chroma blocks: draw the rectangle only.
    view.width = rect->w;
    view.height = rect->h;
    ScaleOver(view, backbuffer, at);
  }
  return true;
}

bool TThreadSafeSubTTHolder::Pre_renderD3D(const TSubtitleSource& src, double render_ts, bool& changed) {
  changed = false;
  if (Fhave_ass) {
    // Text is laid out at the size of the decoded picture here, not of the viewport as in Render;
    // the finished surface is stretched later.
    FRenderBuf_width = src.width;
    FRenderBuf_Height = src.height;
    Tass_renderer* r = renderer_for(src.width, src.height, AspectOf(src));
    return r && FTrack->Pre_renderD3D(changed, r, render_ts);
  }
  ensure_frame_size(src);
  FRenderBuf_width = Fwidth.load();
  FRenderBuf_Height = Fheight.load();
  // build_surface sets the flag, so after the first build a bitmap reports no change and its
  // surface can be reused.
  changed = !Rendered();
  return true;
}

bool TThreadSafeSubTTHolder::build_surface(uint8_t* data, int stride, bool YUVA) {
  SetRendered(true);
  const int bw = FRenderBuf_width, bh = FRenderBuf_Height;
  // The surface size comes from the last Pre_renderD3D or Render call, so without one it is 0 and
  // the build is refused. A row must hold four bytes per pixel.
  if (!data || bw <= 0 || bh <= 0 || stride < bw * 4) return false;
  if (YUVA) {
    const TPlaneProcs& procs = PlaneProcs();
    // Stored low byte first, the value gives Cr and Cb 0x80, Y 0 and alpha 0: transparent black
    // with neutral chroma, which plain zero bytes would not give. Whole rows are filled, padding
    // included.
    for (int y = 0; y < bh; ++y) procs.Fill32Proc(data + ptrdiff_t(y) * stride, stride / 4, 0x00008080);
  } else {
    std::memset(data, 0, size_t(bh) * size_t(stride));
  }
  // The call carries no time or size: both went to the track with Pre_renderD3D, which must
  // therefore come first.
  if (Fhave_ass) return FTrack && FTrack->build_surface(data, stride, YUVA);
  const EPixelFormat target = YUVA ? PFMT_AYUV : PFMT_BGRA32;
  bool result = true;
  for (const AVSubtitleRect* rect : FSubtitle.rects()) {
    if (!rect || !IsPaletted(*rect)) continue;
    // Keeps the start address below inside the surface and the clipped width and height above
    // zero. On a 720 wide surface, a rectangle at x 700 with width 50 is cut to 20.
    if (rect->x < 0 || rect->y < 0 || rect->x >= bw || rect->y >= bh) continue;
    TZelPictureBase src;
    if (!src.MapAvSubtitleRect(*rect, 0)) continue;
    const std::unique_ptr<TColorConverterBase> conv = TColorConverters::Converter(src.pixel_format, target);
    if (!conv || !conv->Ready()) {
      // A missing converter makes the result false, but the remaining rectangles are still drawn.
      result = false;
      continue;
    }
    uint8_t* at = data + ptrdiff_t(rect->y) * stride + ptrdiff_t(rect->x) * 4;
    uint8_t* planes[4] = {at, nullptr, nullptr, nullptr};
    const int lines[4] = {stride, 0, 0, 0};
    TZelPictureBase dst;
    // Clipped to the surface: the converter works over the common size of both pictures.
    dst.MapAvPicture(planes, lines, std::min(rect->w, bw - rect->x), std::min(rect->h, bh - rect->y), target);
    // The mapped memory is the caller's surface, and Convert writes into it.
    dst.read_only = false;
    conv->Convert(src, dst, 0, dst.height);
    if (YUVA) continue;
    // The palette's colours are straight: the surface holds premultiplied ones.
    for (int y = 0; y < dst.height; ++y) {
      uint8_t* p = at + ptrdiff_t(y) * stride;
      // Adding 127 rounds the division to the nearest value: colour 200 with alpha 128 gives 25727
      // / 255 = 100, alpha 255 leaves 200 as it is, and alpha 0 gives 0.
      for (int x = 0; x < dst.width; ++x, p += 4)
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
  }
  return result;
}

// ---- Stream list -------------------------------------------------------------------------------

TSubTTList::TSubTTList(TSubtitlePreviewEngine* parent, IMultimediaStreamPtr stream)
    : FParent(parent), FStream(std::move(stream)), FTrack(FStream ? FStream->ass_track() : nullptr) {}

TSubTTHolderPtr TSubTTList::add_subtt(double relative_ts, int64_t uid) {
  // Built before the list is locked, because the constructor takes the stream's parameter lock;
  // the two locks are thus not held together.
  auto holder = std::make_shared<TThreadSafeSubTTHolder>(*this, relative_ts, uid);
  std::lock_guard g(FLock);
  FItems.push_back(holder);
  bound_locked();
  return holder;
}

// The caller holds FLock. Counts first and erases once, so the vector shifts a single time. Copies
// of 20, 10 and 8 MiB make 38, over the 32 MiB bound: the first goes and 18 remain. A lone copy of
// 40 MiB stays, since the newest is kept whatever its size.
void TSubTTList::bound_locked() {
  uint64_t bytes = 0;
  for (const auto& h : FItems) bytes += h->buffer_size();
  size_t drop = 0;
  while (FItems.size() - drop > 1 &&
         (FItems.size() - drop > kMaxHeldSubtitles || bytes > kMaxHeldSubtitleBytes)) {
    bytes -= FItems[drop]->buffer_size();
    ++drop;
  }
  if (drop == 0) return;
  // A holder being drawn stays with the window until the next selection.
  FItems.erase(FItems.begin(), FItems.begin() + ptrdiff_t(drop));
  if (!Fbound_logged) {
    Fbound_logged = true;
    AddLogMessage(LK_WARNING,
                  "Subtitles: the stream brings subtitles faster than they are shown; the oldest "
                  "waiting were dropped to keep memory bounded");
  }
}

int TSubTTList::Find(double source_ts) {
  std::lock_guard g(FLock);
  // Exact comparison works because a repeated packet brings the same timestamp value again. The
  // index may be out of date once the lock is released; Add_subtt uses only its sign.
  for (int i = int(FItems.size()) - 1; i >= 0; --i)
    if (FItems[i]->source_ts() == source_ts) return i;
  return -1;
}

TSubTTHolderPtr TSubTTList::Select(double pts) {
  std::lock_guard g(FLock);
  // Goes by order of adding, not by time: with 5 to 9 added first and 7 to 12 second, pts 8 gives
  // the second.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->ts_position(pts) == 0) return *it;
  return nullptr;
}

TSubTTHolderPtr TSubTTList::SelectNext() {
  std::lock_guard g(FLock);
  // Does not mark the holder, so the same one is returned until it has been drawn.
  for (const auto& h : FItems)
    if (!h->Rendered()) return h;
  return nullptr;
}

int TSubTTList::Remove_before(double end_ts) {
  std::lock_guard g(FLock);
  // Stops at the first holder that must stay, even if later ones are over: with off times 3, 9, 4
  // and end_ts 5, only the first goes.
  size_t n = 0;
  while (n < FItems.size() && !FItems[n]->open_ended() && FItems[n]->off_ts() < end_ts) ++n;
  FItems.erase(FItems.begin(), FItems.begin() + ptrdiff_t(n));
  return int(n);
}

void TSubTTList::SortAdd(const TSubTTHolderPtr& stt, bool& replaced) {
  std::lock_guard g(FLock);
  const double ts = stt->source_ts();
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](auto& h) { return h->source_ts() == ts; });
  replaced = it != FItems.end();
  // A replaced holder loses its place: the new one goes to the end and counts as the newest for
  // Select and last.
  if (replaced) FItems.erase(it);
  FItems.push_back(stt);
  bound_locked();
}

TSubTTHolderPtr TSubTTList::last() {
  std::lock_guard g(FLock);
  return FItems.empty() ? nullptr : FItems.back();
}

void TSubTTList::remove(const TSubTTHolderPtr& stt) {
  std::lock_guard g(FLock);
  std::erase(FItems, stt);
}

std::vector<TSubTTHolderPtr> TSubTTList::snapshot() {
  // Copies the pointers only, so callers can walk the holders without the lock while the list
  // changes.
  std::lock_guard g(FLock);
  return FItems;
}

int TSubTTList::Count() {
  std::lock_guard g(FLock);
  return int(FItems.size());
}

void TSubTTList::Clear() {
  std::lock_guard g(FLock);
  FItems.clear();
}

// ---- Global list -------------------------------------------------------------------------------

TSubTTListPtr TGlobalSubTTList::GetList(const IMultimediaStreamPtr& stream) {
  std::lock_guard g(FLock);
  for (const auto& l : FLists)
    if (l->Getstream() == stream) return l;
  return nullptr;
}

bool TGlobalSubTTList::Add_subtt(const IMultimediaStreamPtr& stream, int64_t uid, double relative_ts) {
  if (!stream) return false;
  TSubTTListPtr list;
  {
    // Search and creation share one lock, so a stream cannot end up with two lists.
    std::lock_guard g(FLock);
    for (const auto& l : FLists)
      if (l->Getstream() == stream) list = l;
    if (!list) list = FLists.emplace_back(std::make_shared<TSubTTList>(FParent, stream));
  }
  TPreviewParam* params = nullptr;
  stream->lock_params(params);
  const double ts = params ? params->stt.timestamp : 0;
  stream->unlock_params();
  // The check and the add lock the list separately, so this relies on one thread adding to a
  // stream's list, as Post does.
  if (list->Find(ts) >= 0) return false;
  list->add_subtt(relative_ts, uid);
  return true;
}

bool TGlobalSubTTList::Complete_Last(const IMultimediaStreamPtr& stream, double pts) {
  const TSubTTListPtr list = GetList(stream);
  if (!list) return false;
  const TSubTTHolderPtr last = list->last();
  if (!last || !last->open_ended()) return false;
  last->Setoff_ts(pts);
  // Setoff_ts raises an earlier pts to the on time, so a subtitle on at 10 and closed at 8 or 10
  // is removed here. The result is still true.
  if (last->on_ts() == last->off_ts()) list->remove(last);
  return true;
}

TSubTTHolderPtr TGlobalSubTTList::Select(const IMultimediaStreamPtr& stream, double pts) {
  TSubTTHolderPtr result;
  if (stream)
    if (const TSubTTListPtr list = GetList(stream)) result = list->Select(pts);
  // Runs after the selection and also for a null stream, so old holders go even when no subtitle
  // stream is shown.
  Remove_obsolete(pts);
  return result;
}

TSubTTHolderPtr TGlobalSubTTList::SelectNext(const IMultimediaStreamPtr& stream) {
  const TSubTTListPtr list = GetList(stream);
  return list ? list->SelectNext() : nullptr;
}

int TGlobalSubTTList::Remove_obsolete(double Ts) {
  const double delay = removal_delay();
  if (std::isnan(Ts) || std::isnan(delay)) return 0;
  std::lock_guard g(FLock);
  int n = 0;
  // With Ts 100 and a delay of 60, holders that went off before 40 go. Each list takes its lock
  // while the global one is held; list methods must not call back into the global list, or the two
  // could deadlock.
  for (const auto& l : FLists) n += l->Remove_before(Ts - delay);
  return n;
}

std::vector<TSubTTHolderPtr> TGlobalSubTTList::snapshot() {
  std::vector<TSubTTListPtr> lists;
  {
    std::lock_guard g(FLock);
    lists = FLists;
  }
  std::vector<TSubTTHolderPtr> all;
  // The lists are asked after the global lock is released, so the result is not one single moment
  // across streams.
  for (const auto& l : lists) {
    auto items = l->snapshot();
    all.insert(all.end(), items.begin(), items.end());
  }
  return all;
}

void TGlobalSubTTList::Clear() {
  std::lock_guard g(FLock);
  FLists.clear();
}

// ---- Engine ------------------------------------------------------------------------------------

TSubtitlePreviewEngine::TSubtitlePreviewEngine(TBaseZelPreviewWindow& window)
    : TBasePreviewEngine(window), FSubtitles(this) {}

TSubtitlePreviewEngine::~TSubtitlePreviewEngine() = default;

bool TSubtitlePreviewEngine::Accept(const IMultimediaStreamPtr& stream) {
  return stream && stream->codec_type() == AVMEDIA_TYPE_SUBTITLE;
}

bool TSubtitlePreviewEngine::Post(const IMultimediaStreamPtr& stream) {
  if (!stream) return false;
  // Every subtitle stream is kept, not only the one shown; the base keeps the time book of
  // the shown one.
  TBasePreviewEngine::Post(stream);
  // Must precede decoding and adding: afterwards the new holder would be the last one and would be
  // closed in place of the old. It also lets a packet that decodes to nothing end the subtitle on
  // screen.
  FSubtitles.Complete_Last(stream, stream->zerobased_ts());
  if (stream->decode_internal() != DECSTAT_DATA) return false;
  ++FReceived_Frames;
  // The counter rises only when a holder was added, so UIDs run on from 0 without gaps. A
  // duplicate is not kept, yet Post still answers true because decoding gave a subtitle.
  if (FSubtitles.Add_subtt(stream, Freceived_stt.load(), 0)) ++Freceived_stt;
  return true;
}

bool TSubtitlePreviewEngine::DoPulse(ESyncSource& sync, double& ts) {
  if (!Active()) {
    FPreviewWindow.SetCurrentSubtitle(nullptr);
    return false;
  }
  TSubTTHolderPtr found;
  if (sync != sync_none) {
    found = FSubtitles.Select(playback_stream(), ts);
  } else {
    // Without a clock the subtitle supplies one: its own time goes back through ts, and sync names
    // subtitles as the source.
    found = FSubtitles.SelectNext(playback_stream());
    if (found) {
      ts = found->source_ts();
      sync = sync_subtitle;
    }
  }
  // Also passes null, which takes the previous subtitle off once nothing covers the clock.
  FPreviewWindow.SetCurrentSubtitle(found);
  return found != nullptr;
}

void TSubtitlePreviewEngine::Setplayback_stream(const IMultimediaStreamPtr& stream) {
  // The base takes the new stream first, so that the woken pulse already selects from it.
  TBasePreviewEngine::Setplayback_stream(stream);
  // A paused pulse thread sleeps, and the subtitle it chose last stays current: woken, it
  // chooses the new stream's for the paused time, which shows at once.
  if (FPreviewWindow.Paused()) FPreviewWindow.WakePulse();
}

void TSubtitlePreviewEngine::DoFlush() {
  // Held subtitles are left alone here; a packet posted again after a flush is recognised by its
  // timestamp in Add_subtt.
  TBasePreviewEngine::DoFlush();
}

bool TSubtitlePreviewEngine::Stop(bool flush) {
  const bool result = TBasePreviewEngine::Stop(flush);
  if (flush) ClearSubtitles();
  return result;
}

void TSubtitlePreviewEngine::ClearSubtitles() {
  // The lists are emptied first, so a pulse between the two steps finds nothing to select again.
  FSubtitles.Clear();
  FPreviewWindow.SetCurrentSubtitle(nullptr);
}

uint32_t TSubtitlePreviewEngine::Getbuffered_size() {
  uint64_t sum = 0;
  for (const auto& h : FSubtitles.snapshot()) sum += h->buffer_size();
  // Summed in 64 bits and capped, so a large total does not wrap round to a small one.
  return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

float TSubtitlePreviewEngine::Getbuffered_duration() {
  // The span of the shown stream's holders: from the first one's on time to the last one's
  // off time (its on time while it is open).
  const TSubTTListPtr list = FSubtitles.GetList(playback_stream());
  if (!list) return 0;
  const auto items = list->snapshot();
  if (items.empty()) return 0;
  const auto& last = items.back();
  const double end = last->open_ended() ? last->on_ts() : last->off_ts();
  // Holders stand in order of adding, so after a jump back the last may lie before the first; the
  // span is then 0, not negative. A first on time of 10 and an open last one at 14 give 4 seconds.
  return float(std::max(0.0, end - items.front()->on_ts()));
}

}  // namespace zel
