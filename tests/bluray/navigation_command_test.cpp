/*
 * Checks how a navigation command is decoded from three 32-bit words, encoded back, copied,
 * applied to values and shown as text. The command word packs the operand count (bits 31-29),
 * group (28-27), subgroup (26-24), the immediate flags of destination and source (23 and 22), and
 * option fields for branch, compare and set that start at bits 16, 8 and 0. Tests feed words
 * through Command or build commands with the AddCommand overloads, then compare fields, words and
 * text. The commands belong to the list they were added to.
 */
#include <gtest/gtest.h>

#include <string>

#include "bluray/navigation_command.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

// One command made from the three words of a file, as the movie-object reader makes it.
TNavigationCommand* Command(THDNavigationCommandCollection& list, uint32_t word, uint32_t dst, uint32_t src) {
  TNavigationCommand* c = list.AddItem();
  // The command word goes first: its operand count, flags and option decide which operand objects
  // the next call makes from the two bare words.
  c->SetFromLongWord(word);
  c->SetOperandsFromWords(dst, src);
  return c;
}

TEST(NavigationCommand, OutputOfGotoWithRegisters) {
  THDNavigationCommandCollection list;
  // 0x40010000 holds count 2, group 0, subgroup 0 and branch option 1. Both immediate flags are
  // clear, so 2 and 0 are register numbers, and a zero source is still printed.
  const TNavigationCommand* c = Command(list, 0x40010000, 2, 0);
  EXPECT_EQ(c->CommandCode(), 1);
  EXPECT_EQ(c->Output(), "[40010000, 00000002, 00000000] BRANCH Goto : Dst GPR[2], Src GPR[0]");
}

TEST(NavigationCommand, JumpTitleIsABranchToAMovieObject) {
  THDNavigationCommandCollection list;
  // Byte 0x21 is count 1, group 0, subgroup 1; byte 0x81 is the destination's immediate flag plus
  // branch option 1. The playlist command below has subgroup 2 and option 0 instead.
  const TNavigationCommand* c = Command(list, 0x21810000, 5, 0);
  EXPECT_TRUE(c->isBranchToMovieObjectCommand());
  EXPECT_FALSE(c->isPlayPlayListCommand());
  EXPECT_EQ(c->FSrcOperand, nullptr);  // a count of 1 reads no source
  // An operand that was not read prints as underscores, which keeps it distinct from a word of
  // zero.
  EXPECT_EQ(c->Output(), "[21810000, 00000005, ________] BRANCH Jump title : Dst 5");
  const TNavigationCommand* play = Command(list, 0x22800000, 3, 0);
  EXPECT_TRUE(play->isPlayPlayListCommand());
  EXPECT_EQ(play->Output(), "[22800000, 00000003, ________] BRANCH play playlist : Dst 3");
}

TEST(NavigationCommand, SetStreamOperandsKeepEveryFlagBothWays) {
  THDNavigationCommandCollection list;
  // In the destination, bit 31 sets the audio stream, numbered 2 in the upper half; bits 15 and 14
  // (0xC000) set and display subtitle stream 3. In the source, bit 31 goes with IG stream 1 and
  // bit 15 with angle 2.
  const uint32_t dst = 0x8002C003, src = 0x80018002;
  const TNavigationCommand* c = Command(list, 0x51C00001, dst, src);
  ASSERT_TRUE(c->isSetStreamCommand());
  auto* audio = dynamic_cast<const TOperandSetAudioPgStream*>(c->FDstOperand.get());
  auto* angle = dynamic_cast<const TOperandSetAngleIgtStream*>(c->FSrcOperand.get());
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(angle, nullptr);
  EXPECT_EQ(audio->isSetAudioStream, 1);
  EXPECT_EQ(audio->AudioStreamNumber, 2);
  EXPECT_EQ(audio->isSetPGStream, 1);
  EXPECT_EQ(audio->isDisplayPGStream, 1);
  EXPECT_EQ(audio->PGStreamNumber, 3);
  EXPECT_EQ(angle->isSetIGStream, 1);
  EXPECT_EQ(angle->IGStreamNumber, 1);
  EXPECT_EQ(angle->isSetAngle, 1);  // bit 15 of the source word
  EXPECT_EQ(angle->AngleStreamNumber, 2);
  EXPECT_EQ(c->DstWord(), dst);
  EXPECT_EQ(c->SrcWord(), src);
  // With the set-angle flag alone, bit 15 is told apart from the IG flag in bit 31 and from both
  // stream numbers.
  EXPECT_EQ(TOperandSetAngleIgtStream(0, 0, 1, 0).ToLongWord(), 0x8000u);
  EXPECT_EQ(
      c->Output(),
      "[51C00001, 8002C003, 80018002] SET SetStream : Set audio stream 2: Set subtitles stream 3 enabled "
      ": Set IG stream 1: Set angle stream 2");
}

