#pragma once
// One navigation command of a movie object: a command word (operand count, group, sub-group,
// immediate flags and the branch, compare or set option) with up to two operand words. The
// player never runs movie objects; it reads, copies, writes and prints them, and can evaluate
// the compare and set operations. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/operand.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TMovieObject;

// Command codes: group shl 8 or sub-group shl 4 or the option that picks the operation.
constexpr uint16_t kCommandCodeInvalid = 0xFEEF;
constexpr uint16_t kCommandCodeSetStream = 529;
constexpr uint16_t kCommandCodeSetButtonPage = 531;
constexpr uint16_t kCommandCodeSetSecondaryStream = 534;

class TNavigationCommand : public TCollectionItem {
  ZEL_PERSISTENT(TNavigationCommand, TCollectionItem)
  static void Publish(TPublisher<TNavigationCommand>& p) {
    using C = TNavigationCommand;
    p.Prop("BranchOption", &C::FBranchOption)
        .Prop("CommandGroup", &C::FCommandGroup)
        .Prop("CommandSubGroup", &C::FCommandSubGroup)
        .Prop("CompareOption", &C::FCompareOption)
        .Prop("DstOperand", &C::FDstOperand)
        .Prop("IFlagForOperand1", &C::FIFlagForOperand1)
        .Prop("IFlagForOperand2", &C::FIFlagForOperand2)
        .Prop("Operandcount", &C::FOperandcount)
        .Prop("SetOption", &C::FSetOption)
        .Prop("SrcOperand", &C::FSrcOperand);
  }

  // The fields of a command word, each masked to its width.
  void SetFromLongWord(uint32_t word);
  uint32_t ToLongWord() const;

  // Operands as a movie-object file holds them: by command code and immediate flags. The
  // source is made only for an operand count of 2 or more, the destination for 1 or more.
  void SetOperandsFromWords(uint32_t dst, uint32_t src);
  // The operand words written to a file: zero for an absent operand.
  uint32_t DstWord() const { return FDstOperand ? FDstOperand->ToLongWord() : 0; }
  uint32_t SrcWord() const { return FSrcOperand ? FSrcOperand->ToLongWord() : 0; }

  // The operation the command performs, or kCommandCodeInvalid.
  uint16_t CommandCode() const;
  bool isBranchToMovieObjectCommand() const;
  bool isPlayPlayListCommand() const;
  bool isSetStreamCommand() const { return FCommandGroup == 2 && FCommandSubGroup == 1 && FSetOption == 1; }
  // Unsigned comparison by command code; false for any other code.
  bool opCompare(uint32_t op1, uint32_t op2) const;
  // The set operation by command code on the two values, wrapping at 32 bits.
  void opSet(uint32_t& op1, uint32_t& op2) const;
  // The command as one line of text: words, group, operation, operands.
  std::string Output() const;

  bool isNext() const;
  TNavigationCommand* Next() const;
  // The movie object that holds the command, or nullptr outside one.
  TMovieObject* MovieObject() const;

  uint8_t FBranchOption = 0;
  uint8_t FCommandGroup = 0;
  uint8_t FCommandSubGroup = 0;
  uint8_t FCompareOption = 0;
  std::unique_ptr<TOperand> FDstOperand;  // owned; absent for an operand count of 0
  uint8_t FIFlagForOperand1 = 0;          // 1: the destination is an immediate value
  uint8_t FIFlagForOperand2 = 0;          // 1: the source is an immediate value
  uint8_t FOperandcount = 0;
  uint8_t FSetOption = 0;
  std::unique_ptr<TOperand> FSrcOperand;  // owned; absent for an operand count below 2

 protected:
  void AssignTo(TPersistent& dest) const override;
};

class THDNavigationCommandCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDNavigationCommandCollection, TOwnedCollection)
  static void Publish(TPublisher<THDNavigationCommandCollection>& p) { p.Items<TNavigationCommand>(); }

  explicit THDNavigationCommandCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TNavigationCommand::StaticClassInfo()) {}

  TNavigationCommand* Items(int index) const { return static_cast<TNavigationCommand*>(GetItem(index)); }
  TNavigationCommand* AddItem() { return static_cast<TNavigationCommand*>(Add()); }

  // The values as given; the destination kept only for a count of 1 or more, the source for
  // 2 or more.
  TNavigationCommand* AddCommand(uint8_t vOperandCount, uint8_t vCommandGroup, uint8_t vCommandSubGroup,
                                 uint8_t vIFlagOperand1, uint8_t vIFlagOperand2, uint8_t vBranchOption,
                                 uint8_t vCompareOption, uint8_t vSetOption,
                                 std::unique_ptr<TOperand> vDstOperand,
                                 std::unique_ptr<TOperand> vSrcOperand);
  // As above with the sub-group and the three options masked to 4 bits.
  TNavigationCommand* AddCommandMasked(uint8_t vOperandCount, uint8_t vCommandGroup, uint8_t vCommandSubGroup,
                                       uint8_t vIFlagOperand1, uint8_t vIFlagOperand2, uint8_t vBranchOption,
                                       uint8_t vCompareOption, uint8_t vSetOption,
                                       std::unique_ptr<TOperand> vDstOperand,
                                       std::unique_ptr<TOperand> vSrcOperand);
  // From the three words of a file.
  TNavigationCommand* AddCommand(uint32_t vOperation, uint32_t vDst, uint32_t vSrc);
  // From a command code and operand objects (either may be null).
  TNavigationCommand* AddCommand(uint16_t code, std::unique_ptr<TOperand> dst, std::unique_ptr<TOperand> src);
};

}  // namespace zel
