#pragma once
// The stream parameter block: what describes one elementary stream (kind, identifiers, codec and
// format, language, bit rate, codec private data) and carries its current frame: the last
// decoded picture, block of audio samples, subtitle or raw data. Every multimedia stream owns
// one; the engine reads it under the stream's lock or as a copy, the player reads it to describe
// streams in its menus.
//
// Ownership: a decoded picture or sample block is a view of an FFmpeg frame of which the block
// holds its own reference (frame), so the view stays valid as long as the block, whatever the
// decoder does next; a copy of the block takes another reference of that frame. The subtitle is
// owned and deep-copied. Data bytes and extradata are borrowed (from the caller of store_packet
// and from the FFmpeg stream). own_buffer marks picture or sample memory the block allocated
// itself, which frame_free releases.
// Threads: a block belongs to whoever holds its stream's lock.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_sample_base.h"
#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/records.h"
#include "foundation/iso639.h"
#include "media/media_model.h"
#include "picture/plane_procs.h"
#include "picture/zel_picture_base.h"

namespace zel {

struct TPreviewParam {
  AVMediaType codec_type = AVMEDIA_TYPE_UNKNOWN;  // selects which frame member is in use
  int32_t index = 0;                              // of the FFmpeg stream in its input file
  int32_t id = 0;                                 // FFmpeg stream id (a transport stream's PID)
  int32_t play_pos = 0;                           // carried for the builders of blocks
  int32_t time_section = 0;                       // carried
  intptr_t tag = 0;                               // free for the owner (stream property Tag)
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  uint32_t chapter_id = 0;  // carried
  bool discontinuous = false;
  bool generated_pts = false;  // the frame's timestamp was computed, not taken from a packet
  bool own_buffer = false;     // pict or aud memory belongs to the block (frame_free releases it)
  bool changed = false;        // the last update found the format differs from before
  // The turn the video stream's display matrix asks for before its pictures are shown (a phone
  // held upright records its pictures lying); quarter turns only, others are not shown turned.
  EImageRotation display_rotation = ROTATE_NONE;
  AVDiscard Discard = AVDISCARD_NONE;
  double duration = 0;  // of the current frame (the container's, else a frame period), seconds
  const TIso639Entry* lang_rec = nullptr;  // the language's row, null when not in the table
  const char* codec_name = nullptr;        // static text to show; null: the codec id's name
  char lang_name[28] = {};                 // UTF-8 as the stream or the user gave it, 0-ended
  int32_t bitrate = 0;                     // bits per second, 0 when unknown
  int32_t profile = 0;
  const uint8_t* extradata = nullptr;  // the FFmpeg stream's codec private data, borrowed
  int32_t extradata_size = 0;          // bytes
  // The packet most recently put into the stream's cache; cleared when that entry leaves the
  // cache, and shared, so a copy of the block never points into a freed entry.
  std::shared_ptr<const Tcached_AVpacket> cached_pkt;
  bool pkt_decoded = false;  // the current frame came from the most recent packet
  int32_t buf_alloc = 0;     // 0 after a frame is stored from outside

  // The frame: the member codec_type selects (data and attachments use dat_buffer).
  TZelPictureBase pict;
  TAudioSampleBase aud;  // aud.timestamp is also the data timestamp
  TAVSubtitle stt;
  const uint8_t* dat_buffer = nullptr;  // borrowed
  int32_t dat_buffer_size = 0;          // bytes
  AVFrame* frame = nullptr;             // owned reference of the decoded frame pict or aud views

  TPreviewParam() = default;
  ~TPreviewParam();
  TPreviewParam(const TPreviewParam& o);
  TPreviewParam& operator=(const TPreviewParam& o);

  // Clears the whole record and sets the kind.
  void Init(AVMediaType type);
  // Fills the record from an FFmpeg stream's parameters.
  void Init(const AVStream* aStream);
  // Refreshes format and frame after a decode step or a store. ctx: the open decoder's context
  // (null when none); iFrame: the decoded frame (not taken: the block references it) or null;
  // ready: the frame holds new output; iDts: a time in the stream's time base or AV_NOPTS_VALUE.
  void Update(const AVStream* iStream, const AVCodecContext* ctx, const AVFrame* iFrame, bool ready,
              int64_t iDts);
  // As Update for a subtitle: the record is deep-copied from iSub when given.
  void Update(const AVStream* iStream, const AVCodecContext* ctx, const TAVSubtitle* iSub, bool ready,
              int64_t iDts);
  // Sets changed when this block's format differs from Src's.
  void is_changed(const TPreviewParam& Src);
  // Releases the frame: the frame reference always; owned picture or sample memory when
  // own_buffer is set; the subtitle's rectangles. Data bytes are left alone.
  void frame_free();
  // "#1 - ac3 main audio, 48 kHz, ..." for menus.
  std::string desc() const;
  std::string lang_text() const;  // lang_name, at most 27 bytes

  double frame_ts() const;
  void Setframe_ts(double value);
  double dat_ts() const { return aud.timestamp; }
  // The table language or the text of lang_name; the value cut to 27 bytes.
  void set_lang_name(const std::string& value);

 private:
  void copy_from(const TPreviewParam& o);
  // The stream's identity, codec, profile and bit rate; the frame counts as decoded.
  void take_stream_facts(const AVStream* st, const AVCodecContext* ctx);
};

// The duration of one frame of a video stream, seconds: from the decoder's or the stream's frame
// rate, else the stream's time base; 0 when nothing tells.
double video_frame_duration(const AVStream* st, const AVCodecContext* ctx);

}  // namespace zel
