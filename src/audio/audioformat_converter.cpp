/*
 * Converts audio between planar 32-bit float and one interleaved PCM format, in either direction.
 * Init accepts a format pair, stores the direction and the PCM side and picks the conversion
 * routines; Filter relies on these when it appends each input block to the output and posts it.
 * 16-bit little-endian uses the routines both ways and 32-bit little-endian for decoding; the
 * other cases go sample by sample through EncodePcmSample and DecodePcmSample.
 */
#include "audio/audioformat_converter.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace zel {

namespace {

int64_t RoundClamp(double x, int64_t lo, int64_t hi) {
  if (std::isnan(x)) return lo;
  if (x <= static_cast<double>(lo)) return lo;
  if (x >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(std::nearbyint(x));
}

void PutLE(uint8_t* dst, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBE(uint8_t* dst, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) dst[bytes - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* src, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{src[i]} << (8 * i);
  return v;
}
uint64_t GetBE(const uint8_t* src, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | src[i];
  return v;
}
// v must have no bits above the given width. Flipping the sign bit and subtracting it extends the
// sign: for 24 bits 0xFFFFFF becomes 0x7FFFFF, less 0x800000 gives -1.
int64_t SignExtend(uint64_t v, int bits) {
  const uint64_t m = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ m) - m);
}

}  // namespace

bool IsInterleavedPcmFormat(AUDIO_DATA_FORMAT format) {
  return format >= AD_PCM8S && format <= AD_PCM64F;
}

void EncodePcmSample(AUDIO_DATA_FORMAT format, float value, uint8_t* dst) {
  // Widened to double because INT32_MAX has no exact float value, which the 32-bit clamp needs.
  const double x = value;
  switch (format) {
    case AD_PCM8S:
      dst[0] = static_cast<uint8_t>(RoundClamp(x * 128.0, -128, 127));
      break;
    case AD_PCM8U:
      // The signed value moved up by 128: silence is 128, and -128 .. 127 becomes 0 .. 255.
      dst[0] = static_cast<uint8_t>(RoundClamp(x * 128.0, -128, 127) + 128);
      break;
    case AD_PCM16LE:
      PutLE(dst, static_cast<uint64_t>(RoundClamp(x * 32768.0, -32768, 32767)), 2);
      break;
    case AD_PCM16BE:
      PutBE(dst, static_cast<uint64_t>(RoundClamp(x * 32768.0, -32768, 32767)), 2);
      break;
    case AD_PCM24LE:
      PutLE(dst, static_cast<uint64_t>(RoundClamp(x * 8388608.0, -8388608, 8388607)), 3);
      break;
    case AD_PCM24BE:
      PutBE(dst, static_cast<uint64_t>(RoundClamp(x * 8388608.0, -8388608, 8388607)), 3);
      break;
    case AD_PCM32LE:
      PutLE(dst, static_cast<uint64_t>(RoundClamp(x * 2147483648.0, INT32_MIN, INT32_MAX)), 4);
      break;
    case AD_PCM32BE:
      PutBE(dst, static_cast<uint64_t>(RoundClamp(x * 2147483648.0, INT32_MIN, INT32_MAX)), 4);
      break;
    case AD_PCM32F:
      // Float output is copied unclamped in the machine's byte order; memcpy, because a sample
      // inside a frame need not be aligned.
      std::memcpy(dst, &value, 4);
      break;
    case AD_PCM64F:
      std::memcpy(dst, &x, 8);
      break;
    default:
      ZEL_ASSERT(false, "Wrong case value");
  }
}