TEST(NavigationCommand, ButtonPageAndRegisterTexts) {
  THDNavigationCommandCollection list;
  // Bit 31 says whether a value is to be applied: it is set for the button and clear for the page,
  // hence the DO NOT text. The button number prints in hexadecimal.
  const TNavigationCommand* button = Command(list, 0x51C00003, 0x8000001A, 0x00000003);
  EXPECT_NE(dynamic_cast<const TOperandSetButton*>(button->FDstOperand.get()), nullptr);
  EXPECT_NE(dynamic_cast<const TOperandSetPage*>(button->FSrcOperand.get()), nullptr);
  EXPECT_EQ(button->Output(),
            "[51C00003, 8000001A, 00000003] SET SetButton Page : Set button 1A: DO NOT Set page 3");
  // A register word with bits 30-12 set shows them, and writes them back as zeros.
  const TNavigationCommand* compare = Command(list, 0x48400200, 0x80345004, 7);
  // 0x80345004 splits into bit 31 for a PSR, 0x345 in bits 30-12 and register 4 below. The
  // bracketed word is rebuilt from the operand, so it loses the 345 that the text reports.
  EXPECT_EQ(compare->Output(),
            "[48400200, 80000004, 00000007] COMPARE EQ Equal : Dst PSR[4] (ukbs 345), Src 7");
}

TEST(NavigationCommand, ErrorTextsForUnknownGroupsAndOptions) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  // An operand count of 0 in these words leaves both operands as underscores. The text stops at
  // the level that can't be resolved: 0x03000000 fails at the subgroup, 0x18000000 already at the
  // group.
  const Case cases[] = {
      {0x00070000, "[00070000, ________, ________] BRANCH Error BranchOption (7)"},
      {0x03000000, "[03000000, ________, ________] BRANCH Error CommandSubGroup (3)"},
      {0x08000000, "[08000000, ________, ________] COMPARE Error CompareOption (0)"},
      {0x10000000, "[10000000, ________, ________] SET Error SetOption (0)"},
      {0x1100000C, "[1100000C, ________, ________] SET Error SetOption (C)"},
      {0x1100000A, "[1100000A, ________, ________] SET reserved for BD system use (Note) "},
      {0x12000001, "[12000001, ________, ________] SET Error CommandSubGroup (2)"},
      {0x18000000, "[18000000, ________, ________] Error CommandGroup (3)"},
  };
  THDNavigationCommandCollection list;
  for (const Case& c : cases) {
    const TNavigationCommand* cmd = Command(list, c.word, 0, 0);
    EXPECT_EQ(cmd->Output(), c.text);
    EXPECT_EQ(cmd->ToLongWord(), c.word);  // an invalid command keeps its fields
  }
}

TEST(NavigationCommand, CommandCodes) {
  struct Case {
    uint32_t word;
    uint16_t code;
  };
  // The code is group * 256 + subgroup * 16 + option, and the group picks the option field:
  // 0x1100000B gives 512 + 16 + 11 = 539. Several rows pair the last accepted option with the
  // next, invalid one. Compare option 0 has a code, 256, though the text form calls it an error;
  // set option 0 has none.
  const Case cases[] = {
      {0x00000000, 0},
      {0x00020000, 2},
      {0x00030000, kCommandCodeInvalid},
      {0x01000000, 16},
      {0x01040000, 20},
      {0x01050000, kCommandCodeInvalid},
      {0x02000000, 32},
      {0x02050000, 37},
      {0x02060000, kCommandCodeInvalid},
      {0x08000000, 256},
      {0x08000700, 263},
      {0x09000100, kCommandCodeInvalid},
      {0x10000000, kCommandCodeInvalid},
      {0x10000001, 513},
      {0x1000000F, 527},
      {0x11000001, 529},
      {0x1100000B, 539},
      {0x1100000C, kCommandCodeInvalid},
      {0x18000000, kCommandCodeInvalid},
  };
  THDNavigationCommandCollection list;
  for (const Case& c : cases)
    EXPECT_EQ(Command(list, c.word, 0, 0)->CommandCode(), c.code) << std::hex << c.word;
}

