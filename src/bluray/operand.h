#pragma once
// The operands of a navigation command: one 32-bit word each in a movie-object file, read as
// an immediate value, a register, or one of the packed stream, angle, button and page choices
// of the set commands. Each class knows how to unpack its word and build it again. Operands
// belong to their command; one thread at a time.

#include <cstdint>
#include <memory>

#include "foundation/rtl/persistent.h"

namespace zel {

enum TOperandType : uint8_t {
  otImmediateValue,
  otNavigationRegister,
  otSetAudioPgStream,
  otSetAngleIgStream,
  otSetButtonPageBase
};
ZEL_PUBLISHED_ENUM(TOperandType, otImmediateValue, otNavigationRegister, otSetAudioPgStream,
                   otSetAngleIgStream, otSetButtonPageBase)

class TOperand : public TPersistent {
  ZEL_PERSISTENT(TOperand, TPersistent)
  static void Publish(TPublisher<TOperand>& p) { p.Prop("OpType", &TOperand::GetOpType); }

  TOperandType GetOpType() const { return FOpType; }
  // The word this operand is written as.
  virtual uint32_t ToLongWord() const = 0;
  // A new operand of the same class made from this one's word.
  virtual std::unique_ptr<TOperand> CloneFromWord() const = 0;

 protected:
  explicit TOperand(TOperandType type) : FOpType(type) {}

 private:
  TOperandType FOpType;
};

class TOperandImmediateValue : public TOperand {
  ZEL_PERSISTENT(TOperandImmediateValue, TOperand)
  static void Publish(TPublisher<TOperandImmediateValue>& p) {
    p.Prop("ImmediateValue", &TOperandImmediateValue::ImmediateValue);
  }

  explicit TOperandImmediateValue(uint32_t word = 0) : TOperand(otImmediateValue), ImmediateValue(word) {}
  uint32_t ToLongWord() const override { return ImmediateValue; }
  std::unique_ptr<TOperand> CloneFromWord() const override;

  uint32_t ImmediateValue;
};

// Bit 31 chooses the register file (0 general-purpose, 1 player status), bits 11-0 the
// register; bits 30-12 are kept as read ("ukbs") for the text form and written as zeros.
class TOperandNavigationRegisterNumber : public TOperand {
  ZEL_PERSISTENT(TOperandNavigationRegisterNumber, TOperand)
  static void Publish(TPublisher<TOperandNavigationRegisterNumber>& p) {
    using C = TOperandNavigationRegisterNumber;
    p.Prop("RegFlag", &C::RegFlag).Prop("RegisterNumber", &C::RegisterNumber).Prop("ukbs", &C::ukbs);
  }

  // From a word read from a file.
  explicit TOperandNavigationRegisterNumber(uint32_t word = 0);
  // From values; ukbs 0.
  TOperandNavigationRegisterNumber(uint8_t vRF, uint16_t vRN);
  uint32_t ToLongWord() const override;
  std::unique_ptr<TOperand> CloneFromWord() const override;

  uint8_t RegFlag = 0;          // 0 general-purpose register, 1 player-status register
  uint16_t RegisterNumber = 0;  // 12 bits
  uint32_t ukbs = 0;            // bits 30-12 of the word read
};

class TOperandSetAudioPgStream : public TOperand {
  ZEL_PERSISTENT(TOperandSetAudioPgStream, TOperand)
  static void Publish(TPublisher<TOperandSetAudioPgStream>& p) {
    using C = TOperandSetAudioPgStream;
    p.Prop("AudioStreamNumber", &C::AudioStreamNumber)
        .Prop("isDisplayPGStream", &C::isDisplayPGStream)
        .Prop("PGStreamNumber", &C::PGStreamNumber)
        .Prop("isSetAudioStream", &C::isSetAudioStream)
        .Prop("isSetPGStream", &C::isSetPGStream);
  }

  explicit TOperandSetAudioPgStream(uint32_t word = 0);
  TOperandSetAudioPgStream(uint8_t visSetAudio, uint8_t vAudioStreamNumber, uint8_t visSetPG,
                           uint8_t visDisplayPG, uint8_t vPGStreamNumber);
  uint32_t ToLongWord() const override;
  std::unique_ptr<TOperand> CloneFromWord() const override;

