/*
 * Turns navigation commands between their three 32-bit file words, separate fields with typed
 * operand objects, and a readable line of text. The operation word must be unpacked first, since
 * its group, sub-group, option and immediate flags decide which operand classes the other two
 * words become. CommandCode folds those fields into one number, which operand creation, opCompare
 * and opSet switch on. The collection's AddCommand forms build commands from single fields, from
 * raw words or from such a code.
 */
#include "bluray/navigation_command.h"

#include <fmt/format.h>

#include <array>

#include "bluray/movie_object_bdmv.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

// The operation names of the text form, by sub-group and option.
constexpr std::array<const char*, 3> kBranchGoto = {"Nop ", "Goto ", "Break "};
// The option is the index in these tables, so their order is fixed by the file format. Their sizes
// agree with the highest options that CommandCode accepts.
constexpr std::array<const char*, 5> kBranchJump = {"Jump object ", "Jump title ", "Call object ",
                                                    "Call title ", "Resume "};
constexpr std::array<const char*, 6> kBranchPlay = {"play playlist ",     "play playitem ", "play mark ",
                                                    "termnate playlist ", "link playitem ", "link mark "};
// Option 0 has no name here or in the two set tables; the null entry makes Pick return its error
// text.
constexpr std::array<const char*, 8> kCompare = {nullptr,
                                                 "BC Bitwise Compare ",
                                                 "EQ Equal ",
                                                 "NE Not Equal ",
                                                 "GE Greater than or equal to ",
                                                 "GT Greater than ",
                                                 "LE Less than or equal to ",
                                                 "LT Less than "};
constexpr std::array<const char*, 16> kSet = {
    nullptr, "Move ", "Swap ", "Add ", "Sub ",     "Mul ",       "Div ",        "Mod ",
    "Rnd ",  "And ",  "Or ",   "Xor ", "Bit Set ", "Bit Clear ", "Shift Left ", "Shift Right "};
constexpr std::array<const char*, 12> kSetSystem = {nullptr,
                                                    "SetStream ",
                                                    "SetNVTimer ",
                                                    "SetButton Page ",
                                                    "EnableButton ",
                                                    "DisableButton ",
                                                    "SetSecondaryStream ",
                                                    "PopUpMenu Off ",
                                                    "Still On ",
                                                    "Still Off ",
                                                    "reserved for BD system use (Note) ",
                                                    "reserved for BD system use (Note) "};

// Never fails on an unknown option: one past the table or at a null entry becomes text such as
// "Error SetOption (0)", so damaged commands can still be listed.
template <size_t N>
std::string Pick(const std::array<const char*, N>& names, unsigned option, const char* errorName) {
  if (option < N && names[option]) return names[option];
  return fmt::format("Error {} ({:X})", errorName, option);
}

// The immediate flag alone decides how the word is understood: as a literal value when set,
// otherwise as a register number.
std::unique_ptr<TOperand> PlainOperand(uint8_t immediate, uint32_t word) {
  if (immediate) return std::make_unique<TOperandImmediateValue>(word);
  return std::make_unique<TOperandNavigationRegisterNumber>(word);
}

// Gives text such as "GPR[5]" or "PSR[5]"; the ukbs part is added only when it is not zero, so
// that such bits show up in a listing.
std::string RegisterText(const TOperandNavigationRegisterNumber& r) {
  std::string s = fmt::format("{}[{}]", r.RegFlag ? "PSR" : "GPR", r.RegisterNumber);
  if (r.ukbs != 0) s += fmt::format(" (ukbs {:02X})", r.ukbs);
  return s;
}

}  // namespace

// Bits 21-20, 15-12 and 7-4 are not kept. The word 0x21810000 gives operand count 1, group 0,
// sub-group 1, first flag 1 and branch option 1, with the rest 0. The operands are left untouched,
// so SetOperandsFromWords has to follow.
void TNavigationCommand::SetFromLongWord(uint32_t word) {
  FOperandcount = static_cast<uint8_t>(word >> 29 & 7);
  FCommandGroup = static_cast<uint8_t>(word >> 27 & 3);
  FCommandSubGroup = static_cast<uint8_t>(word >> 24 & 7);
  FIFlagForOperand1 = static_cast<uint8_t>(word >> 23 & 1);
  FIFlagForOperand2 = static_cast<uint8_t>(word >> 22 & 1);
  FBranchOption = static_cast<uint8_t>(word >> 16 & 15);
  FCompareOption = static_cast<uint8_t>(word >> 8 & 15);
  FSetOption = static_cast<uint8_t>(word & 15);
}

