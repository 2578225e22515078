#pragma once
// The subtitle engine: the post thread hands it every packet of a subtitle stream; it decodes
// the packet through the stream and keeps each decoded subtitle in a holder with its on and
// off times, one list per stream. A subtitle without an end time stays open until the
// stream's next packet closes it. On every pulse the newest holder of the playback stream that
// covers the clock becomes the window's current subtitle; the video engines draw it over the
// picture: the software engine into its back buffer (Render), the OpenGL engine into a 32-bit
// surface of its own (Pre_renderD3D, then build_surface). Text and SSA/ASS subtitles are drawn
// by the stream's libass track with the window's libass renderer; bitmap subtitles (DVD,
// Blu-ray, VobSub) are converted from their palette and scaled. Holders whose off time lies
// more than removal_delay before the clock go at every selection.
//
// Threads: Post on the post thread, DoPulse on the pulse thread; holders are drawn on the
// thread the video engine draws on. Each stream list and the global list have their own lock,
// taken alone; drawing a text subtitle holds its track's lock. Flags change atomically.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base_preview_engine.h"
#include "engine/gp_holder.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/rect.h"
#include "picture/zel_picture_base.h"

namespace zel {

class Tass_renderer;
class Tass_track;
class TSubTTList;
class TGlobalSubTTList;
class TSubtitlePreviewEngine;

// What drawing a subtitle needs of the video picture under it.
struct TSubtitleSource {
  int width = 0;                    // pixels of the decoded picture
  int height = 0;                   // pixels
  double display_aspect_ratio = 0;  // 0: width / height
};

// One decoded subtitle with its on and off times.
class ISubtitleHolder : public IGpHolder {
 public:
  virtual IMultimediaStreamPtr Getstream() const = 0;
  virtual double on_ts() const = 0;   // seconds, source_ts + start display time
  virtual double off_ts() const = 0;  // seconds, source_ts + end display time
  // Serial number given by the engine: a holder of another UID is another picture.
  virtual int64_t UID() const = 0;
  // The frame the subtitle refers to (its render size; for bitmaps 720x576 at least once
  // drawn); 0 when not known.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The size of the buffer the subtitle was last drawn into (Render: the viewport;
  // Pre_renderD3D: the surface build_surface fills).
  virtual int renderbuf_width() const = 0;
  virtual int renderbuf_height() const = 0;
  // Closes the subtitle at ts seconds (never before its on time).
  virtual void Setoff_ts(double ts) = 0;
  virtual bool open_ended() const = 0;  // the end time is not known yet
  // -1 before on_ts, 0 while shown (or open-ended), 1 after off_ts.
  virtual int ts_position(double Ts) const = 0;

  // Draws over the picture already in backbuffer (PFMT_BGRA32), scaled to viewport (where the
  // picture lies in it), as shown at render_ts seconds. False without a back buffer.
  virtual bool Render(const TSubtitleSource& src, double render_ts, const TRect& viewport,
                      TZelPictureBase& backbuffer) = 0;
  // First step of drawing into a surface of its own: lays the subtitle out for a picture of
  // src's size at render_ts and fixes renderbuf_width x renderbuf_height, the surface's size,
  // which is stretched over the picture's viewport. changed: text: libass laid out another
  // image than its last one for the stream's track; bitmaps: the holder was not built yet.
  // With the same UID and changed false, the last surface built can be shown again. Result:
  // there is something to show.
  virtual bool Pre_renderD3D(const TSubtitleSource& src, double render_ts, bool& changed) = 0;
  // Second step: clears the surface (renderbuf_height rows of stride bytes at data) and draws
  // the subtitle into it as premultiplied B, G, R, A bytes (with YUVA as Cr, Cb, Y, A).
  virtual bool build_surface(uint8_t* data, int stride, bool YUVA) = 0;
};

using ISubtitleHolderPtr = std::shared_ptr<ISubtitleHolder>;

class TThreadSafeSubTTHolder : public ISubtitleHolder {
 public:
  // Under the stream's parameter lock copies the stream's current decoded subtitle.
  TThreadSafeSubTTHolder(TSubTTList& parent, double relative_ts, int64_t unique_id);
  ~TThreadSafeSubTTHolder() override;

