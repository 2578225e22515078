#pragma once
// Cyclic redundancy checks of any width from 1 to 32 bits, for any generator polynomial, most
// or least significant bit first. Table driven, four bytes per step; the reflected CRC-32C
// uses the processor's CRC32 instruction when it has SSE4.2.
//
// A context is set up once (parsers do it at their own initialisation) and is read-only
// afterwards, so any number of threads may update with it at once.
//
// Register convention, on which callers' initial values and final XORs depend:
// - reflected: the usual least-significant-bit-first register, right-aligned in 32 bits;
// - normal: the most-significant-bit-first register left-aligned in 32 bits and stored
//   byte-swapped; the CRC value is CrcNormalValue(width, register).
// The engine applies no initial value and no final XOR of its own.

#include <cstddef>
#include <cstdint>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

struct TCrcContext;

// The block routine: (context, data, length in bytes, register) -> register.
using TCrcUpdateProc = uint32_t (*)(const TCrcContext& context, const uint8_t* data, size_t length,
                                    uint32_t crc);

struct TCrcContext {
  uint32_t width = 0;       // bits, 1 to 32
  uint32_t polynomial = 0;  // without its top bit, in the form given (normal or reflected)
  bool reflected = false;   // least significant bit first
  bool valid = false;
  TCrcUpdateProc update = nullptr;
  uint32_t table[4][256] = {};  // slicing tables T0 to T3; unused by the hardware routine

  // Chains over consecutive blocks: crc = Update(block, n, crc).
  uint32_t Update(const void* data, size_t length, uint32_t crc) const {
    ZEL_ASSERT(valid, "CRC context is not set up");
    return update(*this, static_cast<const uint8_t*>(data), length, crc);
  }
};

// Standard polynomials; the rows wider than 32 bits cannot be set up.
struct TCrcPreset {
  const char* standard;
  uint32_t width;
  uint64_t normal;
  uint64_t reflected;
};

inline constexpr TCrcPreset CRC_PRESETS[] = {
    {"CRC-1 (parity)", 1, 0x1, 0x1},
    {"CRC-4-ITU", 4, 0x3, 0xC},
    {"CRC-5-EPC", 5, 0x09, 0x12},
    {"CRC-5-ITU", 5, 0x15, 0x15},
    {"CRC-5-USB", 5, 0x05, 0x14},
    {"CRC-6-ITU", 6, 0x03, 0x30},
    {"CRC-7", 7, 0x09, 0x48},
    {"CRC-8-Dallas/Maxim", 8, 0x31, 0x8C},
    {"CRC-8 (DVB-S2)", 8, 0xD5, 0xAB},
    {"CRC-8-SAE J1850", 8, 0x1D, 0xB8},
    {"CRC-8-WCDMA", 8, 0x9B, 0xD9},
    {"CRC-10", 10, 0x233, 0x331},
    {"CRC-11", 11, 0x385, 0x50E},
    {"CRC-12", 12, 0x80F, 0xF01},
    {"CRC-15-CAN", 15, 0x4599, 0x4CD1},
    {"CRC-16-IBM", 16, 0x8005, 0xA001},
    {"CRC-16-CCITT", 16, 0x1021, 0x8408},
    {"CRC-16-T10-DIF", 16, 0x8BB7, 0xEDD1},
    {"CRC-16-DNP", 16, 0x3D65, 0xA6BC},
    {"CRC-16-DECT", 16, 0x0589, 0x91A0},
    {"CRC-24 (FlexRay)", 24, 0x5D6DCB, 0xD3B6BA},
    {"CRC-24-Radix-64", 24, 0x864CFB, 0xDF3261},
    {"CRC-30", 30, 0x2030B9C7, 0x38E74301},
    {"CRC-32 (IEEE 802.3)", 32, 0x04C11DB7, 0xEDB88320},
    {"CRC-32C (Castagnoli)", 32, 0x1EDC6F41, 0x82F63B78},
    {"CRC-32K (Koopman)", 32, 0x741B8CD7, 0xEB31D82E},
    {"CRC-32Q", 32, 0x814141AB, 0xD5828281},
    {"CRC-64-ISO", 64, 0x1B, 0xD800000000000000},
    {"CRC-64-ECMA-182", 64, 0x42F0E1EBA9EA3693, 0xC96C5795D7870F42},
};
constexpr int CRC_PRESET_COUNT = static_cast<int>(sizeof(CRC_PRESETS) / sizeof(CRC_PRESETS[0]));

// Row numbers of the presets callers name.
constexpr int CRC_ROW_CRC32 = 23;
constexpr int CRC_ROW_CRC32C = 24;

// Zeroes the whole context (not valid).
void CrcClear(TCrcContext& context);

// Sets the context up; false (context not valid) for a width outside 1..32 or a polynomial
// not below 2^width. Calling it again with the same values on a valid context does nothing.
bool CrcInit(TCrcContext& context, uint32_t width, uint32_t polynomial, bool reflected);

// CrcInit with a row of CRC_PRESETS in its normal or reflected form.
bool CrcInitPreset(TCrcContext& context, int row, bool reflected);

// CrcInit that always builds the tables, also where the hardware routine would be chosen.
bool CrcInitTables(TCrcContext& context, uint32_t width, uint32_t polynomial, bool reflected);

// The context updates with the CRC32 instruction.
bool CrcUsesHardware(const TCrcContext& context);

// Register and value of a normal-form CRC.
constexpr uint32_t CrcByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint32_t CrcNormalRegister(uint32_t width, uint32_t value) {
  return CrcByteSwap(value << (32 - width));
}
constexpr uint32_t CrcNormalValue(uint32_t width, uint32_t reg) {
  return CrcByteSwap(reg) >> (32 - width);
}

}  // namespace zel