// The inverse of SetFromLongWord. Fields are public bytes and may hold more than their bits allow,
// so each is masked to keep it out of its neighbours; a branch option of 0x1F is written as 15.
// Bits that belong to no field come out as zero.
uint32_t TNavigationCommand::ToLongWord() const {
  return uint32_t{FOperandcount & 7u} << 29 | uint32_t{FCommandGroup & 3u} << 27 |
         uint32_t{FCommandSubGroup & 7u} << 24 | uint32_t{FIFlagForOperand1 & 1u} << 23 |
         uint32_t{FIFlagForOperand2 & 1u} << 22 | uint32_t{FBranchOption & 15u} << 16 |
         uint32_t{FCompareOption & 15u} << 8 | (FSetOption & 15u);
}

// Needs the fields from SetFromLongWord, as operand count, command code and immediate flags choose
// the classes.
void TNavigationCommand::SetOperandsFromWords(uint32_t dst, uint32_t src) {
  // Old operands are dropped first, so a command reused with a lower count does not keep one from
  // before.
  FDstOperand.reset();
  FSrcOperand.reset();
  if (FOperandcount == 0) return;
  switch (CommandCode()) {
    case kCommandCodeSetStream:
    // Both stream commands share one layout: the first word selects audio and PG streams, the
    // second IG stream and angle. The immediate flags play no part here, unlike in the default
    // case.
    case kCommandCodeSetSecondaryStream:
      FDstOperand = std::make_unique<TOperandSetAudioPgStream>(dst);
      if (FOperandcount >= 2) FSrcOperand = std::make_unique<TOperandSetAngleIgtStream>(src);
      break;
    case kCommandCodeSetButtonPage:
      FDstOperand = std::make_unique<TOperandSetButton>(dst);
      if (FOperandcount >= 2) FSrcOperand = std::make_unique<TOperandSetPage>(src);
      break;
    // An invalid command code lands here too, so its words are still kept as plain operands.
    default:
      FDstOperand = PlainOperand(FIFlagForOperand1, dst);
      if (FOperandcount >= 2) FSrcOperand = PlainOperand(FIFlagForOperand2, src);
      break;
  }
}

// Packs group, sub-group and option as hex digits: group 2, sub-group 1, option 3 gives 0x213, or
// 531. The group picks which of the three option fields counts; the other two are ignored.
// Combinations outside the known ranges give kCommandCodeInvalid.
uint16_t TNavigationCommand::CommandCode() const {
  const unsigned g = FCommandGroup, s = FCommandSubGroup;
  unsigned option = 0, highest = 0, lowest = 0;
  if (g == 0 && s <= 2) {
    option = FBranchOption;
    highest = s == 0 ? 2 : s == 1 ? 4 : 5;
  } else if (g == 1 && s == 0) {
    option = FCompareOption;
    highest = 7;
  } else if (g == 2 && s <= 1) {
    option = FSetOption;
    // Option 0 is no set operation, whereas branch and compare accept it.
    lowest = 1;
    highest = s == 0 ? 15 : 11;
  } else {
    return kCommandCodeInvalid;
  }
  if (option < lowest || option > highest) return kCommandCodeInvalid;
  return static_cast<uint16_t>(g << 8 | s << 4 | option);
}

// Matches the operation word 0x21810000 field by field, code 17, which Output names "Jump title".
// The option fields of the other groups must be zero as well, so this is stricter than comparing
// CommandCode.
bool TNavigationCommand::isBranchToMovieObjectCommand() const {
  return FOperandcount == 1 && FCommandGroup == 0 && FCommandSubGroup == 1 && FIFlagForOperand1 == 1 &&
         FIFlagForOperand2 == 0 && FBranchOption == 1 && FCompareOption == 0 && FSetOption == 0;
}

// Matches the operation word 0x22800000, code 32: the playlist is given as an immediate value, so
// a playlist number taken from a register does not match.
bool TNavigationCommand::isPlayPlayListCommand() const {
  return FOperandcount == 1 && FCommandGroup == 0 && FCommandSubGroup == 2 && FIFlagForOperand1 == 1 &&
         FIFlagForOperand2 == 0 && FBranchOption == 0 && FCompareOption == 0 && FSetOption == 0;
}