  uint8_t AudioStreamNumber = 0;
  uint8_t isDisplayPGStream = 0;
  uint8_t PGStreamNumber = 0;
  uint8_t isSetAudioStream = 0;
  uint8_t isSetPGStream = 0;
};

class TOperandSetAngleIgtStream : public TOperand {
  ZEL_PERSISTENT(TOperandSetAngleIgtStream, TOperand)
  static void Publish(TPublisher<TOperandSetAngleIgtStream>& p) {
    using C = TOperandSetAngleIgtStream;
    p.Prop("AngleStreamNumber", &C::AngleStreamNumber)
        .Prop("IGStreamNumber", &C::IGStreamNumber)
        .Prop("isSetAngle", &C::isSetAngle)
        .Prop("isSetIGStream", &C::isSetIGStream);
  }

  explicit TOperandSetAngleIgtStream(uint32_t word = 0);
  TOperandSetAngleIgtStream(uint8_t vSetIG, uint8_t vIGStreamNumber, uint8_t vSetAngle,
                            uint8_t vAngleStreamNumber);
  uint32_t ToLongWord() const override;
  std::unique_ptr<TOperand> CloneFromWord() const override;

  uint8_t AngleStreamNumber = 0;
  uint8_t IGStreamNumber = 0;
  uint8_t isSetAngle = 0;
  uint8_t isSetIGStream = 0;
};

// Bit 31 says whether the button or page is set, bits 10-0 name it.
class TOperandSetButtonPageBase : public TOperand {
  ZEL_PERSISTENT(TOperandSetButtonPageBase, TOperand)

  uint32_t ToLongWord() const override { return uint32_t{FIsSet} << 31 | FId; }
  uint8_t IsSet() const { return FIsSet; }
  uint16_t Id() const { return FId; }

 protected:
  explicit TOperandSetButtonPageBase(uint32_t word);
  // Any non-zero iIsSet is stored as 1.
  TOperandSetButtonPageBase(uint8_t iIsSet, uint16_t iId);

  uint8_t FIsSet = 0;
  uint16_t FId = 0;
};

class TOperandSetButton : public TOperandSetButtonPageBase {
  ZEL_PERSISTENT(TOperandSetButton, TOperandSetButtonPageBase)
  static void Publish(TPublisher<TOperandSetButton>& p) {
    p.Prop("IsSetButton", &TOperandSetButton::IsSet).Prop("ButtonId", &TOperandSetButton::Id);
  }

  explicit TOperandSetButton(uint32_t word = 0) : TOperandSetButtonPageBase(word) {}
  TOperandSetButton(uint8_t iIsSet, uint16_t iId) : TOperandSetButtonPageBase(iIsSet, iId) {}
  std::unique_ptr<TOperand> CloneFromWord() const override;
};

class TOperandSetPage : public TOperandSetButtonPageBase {
  ZEL_PERSISTENT(TOperandSetPage, TOperandSetButtonPageBase)
  static void Publish(TPublisher<TOperandSetPage>& p) {
    p.Prop("IsSetPage", &TOperandSetPage::IsSet).Prop("PageId", &TOperandSetPage::Id);
  }

  explicit TOperandSetPage(uint32_t word = 0) : TOperandSetButtonPageBase(word) {}
  TOperandSetPage(uint8_t iIsSet, uint16_t iId) : TOperandSetButtonPageBase(iIsSet, iId) {}
  std::unique_ptr<TOperand> CloneFromWord() const override;
};

// A general-purpose register operand.
std::unique_ptr<TOperand> NewRegisterOperand(uint16_t vRN);
std::unique_ptr<TOperand> NewImmediateOperand(uint32_t value);
std::unique_ptr<TOperand> NewSetButtonOperand(uint8_t iIsSet, uint16_t iId);
std::unique_ptr<TOperand> NewSetPageOperand(uint8_t iIsSet, uint16_t iId);

}  // namespace zel