TEST(NavigationCommand, CompareAndSetOperations) {
  THDNavigationCommandCollection list;
  // The operand words stay 0 because opCompare works on the two values passed to it.
  auto compare = [&](uint8_t option, uint32_t a, uint32_t b) {
    return Command(list, 0x48000000u | uint32_t{option} << 8, 0, 0)->opCompare(a, b);
  };
  // Option 1 tests for a common bit: 6 & 3 is 2, so it holds, while 4 & 3 is 0.
  EXPECT_TRUE(compare(1, 6, 3));
  EXPECT_FALSE(compare(1, 4, 3));
  EXPECT_TRUE(compare(2, 5, 5));
  EXPECT_TRUE(compare(3, 5, 6));
  EXPECT_TRUE(compare(4, 0xFFFFFFFF, 1));  // unsigned
  EXPECT_FALSE(compare(5, 1, 1));
  EXPECT_TRUE(compare(6, 1, 1));
  EXPECT_TRUE(compare(7, 1, 0xFFFFFFFF));
  EXPECT_FALSE(compare(0, 1, 1));

  struct Case {
    uint8_t option;
    // Both results are checked because option 2 swaps the values; in the other rows b must come
    // out unchanged.
    uint32_t a, b, wantA, wantB;
  };
  // Results wrap at 32 bits: 0xFFFFFFFF + 2 gives 1. Bit numbers and shift counts are taken modulo
  // 32: option 12 with 33 sets bit 1, turning 1 into 3, and option 14 with 36 shifts by 4, giving
  // 16. C++ leaves a shift by 32 or more undefined, so the reduction must come before the shift.
  const Case cases[] = {
      {1, 7, 2, 2, 2},
      {2, 7, 2, 2, 7},
      {3, 0xFFFFFFFF, 2, 1, 2},
      {4, 1, 2, 0xFFFFFFFF, 2},
      {5, 0x10000, 0x10000, 0, 0x10000},
      {6, 7, 2, 3, 2},
      {7, 7, 2, 1, 2},
      {8, 99, 2, 4, 2},
      {9, 6, 3, 2, 3},
      {10, 6, 3, 7, 3},
      {11, 6, 3, 5, 3},
      {12, 1, 33, 3, 33},
      {13, 7, 1, 5, 1},
      {14, 1, 36, 16, 36},
      {15, 0x80000000, 31, 1, 31},
      {6, 7, 0, 7, 0},  // division by zero leaves the value
  };
  for (const Case& c : cases) {
    // opSet changes its arguments in place, so it works on copies of the constant row.
    uint32_t a = c.a, b = c.b;
    Command(list, 0x50000000u | c.option, 0, 0)->opSet(a, b);
    EXPECT_EQ(a, c.wantA) << int(c.option);
    EXPECT_EQ(b, c.wantB) << int(c.option);
  }
}

TEST(NavigationCommand, AddCommandFromCodePlacesTheOption) {
  THDNavigationCommandCollection list;
  // 17 is 16 + 1: group 0, subgroup 1, option 1, so the option lands in the branch field. The
  // count comes from the one operand that isn't null, the immediate flag from that operand's kind.
  const TNavigationCommand* jump = list.AddCommand(uint16_t{17}, NewImmediateOperand(3), nullptr);
  EXPECT_TRUE(jump->isBranchToMovieObjectCommand());
  EXPECT_EQ(jump->ToLongWord(), 0x21810000u);
  const TNavigationCommand* cmp =
      list.AddCommand(uint16_t{262}, NewRegisterOperand(4), NewImmediateOperand(9));
  EXPECT_EQ(cmp->ToLongWord(), 0x48400600u);
  const TNavigationCommand* set =
      list.AddCommand(uint16_t{531}, NewSetButtonOperand(7, 2), NewSetPageOperand(0, 1));
  // Button and page operands leave both immediate flags clear, so the second byte is 0.
  EXPECT_EQ(set->ToLongWord(), 0x51000003u);
  EXPECT_EQ(set->DstWord(), 0x80000002u);  // any non-zero flag is stored as 1
  EXPECT_EQ(set->SrcWord(), 0x00000001u);
  const TNavigationCommand* nop = list.AddCommand(uint16_t{0}, nullptr, nullptr);
  EXPECT_EQ(nop->FOperandcount, 0);
  const TNavigationCommand* odd = list.AddCommand(uint16_t{528}, nullptr, nullptr);
  EXPECT_EQ(odd->FSetOption, 0);  // outside every range: no option
  EXPECT_EQ(odd->FCommandSubGroup, 1);
}