// The codes are 0x101 to 0x107, in the order of kCompare. Values compare as unsigned, so
// 0xFFFFFFFF is greater than 1. Any other command, code 256 included, gives false.
bool TNavigationCommand::opCompare(uint32_t op1, uint32_t op2) const {
  switch (CommandCode()) {
    // True when the operands share at least one set bit: 6 and 3 share bit 1, while 4 and 3 share
    // none.
    case 257:
      return (op1 & op2) != 0;
    case 258:
      return op1 == op2;
    case 259:
      return op1 != op2;
    case 260:
      return op1 >= op2;
    case 261:
      return op1 > op2;
    case 262:
      return op1 <= op2;
    case 263:
      return op1 < op2;
    default:
      return false;
  }
}

// The codes are 0x201 to 0x20F, in the order of kSet. Arithmetic is unsigned and wraps modulo
// 2^32, so 0 - 1 gives 0xFFFFFFFF. Commands other than these leave both operands as they were.
void TNavigationCommand::opSet(uint32_t& op1, uint32_t& op2) const {
  switch (CommandCode()) {
    case 513:
      op1 = op2;
      break;
    // The one operation that also changes op2, which is why both are taken by reference.
    case 514:
      std::swap(op1, op2);
      break;
    case 515:
      op1 += op2;
      break;
    case 516:
      op1 -= op2;
      break;
    case 517:
      op1 *= op2;
      break;
    // Nothing runs movie objects; division by zero leaves op1 as it was.
    case 518:
      if (op2 != 0) op1 /= op2;
      break;
    case 519:
      if (op2 != 0) op1 %= op2;
      break;
    case 520:
      op1 = 4;
      break;  // Rnd: the constant, not a random number
    case 521:
      op1 &= op2;
      break;
    case 522:
      op1 |= op2;
      break;
    case 523:
      op1 ^= op2;
      break;
    // Here and in the three cases below, the bit number or shift is cut to 0-31, since C++ leaves
    // a shift by 32 or more undefined; 33 acts as 1.
    case 524:
      op1 |= uint32_t{1} << (op2 & 31);
      break;
    case 525:
      op1 &= ~(uint32_t{1} << (op2 & 31));
      break;
    case 526:
      op1 <<= op2 & 31;
      break;
    case 527:
      op1 >>= op2 & 31;
      break;
    default:
      break;
  }
}

