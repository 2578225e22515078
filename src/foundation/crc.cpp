/*
 * Sets up CRC contexts and runs their block updates. Setup checks the parameters, then either
 * picks the SSE4.2 routine or builds four slicing tables, and stores the choice as the context's
 * update pointer, through which later blocks go. Normal-form table entries are stored
 * byte-swapped, so one table loop serves both bit orders. The context becomes valid only as the
 * last step of a successful setup.
 */
#include "foundation/crc.h"

#include <cstring>

#include "foundation/cpu_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define ZEL_CRC_HARDWARE 1
#endif

namespace zel {

namespace {

constexpr uint32_t CRC32C_REFLECTED = 0x82F63B78u;

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = CrcByteSwap(v);
#endif
  return v;
}

// After the XOR, data[0] sits in the low byte and has three more bytes to pass, so it looks up T3,
// while data[3] uses T0.
uint32_t UpdateTables(const TCrcContext& context, const uint8_t* data, size_t length, uint32_t crc) {
  const auto& t = context.table;
  while (length >= 4) {
    crc ^= LoadLe32(data);
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
    data += 4;
    length -= 4;
  }
  while (length-- > 0) crc = (crc >> 8) ^ t[0][(*data++ ^ crc) & 0xFF];
  return crc;
}

#ifdef ZEL_CRC_HARDWARE
__attribute__((target("sse4.2"))) uint32_t UpdateHardware(const TCrcContext&, const uint8_t* data,
                                                          size_t length, uint32_t crc) {
#ifdef __x86_64__
  uint64_t wide = crc;
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    wide = _mm_crc32_u64(wide, word);
    data += 8;
    length -= 8;
  }
  // The 64-bit instruction leaves the upper half zero, so narrowing loses nothing.
  crc = static_cast<uint32_t>(wide);
#endif
  while (length >= 4) {
    crc = _mm_crc32_u32(crc, LoadLe32(data));
    data += 4;
    length -= 4;
  }
  while (length-- > 0) crc = _mm_crc32_u8(crc, *data++);
  return crc;
}
#endif

bool Setup(TCrcContext& context, uint32_t width, uint32_t polynomial, bool reflected, bool allowHardware) {
  // A hardware context does not satisfy a request for tables, but a table context does satisfy
  // CrcInit and stays on its tables.
  if (context.valid && context.width == width && context.polynomial == polynomial &&
      context.reflected == reflected && (allowHardware || !CrcUsesHardware(context))) {
    return true;
  }
  context.valid = false;
  if (width < 1 || width > 32) return false;
  // Width 32 is left out because shifting a 32-bit value by 32 is undefined; any polynomial fits
  // there.
  if (width < 32 && polynomial >= (1u << width)) return false;

#ifdef ZEL_CRC_HARDWARE
  if (allowHardware && width == 32 && polynomial == CRC32C_REFLECTED && reflected &&
      CpuInfo().HasSse(sfSSE42)) {
    // The instruction has its polynomial built in, so the tables stay unbuilt.
    context.update = UpdateHardware;
    context.width = width;
    context.polynomial = polynomial;
    context.reflected = reflected;
    context.valid = true;
    return true;
  }
#endif

  auto& t = context.table;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r;
    if (reflected) {
      r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ polynomial : r >> 1;
    } else {
      // Width 16 with 0x1021 gives 0x10210000, so the bit tested is always bit 31.
      const uint32_t aligned = polynomial << (32 - width);
      r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ aligned : r << 1;
      r = CrcByteSwap(r);
    }
    t[0][i] = r;
  }
  // Each table carries the previous one past one more zero byte, so T0 must be complete first.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 256; ++j) t[k + 1][j] = (t[k][j] >> 8) ^ t[0][t[k][j] & 0xFF];
  }
  context.update = UpdateTables;
  context.width = width;
  context.polynomial = polynomial;
  context.reflected = reflected;
  context.valid = true;
  return true;
}

}  // namespace

void CrcClear(TCrcContext& context) {
  context = TCrcContext{};
}

bool CrcInit(TCrcContext& context, uint32_t width, uint32_t polynomial, bool reflected) {
  return Setup(context, width, polynomial, reflected, true);
}

bool CrcInitTables(TCrcContext& context, uint32_t width, uint32_t polynomial, bool reflected) {
  return Setup(context, width, polynomial, reflected, false);
}

bool CrcInitPreset(TCrcContext& context, int row, bool reflected) {
  if (row < 0 || row >= CRC_PRESET_COUNT) {
    context.valid = false;
    return false;
  }
  const TCrcPreset& p = CRC_PRESETS[row];
  // The cast below would cut a 64-bit polynomial short.
  if (p.width > 32) {
    context.valid = false;
    return false;
  }
  return CrcInit(context, p.width, static_cast<uint32_t>(reflected ? p.reflected : p.normal), reflected);
}

bool CrcUsesHardware(const TCrcContext& context) {
#ifdef ZEL_CRC_HARDWARE
  return context.valid && context.update == UpdateHardware;
#else
  return false;
#endif
}

}  // namespace zel
