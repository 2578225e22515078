#pragma once
// Constants, codec names and the system's own arithmetic on AVRational. The rational routines
// compute locally and never call into the libraries, so timestamps can be converted whether or
// not FFmpeg is loaded. Codec identifiers are FFmpeg 5.1's; a small table adds the system's own
// pseudo identifiers. Any thread may call these.

#include <cstdint>
#include <string>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

// How two streams compare (see AVStream_Match).
enum AVstreamMatch { perfect_match, compatible, lang_differ, compatible_lang_differ, incompatible };

// The system's own codec identifiers for components FFmpeg 5.1 has no identifier for. Their
// values lie outside FFmpeg's ranges.
struct TCodecIDDict {
  int v;          // codec identifier
  const char* s;  // short name
};
constexpr TCodecIDDict kOwnCodecIds[] = {
    {36865, "mpeg1_cuda"},    {36866, "mpeg2_cuda"},
    {36867, "mpeg4_cuda"},    {36868, "vc1_cuda"},
    {36869, "h264_cuda"},     {36870, "jpeg_cuda"},
    {36871, "mp1_cuda"},      {36872, "mp2_cuda"},
    {36873, "mp3_cuda"},      {36874, "ac3_cuda"},
    {36875, "lpcm_cuda"},     {0x6D445645, "mov_dvdsub"},
    {0x6D445646, "hdmv_igs"}, {0x6D445647, "internal_subtitle"},
};

// The short name of a codec identifier: our own table, then FFmpeg's descriptors; "Unknown" when
// neither knows it (or avcodec is not loaded).
std::string codec_id_to_name(int id);

// ---- Rationals --------------------------------------------------------------------------------

// -1/-1 means unset.
constexpr AVRational kRationalUnset = {-1, -1};
inline bool rational_empty(AVRational r) {
  return r.num < 0 && r.den < 0;
}
inline AVRational rational_swap(AVRational r) {
  return {r.den, r.num};
}

int64_t av_gcd(int64_t a, int64_t b);
// The best approximation n/d of num/den whose terms do not exceed max; true when exact.
bool av_reduce(int& num, int& den, int64_t n, int64_t d, int64_t max);
AVRational av_mul_q(AVRational b, AVRational c);
AVRational av_div_q(AVRational b, AVRational c);
// x as a rational with terms up to max; NaN gives 0/0, values beyond the 32-bit range +-1/0.
AVRational av_d2q(double x, int max);

// Text forms: "" for unset, "25" for 25/1, else "num/den".
std::string rational_to_text(AVRational r);
// "" gives -1/-1; "25" 25/1; "29.97" the nearest fraction with terms up to 256; "16:9" 16/9;
// "2.5/1" 25/10 (decimal points are moved so that the ratio is kept).
AVRational rational_from_text(const std::string& text);

// num / den; a zero denominator gives +infinity for a non-zero numerator, else NaN.
double rational_to_double(AVRational r);

// Timestamps through time bases. A 64-bit time equal to AV_NOPTS_VALUE gives NaN; a double equal
// to AV_NOPTS_VALUE (or NaN, or out of the 64-bit range) gives AV_NOPTS_VALUE. Rounding is to
// nearest, halves to even.
double operator*(int64_t a, AVRational r);  // a * num / den
double operator*(int32_t a, AVRational r);  // a * num / den
int64_t operator*(double x, AVRational r);  // round(x * num / den)
double operator/(int64_t a, AVRational r);  // a * den / num
double operator/(int32_t a, AVRational r);  // a * den / num
int64_t operator/(double x, AVRational r);  // round(x * den / num): seconds to time-base units
inline bool operator==(AVRational a, AVRational b) {
  return a.num == b.num && a.den == b.den;
}

}  // namespace zel