// Divides by the power of two that encoding multiplies by: 16-bit -32768 gives -1.0. Narrowing to
// float rounds, so 32-bit 2147483647 becomes exactly 1.0.
float DecodePcmSample(AUDIO_DATA_FORMAT format, const uint8_t* src) {
  switch (format) {
    case AD_PCM8S:
      return static_cast<float>(static_cast<int8_t>(src[0]) / 128.0);
    case AD_PCM8U:
      return static_cast<float>((int{src[0]} - 128) / 128.0);
    case AD_PCM16LE:
      return static_cast<float>(SignExtend(GetLE(src, 2), 16) / 32768.0);
    case AD_PCM16BE:
      return static_cast<float>(SignExtend(GetBE(src, 2), 16) / 32768.0);
    case AD_PCM24LE:
      return static_cast<float>(SignExtend(GetLE(src, 3), 24) / 8388608.0);
    case AD_PCM24BE:
      return static_cast<float>(SignExtend(GetBE(src, 3), 24) / 8388608.0);
    case AD_PCM32LE:
      return static_cast<float>(SignExtend(GetLE(src, 4), 32) / 2147483648.0);
    case AD_PCM32BE:
      return static_cast<float>(SignExtend(GetBE(src, 4), 32) / 2147483648.0);
    case AD_PCM32F: {
      float f;
      std::memcpy(&f, src, 4);
      return f;
    }
    case AD_PCM64F: {
      double d;
      std::memcpy(&d, src, 8);
      return static_cast<float>(d);
    }
    default:
      ZEL_ASSERT(false, "Wrong case value");
      return 0;
  }
}

bool TAudioformatConverter::Init(TAudioProcessor& processor) {
  TAudioIO& in = processor.Audio_In();
  TAudioIO& out = processor.Audio_Out();
  bool encode;
  if (in.Fformat == AD_LINEAR32F && IsInterleavedPcmFormat(out.Fformat))
    encode = true;
  else if (IsInterleavedPcmFormat(in.Fformat) && out.Fformat == AD_LINEAR32F)
    encode = false;
  else
    return false;
  TAudioFilterBase::Init(processor);
  Fencode = encode;
  Fpcm = encode ? out.Fformat : in.Fformat;
  // Fsse is read here, so SetInstructionSets acts from the next Init.
  Fconverters = MakeAudioOutputConverters(Fsse);
  out.TakeLayout(in, in.buffer_size());
  SetByPass(false);
  return true;
}

void TAudioformatConverter::Filter(TPersistent* sender) {
  if (!Fin_audio || !Fout_audio) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = in.sample_count();
  // Room is made before any output sample pointer is taken; the new samples follow those already
  // held.
  out.Grow(out.sample_count() + n);
  const int start = out.sample_count();
  std::vector<int16_t> s16;
  std::vector<int32_t> s32;
  std::vector<float> flt;
  for (int i = 0; i < in.Count(); ++i) {
    const TAudioChannelBase* from = in.channel(i);
    // Channels pair by definition, not by index; an input channel the output lacks is dropped.
    const TAudioChannelBase* to = out.channel_def(from->fdefinition);
    if (!to || n == 0) continue;
    if (Fencode) {
      const auto* src = reinterpret_cast<const float*>(from->sample(0));
      if (Fpcm == AD_PCM16LE) {
        // The table's vector form, then spread into the frames.
        s16.resize(static_cast<size_t>(n));
        Fconverters.flt_to_s16(src, s16.data(), n);
        for (int k = 0; k < n; ++k)
          PutLE(to->sample(start + k), static_cast<uint16_t>(s16[static_cast<size_t>(k)]), 2);
      } else {
        for (int k = 0; k < n; ++k) EncodePcmSample(Fpcm, src[k], to->sample(start + k));
      }
    } else {
      auto* dst = reinterpret_cast<float*>(to->sample(start));
      if (Fpcm == AD_PCM16LE) {
        s16.resize(static_cast<size_t>(n));
        // Gathers one channel out of the frames, since the routine reads a contiguous array. The
        // narrowing cast restores the sign: 0xFFFE becomes -2.
        for (int k = 0; k < n; ++k)
          s16[static_cast<size_t>(k)] = static_cast<int16_t>(GetLE(from->sample(k), 2));
        Fconverters.s16_to_flt(s16.data(), dst, n);
      } else if (Fpcm == AD_PCM32LE) {
        s32.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
          s32[static_cast<size_t>(k)] = static_cast<int32_t>(GetLE(from->sample(k), 4));
        Fconverters.s32_to_flt(s32.data(), dst, n);
      } else {
        for (int k = 0; k < n; ++k) dst[k] = DecodePcmSample(Fpcm, from->sample(k));
      }
    }
  }
  out.Setsample_count(start + n);
  // The input is marked consumed before the output is posted; an empty input still leads to a
  // post.
  in.Setsample_count(0);
  out.Post(this);
}

}  // namespace zel