// A "Jump title" with immediate operand 3 reads "[21810000, 00000003, ________] BRANCH Jump title
// : Dst 3". Underscores stand for operands that the count leaves out.
std::string TNavigationCommand::Output() const {
  std::string s = fmt::format("[{:08X}", ToLongWord());
  if (FOperandcount == 0) {
    s += ", ________, ________";
  } else {
    s += fmt::format(", {:08X}", DstWord());
    s += FOperandcount >= 2 ? fmt::format(", {:08X}", SrcWord()) : std::string(", ________");
  }
  s += "] ";

  switch (FCommandGroup) {
    case 0:
      s += "BRANCH ";
      if (FCommandSubGroup == 0)
        s += Pick(kBranchGoto, FBranchOption, "BranchOption");
      else if (FCommandSubGroup == 1)
        s += Pick(kBranchJump, FBranchOption, "BranchOption");
      else if (FCommandSubGroup == 2)
        s += Pick(kBranchPlay, FBranchOption, "BranchOption");
      else
        s += fmt::format("Error CommandSubGroup ({:X})", FCommandSubGroup);
      break;
    case 1:
      s += "COMPARE ";
      s += Pick(kCompare, FCompareOption, "CompareOption");
      break;
    case 2:
      s += "SET ";
      if (FCommandSubGroup == 0)
        s += Pick(kSet, FSetOption, "SetOption");
      else if (FCommandSubGroup == 1)
        s += Pick(kSetSystem, FSetOption, "SetOption");
      else
        s += fmt::format("Error CommandSubGroup ({:X})", FCommandSubGroup);
      break;
    default:
      s += fmt::format("Error CommandGroup ({:X})", FCommandGroup);
      break;
  }

  // The pointer is tested besides the count, because fields can be set without operands; the text
  // then just lacks this part.
  if (FOperandcount >= 1 && FDstOperand) {
    // The class of the stored operand decides the wording, not the immediate flag, so both agree
    // only if whoever built the command kept them in step.
    if (auto* v = dynamic_cast<const TOperandImmediateValue*>(FDstOperand.get())) {
      s += fmt::format(": Dst {}", v->ImmediateValue);
    } else if (auto* r = dynamic_cast<const TOperandNavigationRegisterNumber*>(FDstOperand.get())) {
      s += ": Dst " + RegisterText(*r);
    } else if (auto* a = dynamic_cast<const TOperandSetAudioPgStream*>(FDstOperand.get())) {
      // The two selections are independent: the text may name an audio stream, a subtitle stream,
      // both or neither.
      if (a->isSetAudioStream == 1) s += fmt::format(": Set audio stream {}", a->AudioStreamNumber);
      if (a->isSetPGStream == 1)
        s += fmt::format(": Set subtitles stream {}{}", a->PGStreamNumber,
                         a->isDisplayPGStream ? " enabled " : " disabled ");
    } else if (auto* b = dynamic_cast<const TOperandSetButtonPageBase*>(FDstOperand.get())) {
      s += fmt::format("{}{:02X}", b->IsSet() ? ": Set button " : ": DO NOT Set button ", b->Id());
    } else {
      // Reached only by an operand class not handled above; a new class needs its own branch here
      // and, if usable as source, below.
      Raise<EZelException>("Wrong operand kind");
    }
  }
  if (FOperandcount >= 2 && FSrcOperand) {
    if (auto* v = dynamic_cast<const TOperandImmediateValue*>(FSrcOperand.get())) {
      s += fmt::format(", Src {}", v->ImmediateValue);
    } else if (auto* r = dynamic_cast<const TOperandNavigationRegisterNumber*>(FSrcOperand.get())) {
      s += ", Src " + RegisterText(*r);
    } else if (auto* a = dynamic_cast<const TOperandSetAngleIgtStream*>(FSrcOperand.get())) {
      if (a->isSetIGStream == 1) s += fmt::format(": Set IG stream {}", a->IGStreamNumber);
      if (a->isSetAngle == 1) s += fmt::format(": Set angle stream {}", a->AngleStreamNumber);
    } else if (auto* b = dynamic_cast<const TOperandSetButtonPageBase*>(FSrcOperand.get())) {
      s += fmt::format("{}{:X}", b->IsSet() ? ": Set page " : ": DO NOT Set page ", b->Id());
    } else {
      Raise<EZelException>("Wrong operand kind");
    }
  }
  return s;
}

// A command outside a collection has no successor; testing that first keeps Count from being
// called on a null pointer.
bool TNavigationCommand::isNext() const {
  return Collection() != nullptr && Index() + 1 < Collection()->Count();
}

TNavigationCommand* TNavigationCommand::Next() const {
  return isNext() ? static_cast<TNavigationCommand*>(Collection()->GetItem(Index() + 1)) : nullptr;
}

// The collection of a movie object is created with that object as its owner. A free command, or a
// collection owned by something else, gives null.
TMovieObject* TNavigationCommand::MovieObject() const {
  return Collection() ? dynamic_cast<TMovieObject*>(Collection()->GetOwner()) : nullptr;
}

// Copies into dest, the reverse direction of Assign; a dest of another class is left to the base
// class.
void TNavigationCommand::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TNavigationCommand*>(&dest);
  if (!d) return TCollectionItem::AssignTo(dest);
  d->FBranchOption = FBranchOption;
  d->FCommandGroup = FCommandGroup;
  d->FCommandSubGroup = FCommandSubGroup;
  d->FCompareOption = FCompareOption;
  d->FIFlagForOperand1 = FIFlagForOperand1;
  d->FIFlagForOperand2 = FIFlagForOperand2;
  d->FOperandcount = FOperandcount;
  d->FSetOption = FSetOption;
  // Operands are cloned because each command owns its own. A missing operand clears the one dest
  // had.
  d->FDstOperand = FDstOperand ? FDstOperand->CloneFromWord() : nullptr;
  d->FSrcOperand = FSrcOperand ? FSrcOperand->CloneFromWord() : nullptr;
}

// --- THDNavigationCommandCollection

