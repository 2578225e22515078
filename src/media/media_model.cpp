/*
 * Manages a packet record's hold on FFmpeg's reference-counted data: copying takes a new
 * reference, moving hands over the pointer and leaves the source null. Failed allocation or
 * referencing throws nothing here and leaves av_pkt null, so holders must test it. The packet's
 * opaque field carries the mark that tells cached packets apart.
 */
#include "media/media_model.h"

#include <utility>

#include "ffmpeg/loader.h"

namespace zel {

namespace {
// Marks a packet handed out of a stream cache; only its address matters.
const char kFromCacheMark = 0;
void* cache_mark() {
  return const_cast<char*>(&kFromCacheMark);
}
}  // namespace

Tcached_AVpacket::Tcached_AVpacket(const AVPacket& src, AVStream* stream, double ts)
    : stream_ref(stream), timestamp(ts) {
  const TAvcodecApi& c = avcodec();
  av_pkt = c.av_packet_alloc();
  if (!av_pkt) return;
  // av_packet_ref copies data that is not reference counted into a counted buffer.
  if (c.av_packet_ref(av_pkt, &src) < 0) {
    // av_packet_free also nulls the pointer, so the record ends empty but keeps its stream and
    // timestamp.
    c.av_packet_free(&av_pkt);
    return;
  }
  av_pkt->opaque = cache_mark();
}

Tcached_AVpacket::~Tcached_AVpacket() {
  if (av_pkt) avcodec().av_packet_free(&av_pkt);
}

Tcached_AVpacket::Tcached_AVpacket(const Tcached_AVpacket& o)
    : stream_ref(o.stream_ref), timestamp(o.timestamp), cache_pos(o.cache_pos) {
  if (!o.av_pkt) return;
  const TAvcodecApi& c = avcodec();
  av_pkt = c.av_packet_alloc();
  if (av_pkt && c.av_packet_ref(av_pkt, o.av_pkt) < 0) c.av_packet_free(&av_pkt);
  if (av_pkt) av_pkt->opaque = o.av_pkt->opaque;
}

Tcached_AVpacket& Tcached_AVpacket::operator=(const Tcached_AVpacket& o) {
  if (this != &o) {
    // The new reference is taken before the old one is dropped; if that fails, the target ends up
    // without a packet.
    Tcached_AVpacket copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Tcached_AVpacket::Tcached_AVpacket(Tcached_AVpacket&& o) noexcept
    : av_pkt(std::exchange(o.av_pkt, nullptr)),
      stream_ref(o.stream_ref),
      timestamp(o.timestamp),
      cache_pos(o.cache_pos) {}

Tcached_AVpacket& Tcached_AVpacket::operator=(Tcached_AVpacket&& o) noexcept {
  // Without this test, a self-move would free the packet it is about to take.
  if (this != &o) {
    if (av_pkt) avcodec().av_packet_free(&av_pkt);
    av_pkt = std::exchange(o.av_pkt, nullptr);
    stream_ref = o.stream_ref;
    timestamp = o.timestamp;
    cache_pos = o.cache_pos;
  }
  return *this;
}

bool Tcached_AVpacket::is_from_cache(const AVPacket& pkt) {
  return pkt.opaque == cache_mark();
}

}  // namespace zel