  bool Rendered() const override { return FRendered.load() != 0; }
  double source_ts() const override { return Fsource_ts.load(); }
  double relative_ts() const override { return Frelative_ts.load(); }
  int64_t RenderTick() const override { return FRenderTick.load(); }
  uint32_t buffer_size() const override { return uint32_t(FMem_size); }
  bool Cancel() const override { return FCancelled.load() != 0; }
  IMultimediaFilePtr media() const override;
  bool seq_first() const override { return Fseq_first; }
  void SetRendered(bool flag) override { FRendered = flag ? 1 : 0; }
  void Setsource_ts(double value) override { Fsource_ts = value; }
  void Setrelative_ts(double value) override { Frelative_ts = value; }
  void SetCancel(bool value) override { FCancelled = value ? 1 : 0; }

  IMultimediaStreamPtr Getstream() const override { return FStream; }
  double on_ts() const override;
  double off_ts() const override;
  int64_t UID() const override { return FUid; }
  int width() const override { return Fwidth.load(); }
  int height() const override { return Fheight.load(); }
  int renderbuf_width() const override { return FRenderBuf_width.load(); }
  int renderbuf_height() const override { return FRenderBuf_Height.load(); }
  void Setoff_ts(double ts) override;
  bool open_ended() const override;
  int ts_position(double Ts) const override;

  bool Render(const TSubtitleSource& src, double render_ts, const TRect& viewport,
              TZelPictureBase& backbuffer) override;
  bool Pre_renderD3D(const TSubtitleSource& src, double render_ts, bool& changed) override;
  bool build_surface(uint8_t* data, int stride, bool YUVA) override;

  bool have_ass() const { return Fhave_ass; }
  // The copied subtitle; its times change only through Setoff_ts.
  const TAVSubtitle& subtitle() const { return FSubtitle; }

 private:
  // Bitmaps of unknown frame size are laid out on max(source, 720x576).
  void ensure_frame_size(const TSubtitleSource& src);
  // The window's libass renderer set for a frame of w x h; null without a window.
  Tass_renderer* renderer_for(int w, int h, double dar);

  // Taken from the list at creation: a holder may outlive its list as the current subtitle.
  TBaseZelPreviewWindow* FWindow;  // not owned, outlives every holder; null in bare lists
  IMultimediaStreamPtr FStream;
  Tass_track* FTrack;                   // the stream's (kept alive by FStream), null for bitmap streams
  std::atomic<double> Fsource_ts{0};    // seconds
  std::atomic<double> Frelative_ts{0};  // seconds
  int64_t FUid = 0;
  std::atomic<int> FCancelled{0};
  std::atomic<int> FRendered{0};
  bool Fseq_first = false;
  std::atomic<int64_t> FRenderTick{0};
  int32_t FMem_size = 0;  // bytes of the copy
  std::atomic<int> Fwidth{0}, Fheight{0};
  std::atomic<int> FRenderBuf_width{0}, FRenderBuf_Height{0};
  std::atomic<uint32_t> Fend_display_time{0};  // ms after source_ts; TAVSubtitle::kUntilNext: open
  TAVSubtitle FSubtitle;                       // owned deep copy
  bool Fhave_ass = false;                      // has a text or ASS rectangle
};

using TSubTTHolderPtr = std::shared_ptr<TThreadSafeSubTTHolder>;

// The holders of one stream, in the order they were added. However fast a stream brings
// subtitles, the list holds at most kMaxHeldSubtitles of them and kMaxHeldSubtitleBytes of their
// copies: past either, the oldest go first (those a later one replaced, then those waiting
// longest to be shown).
class TSubTTList {
 public:
  static constexpr size_t kMaxHeldSubtitles = 4096;
  // Two full-frame 4096x4096 bitmaps, some sixteen of a disc's 1080p ones: a stream well within
  // what a disc carries never comes near it, however long the removal delay.
  static constexpr uint64_t kMaxHeldSubtitleBytes = 32u << 20;

  TSubTTList(TSubtitlePreviewEngine* parent, IMultimediaStreamPtr stream);

  TSubtitlePreviewEngine* parent() const { return FParent; }
  const IMultimediaStreamPtr& Getstream() const { return FStream; }
  Tass_track* track() const { return FTrack; }