TEST(NavigationCommand, AddCommandKeepsOperandsByCount) {
  THDNavigationCommandCollection list;
  const TNavigationCommand* c =
      list.AddCommand(1, 0, 1, 1, 0, 1, 0, 0, NewImmediateOperand(4), NewImmediateOperand(9));
  EXPECT_NE(c->FDstOperand, nullptr);
  EXPECT_EQ(c->FSrcOperand, nullptr);
  const TNavigationCommand* masked =
      list.AddCommandMasked(2, 2, 0x11, 0, 0, 0x12, 0x13, 0x14, NewRegisterOperand(1), NewRegisterOperand(2));
  // Each oversized argument is cut down to its field: 0x14 becomes 4, so a set option keeps no
  // more than its low four bits.
  EXPECT_EQ(masked->FCommandSubGroup, 1);
  EXPECT_EQ(masked->FBranchOption, 2);
  EXPECT_EQ(masked->FCompareOption, 3);
  EXPECT_EQ(masked->FSetOption, 4);
  // From words: a set-stream command gets stream operands, others plain ones by their flags.
  const TNavigationCommand* stream = list.AddCommand(0x51C00001u, 0x80010000u, 0x00008001u);
  EXPECT_NE(dynamic_cast<const TOperandSetAudioPgStream*>(stream->FDstOperand.get()), nullptr);
  EXPECT_NE(dynamic_cast<const TOperandSetAngleIgtStream*>(stream->FSrcOperand.get()), nullptr);
  const TNavigationCommand* plain = list.AddCommand(0x50800001u, 5u, 6u);
  // Of the two immediate flags only bit 23 is set, so 5 is a value and 6 a register number.
  EXPECT_NE(dynamic_cast<const TOperandImmediateValue*>(plain->FDstOperand.get()), nullptr);
  EXPECT_NE(dynamic_cast<const TOperandNavigationRegisterNumber*>(plain->FSrcOperand.get()), nullptr);
}

TEST(NavigationCommand, CopyReproducesFieldsAndOperands) {
  THDNavigationCommandCollection list;
  TNavigationCommand* c =
      list.AddCommand(2, 2, 0, 0, 0, 0, 0, 3, NewRegisterOperand(1), NewRegisterOperand(5));
  THDNavigationCommandCollection copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 1);
  const TNavigationCommand* d = copy.Items(0);
  EXPECT_EQ(d->FSetOption, 3);
  auto* src = dynamic_cast<const TOperandNavigationRegisterNumber*>(d->FSrcOperand.get());
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->RegisterNumber, 5);
  EXPECT_NE(d->FSrcOperand.get(), c->FSrcOperand.get());  // its own operand
  EXPECT_EQ(d->Output(), c->Output());
}

TEST(NavigationCommand, WrongOperandKindInTheTextForm) {
  THDNavigationCommandCollection list;
  // Group 2, subgroup 1, set option 1 make a set-stream command, whose destination should be the
  // audio and subtitle operand. AddCommand accepts the wrong kind; the mismatch surfaces in
  // Output.
  TNavigationCommand* c =
      list.AddCommand(2, 2, 1, 0, 0, 0, 0, 1, std::make_unique<TOperandSetAngleIgtStream>(0u),
                      std::make_unique<TOperandSetAngleIgtStream>(0u));
  EXPECT_THROW(c->Output(), EZelException);
}

TEST(NavigationCommand, NextAndOwner) {
  THDNavigationCommandCollection list;
  TNavigationCommand* a = list.AddCommand(uint16_t{1}, nullptr, nullptr);
  TNavigationCommand* b = list.AddCommand(uint16_t{2}, nullptr, nullptr);
  EXPECT_TRUE(a->isNext());
  EXPECT_EQ(a->Next(), b);
  EXPECT_FALSE(b->isNext());
  EXPECT_EQ(b->Next(), nullptr);
  EXPECT_EQ(a->MovieObject(), nullptr);  // a list outside a movie object
}

}  // namespace
}  // namespace zel