TNavigationCommand* THDNavigationCommandCollection::AddCommand(
    uint8_t vOperandCount, uint8_t vCommandGroup, uint8_t vCommandSubGroup, uint8_t vIFlagOperand1,
    uint8_t vIFlagOperand2, uint8_t vBranchOption, uint8_t vCompareOption, uint8_t vSetOption,
    std::unique_ptr<TOperand> vDstOperand, std::unique_ptr<TOperand> vSrcOperand) {
  // Values are stored as given, and the flags are not derived from the operands, so the caller
  // must pass flag 1 for an immediate operand.
  TNavigationCommand* c = AddItem();
  c->FOperandcount = vOperandCount;
  c->FCommandGroup = vCommandGroup;
  c->FCommandSubGroup = vCommandSubGroup;
  c->FIFlagForOperand1 = vIFlagOperand1;
  c->FIFlagForOperand2 = vIFlagOperand2;
  c->FBranchOption = vBranchOption;
  c->FCompareOption = vCompareOption;
  c->FSetOption = vSetOption;
  // An operand beyond the count is not taken over and is destroyed with the parameter.
  if (vOperandCount >= 1) c->FDstOperand = std::move(vDstOperand);
  if (vOperandCount >= 2) c->FSrcOperand = std::move(vSrcOperand);
  return c;
}

TNavigationCommand* THDNavigationCommandCollection::AddCommandMasked(
    uint8_t vOperandCount, uint8_t vCommandGroup, uint8_t vCommandSubGroup, uint8_t vIFlagOperand1,
    uint8_t vIFlagOperand2, uint8_t vBranchOption, uint8_t vCompareOption, uint8_t vSetOption,
    std::unique_ptr<TOperand> vDstOperand, std::unique_ptr<TOperand> vSrcOperand) {
  // Sub-group and options are cut to their low 4 bits, so 0x13 becomes 3; count, group and flags
  // pass unchanged.
  return AddCommand(vOperandCount, vCommandGroup, vCommandSubGroup & 15, vIFlagOperand1, vIFlagOperand2,
                    vBranchOption & 15, vCompareOption & 15, vSetOption & 15, std::move(vDstOperand),
                    std::move(vSrcOperand));
}

TNavigationCommand* THDNavigationCommandCollection::AddCommand(uint32_t vOperation, uint32_t vDst,
                                                               uint32_t vSrc) {
  TNavigationCommand* c = AddItem();
  // Must come before the operands are made, as the tests below read the count, flags and command
  // fields it sets.
  c->SetFromLongWord(vOperation);
  if (c->FOperandcount >= 1)
    c->FDstOperand = c->isSetStreamCommand() ? std::make_unique<TOperandSetAudioPgStream>(vDst)
                                             : PlainOperand(c->FIFlagForOperand1, vDst);
  if (c->FOperandcount >= 2)
    c->FSrcOperand = c->isSetStreamCommand() ? std::make_unique<TOperandSetAngleIgtStream>(vSrc)
                                             : PlainOperand(c->FIFlagForOperand2, vSrc);
  return c;
}

TNavigationCommand* THDNavigationCommandCollection::AddCommand(uint16_t code, std::unique_ptr<TOperand> dst,
                                                               std::unique_ptr<TOperand> src) {
  TNavigationCommand* c = AddItem();
  // The count follows from the operands passed, so src is expected only together with dst; without
  // dst the count is 0.
  c->FOperandcount = static_cast<uint8_t>(dst ? (src ? 2 : 1) : 0);
  // Worked out before the operands are moved away below; a null operand gives flag 0.
  c->FIFlagForOperand1 = dynamic_cast<const TOperandImmediateValue*>(dst.get()) ? 1 : 0;
  c->FIFlagForOperand2 = dynamic_cast<const TOperandImmediateValue*>(src.get()) ? 1 : 0;
  // Undoes CommandCode: 0x203, or 515, splits into group 2, sub-group 0 and option 3, the "Add"
  // operation.
  c->FCommandGroup = static_cast<uint8_t>(code >> 8);
  c->FCommandSubGroup = static_cast<uint8_t>(code >> 4 & 15);
  const uint8_t option = static_cast<uint8_t>(code & 15);
  // The ranges choose the one option field that the group uses. For a code outside them the option
  // is stored nowhere, though group and sub-group are still set.
  if (code <= 2 || (code >= 16 && code <= 20) || (code >= 32 && code <= 37))
    c->FBranchOption = option;
  else if (code >= 256 && code <= 263)
    c->FCompareOption = option;
  else if ((code >= 513 && code <= 527) || (code >= 529 && code <= 537))
    c->FSetOption = option;
  c->FDstOperand = std::move(dst);
  c->FSrcOperand = std::move(src);
  return c;
}

}  // namespace zel