  // A holder of the stream's current subtitle, appended; the oldest holders go while the list
  // holds more than its bounds.
  TSubTTHolderPtr add_subtt(double relative_ts, int64_t uid);
  // The index of the last holder whose source_ts equals the value, -1 when none.
  int Find(double source_ts);
  // The newest holder covering pts, null when none.
  TSubTTHolderPtr Select(double pts);
  // The first holder not yet drawn, null when none.
  TSubTTHolderPtr SelectNext();
  // From the front, removes holders up to the first open-ended one or one whose off_ts is not
  // below end_ts; answers the number removed.
  int Remove_before(double end_ts);
  // Appends stt, removing a holder of the same source_ts first (replaced); the oldest go then as
  // add_subtt says.
  void SortAdd(const TSubTTHolderPtr& stt, bool& replaced);
  TSubTTHolderPtr last();
  void remove(const TSubTTHolderPtr& stt);
  std::vector<TSubTTHolderPtr> snapshot();
  int Count();
  void Clear();

 private:
  // Removes the oldest holders, never the newest, until the list is within its bounds.
  void bound_locked();

  TSubtitlePreviewEngine* FParent;  // not owned
  IMultimediaStreamPtr FStream;
  Tass_track* FTrack;  // the stream's, null for bitmap streams
  std::mutex FLock;
  std::vector<TSubTTHolderPtr> FItems;
  bool Fbound_logged = false;  // the one log line of holders dropped was written
};

using TSubTTListPtr = std::shared_ptr<TSubTTList>;

// The lists of all streams.
class TGlobalSubTTList {
 public:
  explicit TGlobalSubTTList(TSubtitlePreviewEngine* parent) : FParent(parent) {}

  // The list of the stream (by identity); null when none.
  TSubTTListPtr GetList(const IMultimediaStreamPtr& stream);
  // A holder of the stream's current subtitle unless one of the same source_ts is held (a
  // repost after a seek); true when added.
  bool Add_subtt(const IMultimediaStreamPtr& stream, int64_t uid, double relative_ts);
  // Closes the stream's last holder at pts when it is open-ended; one that closes with zero
  // duration is removed. True when a holder was closed.
  bool Complete_Last(const IMultimediaStreamPtr& stream, double pts);
  // The stream's newest holder covering pts (null for a null stream); then the obsolete
  // holders of every stream go.
  TSubTTHolderPtr Select(const IMultimediaStreamPtr& stream, double pts);
  TSubTTHolderPtr SelectNext(const IMultimediaStreamPtr& stream);
  // Removes holders that went off more than removal_delay before Ts; nothing when either is
  // not a number. Answers the number removed.
  int Remove_obsolete(double Ts);
  // Every holder of every stream, list by list.
  std::vector<TSubTTHolderPtr> snapshot();
  void Clear();

  double removal_delay() const { return Fremoval_delay.load(); }
  void Setremoval_delay(double seconds) { Fremoval_delay = seconds; }

 private:
  TSubtitlePreviewEngine* FParent;  // not owned
  std::mutex FLock;
  std::vector<TSubTTListPtr> FLists;
  std::atomic<double> Fremoval_delay{60.0};  // seconds
};

class TSubtitlePreviewEngine : public TBasePreviewEngine {
 public:
  explicit TSubtitlePreviewEngine(TBaseZelPreviewWindow& window);
  ~TSubtitlePreviewEngine() override;

  void Setplayback_stream(const IMultimediaStreamPtr& stream) override;
  void DoFlush() override;
  bool DoPulse(ESyncSource& sync, double& ts) override;
  uint32_t Getbuffered_size() override;
  float Getbuffered_duration() override;
  bool Stop(bool flush) override;
  bool Accept(const IMultimediaStreamPtr& stream) override;
  // Closes the stream's open subtitle at the packet's place, decodes the packet and keeps
  // what it gave; true when decoding gave a subtitle.
  bool Post(const IMultimediaStreamPtr& stream) override;

  void ClearSubtitles();
  TGlobalSubTTList& Subtitles() { return FSubtitles; }

 private:
  TGlobalSubTTList FSubtitles;
  std::atomic<int> Freceived_stt{0};  // subtitles added; the next holder's UID
};

}  // namespace zel
