/*
 * Turns the 32-bit operand words of navigation commands into fields and back. For each layout the
 * word constructor and ToLongWord must agree on the bit positions, because CloneFromWord copies by
 * packing and unpacking again: whatever the word does not carry is lost unless it is copied by
 * hand. Constructors that take separate values store the numbers as given, so any masking of them
 * happens only when the word is built.
 */
#include "bluray/operand.h"

namespace zel {

namespace {
uint8_t Bit(uint32_t word, int bit) {
  return static_cast<uint8_t>(word >> bit & 1);
}
}  // namespace

std::unique_ptr<TOperand> TOperandImmediateValue::CloneFromWord() const {
  return std::make_unique<TOperandImmediateValue>(ToLongWord());
}

// The three fields together cover all 32 bits. 0x80005004 gives RegFlag 1, ukbs 5 and
// RegisterNumber 4.
TOperandNavigationRegisterNumber::TOperandNavigationRegisterNumber(uint32_t word)
    : TOperand(otNavigationRegister),
      RegFlag(Bit(word, 31)),
      RegisterNumber(static_cast<uint16_t>(word & 0xFFF)),
      ukbs(word >> 12 & 0x7FFFF) {}

TOperandNavigationRegisterNumber::TOperandNavigationRegisterNumber(uint8_t vRF, uint16_t vRN)
    : TOperand(otNavigationRegister), RegFlag(vRF), RegisterNumber(vRN) {}

// A register number above 4095 loses its high bits here instead of spilling into bit 12 and up.
// RegFlag 1 with register 4 gives 0x80000004.
uint32_t TOperandNavigationRegisterNumber::ToLongWord() const {
  return uint32_t{RegFlag & 1u} << 31 | (RegisterNumber & 0xFFFu);
}

std::unique_ptr<TOperand> TOperandNavigationRegisterNumber::CloneFromWord() const {
  // The word drops ukbs; a copy keeps it as the original holds it.
  auto copy = std::make_unique<TOperandNavigationRegisterNumber>(ToLongWord());
  copy->ukbs = ukbs;
  return copy;
}

// Bits 30-24 and 13-8 are not stored, so they come back as zeros when the word is rebuilt.
// 0x8002C003 reads as audio stream 2 to be set, and PG stream 3 to be set and displayed.
TOperandSetAudioPgStream::TOperandSetAudioPgStream(uint32_t word)
    : TOperand(otSetAudioPgStream),
      AudioStreamNumber(static_cast<uint8_t>(word >> 16)),
      isDisplayPGStream(Bit(word, 14)),
      PGStreamNumber(static_cast<uint8_t>(word)),
      isSetAudioStream(Bit(word, 31)),
      isSetPGStream(Bit(word, 15)) {}

TOperandSetAudioPgStream::TOperandSetAudioPgStream(uint8_t visSetAudio, uint8_t vAudioStreamNumber,
                                                   uint8_t visSetPG, uint8_t visDisplayPG,
                                                   uint8_t vPGStreamNumber)
    : TOperand(otSetAudioPgStream),
      AudioStreamNumber(vAudioStreamNumber),
      isDisplayPGStream(visDisplayPG),
      PGStreamNumber(vPGStreamNumber),
      isSetAudioStream(visSetAudio),
      isSetPGStream(visSetPG) {}

// Only the lowest bit of each flag counts, so a flag holding 2 is written as 0. The stream numbers
// fill whole bytes and need no mask.
uint32_t TOperandSetAudioPgStream::ToLongWord() const {
  return uint32_t{isSetAudioStream & 1u} << 31 | uint32_t{AudioStreamNumber} << 16 |
         uint32_t{isSetPGStream & 1u} << 15 | uint32_t{isDisplayPGStream & 1u} << 14 | PGStreamNumber;
}

std::unique_ptr<TOperand> TOperandSetAudioPgStream::CloneFromWord() const {
  return std::make_unique<TOperandSetAudioPgStream>(ToLongWord());
}

// The IG choice sits in the upper half and the angle in the lower: 0x80018002 sets IG stream 1 and
// angle 2.
TOperandSetAngleIgtStream::TOperandSetAngleIgtStream(uint32_t word)
    : TOperand(otSetAngleIgStream),
      AngleStreamNumber(static_cast<uint8_t>(word)),
      IGStreamNumber(static_cast<uint8_t>(word >> 16)),
      isSetAngle(Bit(word, 15)),
      isSetIGStream(Bit(word, 31)) {}

TOperandSetAngleIgtStream::TOperandSetAngleIgtStream(uint8_t vSetIG, uint8_t vIGStreamNumber,
                                                     uint8_t vSetAngle, uint8_t vAngleStreamNumber)
    : TOperand(otSetAngleIgStream),
      AngleStreamNumber(vAngleStreamNumber),
      IGStreamNumber(vIGStreamNumber),
      isSetAngle(vSetAngle),
      isSetIGStream(vSetIG) {}

uint32_t TOperandSetAngleIgtStream::ToLongWord() const {
  return uint32_t{isSetIGStream & 1u} << 31 | uint32_t{IGStreamNumber} << 16 |
         uint32_t{isSetAngle & 1u} << 15 | AngleStreamNumber;
}

std::unique_ptr<TOperand> TOperandSetAngleIgtStream::CloneFromWord() const {
  return std::make_unique<TOperandSetAngleIgtStream>(ToLongWord());
}

// Bits 30-11 are ignored: 0x80000805 gives flag 1 and id 5.
TOperandSetButtonPageBase::TOperandSetButtonPageBase(uint32_t word)
    : TOperand(otSetButtonPageBase), FIsSet(Bit(word, 31)), FId(static_cast<uint16_t>(word & 0x7FF)) {}

TOperandSetButtonPageBase::TOperandSetButtonPageBase(uint8_t iIsSet, uint16_t iId)
    : TOperand(otSetButtonPageBase), FIsSet(iIsSet != 0 ? 1 : 0), FId(iId) {}

// Buttons and pages share one layout and one operand type value, so only this override keeps a
// copied button from becoming a page.
std::unique_ptr<TOperand> TOperandSetButton::CloneFromWord() const {
  return std::make_unique<TOperandSetButton>(ToLongWord());
}

std::unique_ptr<TOperand> TOperandSetPage::CloneFromWord() const {
  return std::make_unique<TOperandSetPage>(ToLongWord());
}

// Two arguments select the constructor that takes fields; a single number would be unpacked as a
// whole word.
std::unique_ptr<TOperand> NewRegisterOperand(uint16_t vRN) {
  return std::make_unique<TOperandNavigationRegisterNumber>(uint8_t{0}, vRN);
}
std::unique_ptr<TOperand> NewImmediateOperand(uint32_t value) {
  return std::make_unique<TOperandImmediateValue>(value);
}
std::unique_ptr<TOperand> NewSetButtonOperand(uint8_t iIsSet, uint16_t iId) {
  return std::make_unique<TOperandSetButton>(iIsSet, iId);
}
std::unique_ptr<TOperand> NewSetPageOperand(uint8_t iIsSet, uint16_t iId) {
  return std::make_unique<TOperandSetPage>(iIsSet, iId);
}

}  // namespace zel
