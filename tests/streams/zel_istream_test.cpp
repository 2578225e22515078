/*
 * Checks how a TZelIStream passes reads and writes to its wrapped stream, what a registered hook
 * sees of them, and who keeps the wrapped stream alive. A recording hook notes its calls in order
 * and alters the bytes read, so a test can tell both that it ran and that its change reached the
 * caller. Memory, file and failing streams serve as sources.
 */
#include "streams/zel_istream.h"

#include <gtest/gtest.h>

#include "fault_stream.h"
#include "foundation/rtl/exception.h"
#include "streams/zel_file_stream.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

// One hook call, with kind 'r' or 'w'. The defaulted comparison lets whole lists of calls be
// checked at once.
struct TCall {
  char kind;
  int64_t pos;
  int32_t count;
  bool operator==(const TCall&) const = default;
};

// Records every call and turns read bytes into their complement.
class TRecordingHook : public IStreamHook {
 public:
  std::vector<TCall> calls;
  void AfterRead(IStream&, int64_t Position, void* Buffer, int32_t Count) override {
    calls.push_back({'r', Position, Count});
    auto* p = static_cast<uint8_t*>(Buffer);
    // Touches only the Count bytes really read; the rest of the caller's buffer stays as it was.
    for (int32_t i = 0; i < Count; ++i) p[i] = static_cast<uint8_t>(~p[i]);
  }
  void BeforeWrite(IStream&, int64_t Position, const void*, int32_t Count) override {
    calls.push_back({'w', Position, Count});
  }
};

// Reading 100 bytes at position 50 of 110 yields 60, and the hook is told 60, not 100. A read at
// the end is still reported, with count 0.
TEST(ZelIStream, HookSeesReadsWithTheirRealCountAndWritesBeforeTheyHappen) {
  auto intf = std::make_shared<TZelIStream>(Owning(std::make_unique<TMemoryStream>(Pattern(110))));
  auto hook = std::make_shared<TRecordingHook>();
  EXPECT_EQ(intf->RegisterHook(hook), 0);
  std::vector<uint8_t> b(100);
  intf->SetPosition(50);
  EXPECT_EQ(intf->read(b.data(), 100), 60);
  EXPECT_EQ(b[0], static_cast<uint8_t>(~Pattern(110)[50]));  // the hook changed the bytes
  EXPECT_EQ(intf->read(b.data(), 5), 0);
  intf->SetPosition(5);
  EXPECT_EQ(intf->write("ab", 2), 2);
  // Buffer operations go to the stream directly.
  intf->SetPosition(0);
  intf->ReadBuffer(b.data(), 4);
  intf->WriteBuffer(b.data(), 4);
  EXPECT_EQ(hook->calls, (std::vector<TCall>{{'r', 50, 60}, {'r', 110, 0}, {'w', 5, 2}}));

  // The plain stream handed out still goes through the hook.
  TStream* plain = intf->GetStreamObject();
  // Unlike the interface's own ReadBuffer, the same call on this stream reaches the hook, making
  // it the fourth recorded call.
  plain->Seek(0, TSeekOrigin::soBeginning);
  plain->ReadBuffer(b.data(), 3);
  EXPECT_EQ(hook->calls.back(), (TCall{'r', 0, 3}));
  EXPECT_EQ(plain->GetSize(), 110);

  // A null hook ends the recording: a different stream object is handed out, and the read below
  // leaves the count at 4.
  intf->RegisterHook(nullptr);
  EXPECT_NE(intf->GetStreamObject(), plain);
  EXPECT_EQ(intf->read(b.data(), 1), 1);
  EXPECT_EQ(hook->calls.size(), 4u);
}

// The caller still gets -1, but the hook gets count 0, so a loop over Count bytes touches nothing.
TEST(ZelIStream, FailedReadIsReportedToTheHookAsNothingRead) {
  auto src = std::make_unique<TFaultStream>(Pattern(10));
  src->FailFrom = 0;
  auto intf = std::make_shared<TZelIStream>(Owning(std::move(src)));
  auto hook = std::make_shared<TRecordingHook>();
  intf->RegisterHook(hook);
  uint8_t b[4];
  EXPECT_EQ(intf->read(b, 4), -1);
  EXPECT_EQ(hook->calls, (std::vector<TCall>{{'r', 0, 0}}));
}

// A file stream supplies its name and its folder with the closing "/", while a memory stream has
// neither and gives empty strings.
TEST(ZelIStream, FileNamesComeFromTheWrappedStream) {
  TempFolder dir;
  WriteFile(dir / "a.bin", Pattern(3));
  auto file = std::make_shared<TZelIStream>(Owning(TZelFileStream::Create_to_read(dir / "a.bin")));
  EXPECT_EQ(file->GetFileName(), dir / "a.bin");
  EXPECT_EQ(file->GetPath(), dir.Path());
  auto memory = std::make_shared<TZelIStream>(Owning(std::make_unique<TMemoryStream>()));
  EXPECT_EQ(memory->GetFileName(), "");
  EXPECT_EQ(memory->GetPath(), "");
  EXPECT_THROW(memory->CopyFrom(file.get(), 1), EAssertionFailed);
}

TEST(ZelIStream, FreesTheStreamOnlyWhenAskedAndHookedStreamKeepsItsSourceAlive) {
  TMemoryStream borrowed(Pattern(8));
  { auto intf = std::make_shared<TZelIStream>(Borrowing(borrowed)); }
  EXPECT_EQ(borrowed.GetSize(), 8);  // still ours

  auto intf = std::make_shared<TZelIStream>(Borrowing(borrowed));
  // Holds its own share of the interface, so the reset below drops just the test's share and the
  // read still works. The braces matter: with parentheses this line would declare a function.
  THookedStream hooked{std::shared_ptr<IStream>(intf)};
  intf.reset();
  uint8_t b[8];
  EXPECT_EQ(hooked.Read(b, 8), 8);
  EXPECT_EQ(b[7], 7);
}

}  // namespace
}  // namespace zel
