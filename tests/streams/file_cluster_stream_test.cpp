/*
 * Checks that the files of a cluster read and write as one run of bytes, through a read-only, a
 * read-write and a counting stream. Members in memory stand in for damaged files, since they can
 * fail or stop short at a chosen byte, while real files in a temporary folder show what a write
 * leaves on disk. A factory call ties the stream to a cluster that is either borrowed from the
 * test or handed over with it. While a stream lives, the cluster points to it; once it is gone,
 * that pointer is null again.
 */
#include "streams/file_cluster_stream.h"

#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "memory_file_entry.h"
#include "streams/file_cluster.h"
#include "test_files.h"

namespace zel::testing_files {
inline bool HostFileExistsForTest(const char* p) {
  return std::filesystem::exists(p);
}
}  // namespace zel::testing_files

namespace zel {
namespace {

using namespace testing_files;

// Bytes of the cluster "A" (100 bytes) followed by "B" (50 bytes).
std::vector<uint8_t> Concatenation() {
  // Member A fills offsets 0 to 99 and B fills 100 to 149, so cluster offset 100 is B's byte 0.
  // The second arguments differ so that a byte taken from the wrong member can show up in a
  // comparison.
  std::vector<uint8_t> all = Pattern(100, 0);
  const std::vector<uint8_t> b = Pattern(50, 77);
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Each case does one seek and one read on new members. Bytes already delivered win over a later
// failure: from 90, A gives 10, B fails at its byte 0, and the answer is 10 with one error
// counted. A short member ends the read instead of letting B's bytes slide into the gap: A
// stopping at 95 gives 5. With B bad from byte 20, a read of 40 from 90 gives 10 + 20 = 30 and
// counts no error, because no member read has started at the bad byte yet.
TEST(FileClusterReadOnlyStream, TwoMemberTable) {
  constexpr int64_t kNone = INT64_MAX;
  struct Case {
    const char* name;
    int64_t from;
    int32_t count;
    int64_t aFail, aShort, bFail;  // member-local bytes where reads fail / stop short
    // The stream turns corrupted when the errors counted exceed this number, so one error is too
    // many for 0 but not for 1.
    uint16_t tolerated;
    int32_t answer;
    int64_t position;  // afterwards
    uint16_t errors;
    bool corrupted;
  } cases[] = {
      {"within the first", 0, 100, kNone, kNone, kNone, 0, 100, 100, 0, false},
      {"across the boundary", 90, 120, kNone, kNone, kNone, 0, 60, 150, 0, false},
      {"at the boundary", 100, 10, kNone, kNone, kNone, 0, 10, 110, 0, false},
      {"at the end", 150, 10, kNone, kNone, kNone, 0, 0, 150, 0, false},
      {"first member short", 90, 20, kNone, 95, kNone, 0, 5, 95, 0, false},
      {"second fails after the first delivered", 90, 20, kNone, kNone, 0, 0, 10, 100, 1, true},
      {"second stops short before a bad spot", 90, 40, kNone, kNone, 20, 0, 30, 120, 0, false},
      {"first fails at once", 0, 10, 0, kNone, kNone, 0, -1, 0, 1, true},
      {"one failure tolerated", 0, 10, 0, kNone, kNone, 1, -1, 0, 1, false},
      {"any failure tolerated", 0, 10, 0, kNone, kNone, TOLERATE_ALL_ERRORS, -1, 0, 1, false},
  };
  const std::vector<uint8_t> all = Concatenation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_shared<TMemoryFileEntry>("A", Pattern(100, 0));
    auto b = std::make_shared<TMemoryFileEntry>("B", Pattern(50, 77));
    a->FailFrom = c.aFail;
    a->ShortFrom = c.aShort;
    b->FailFrom = c.bFail;
    TFileCluster cluster;
    cluster.AddInterfacedFileAtom(a, 0);
    cluster.AddInterfacedFileAtom(b, 0);
    auto s = TFileCluster::GetReadStream(Borrowing(cluster), c.tolerated);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetSize(), 150);
    int fired = 0;
    // Set before the read, because the read itself makes the call; it is expected once when the
    // stream turns corrupted and not at all otherwise.
    s->OnUntoleratedError = [&](TFileClusterStream& sender) {
      EXPECT_EQ(&sender, s.get());
      ++fired;
    };
    ASSERT_EQ(s->Seek(c.from, TSeekOrigin::soBeginning), c.from);
    std::vector<uint8_t> buf(static_cast<size_t>(c.count), 0xFF);
    const int32_t got = s->Read(buf.data(), c.count);
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(s->GetPosition(), c.position);
    EXPECT_EQ(s->ErrorsReported(), c.errors);
    EXPECT_EQ(s->Corrupted(), c.corrupted);
    EXPECT_EQ(fired, c.corrupted ? 1 : 0);
    if (got > 0) {
      // Just the bytes reported as read are compared; the rest of the buffer has no promised
      // content.
      const std::vector<uint8_t> want(all.begin() + c.from, all.begin() + c.from + got);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), want);
    }
  }
}

TEST(FileClusterReadOnlyStream, BoundaryBelongsToTheEarlierMemberAndReadsGoOnFromTheLater) {
  TFileCluster cluster;
  cluster.AddInterfacedFileAtom(std::make_shared<TMemoryFileEntry>("A", Pattern(100, 0)), 0);
  cluster.AddInterfacedFileAtom(std::make_shared<TMemoryFileEntry>("B", Pattern(50, 77)), 0);
  auto s = TFileCluster::GetReadStream(Borrowing(cluster), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cluster.Stream(), s.get());
  EXPECT_EQ(s->Seek(100, TSeekOrigin::soBeginning), 100);
  // Offset 100 is both the end of A and the start of B. The seek settles on A, and the read then
  // moves on to B without answering 0 at the join.
  EXPECT_EQ(s->CurrentFileIndex(), 0);
  uint8_t b[10];
  ASSERT_EQ(s->Read(b, 10), 10);
  EXPECT_EQ(s->CurrentFileIndex(), 1);
  EXPECT_EQ(b[0], Pattern(50, 77)[0]);
  // Clamped seeks, and the last member at the very end.
  EXPECT_EQ(s->Seek(1000, TSeekOrigin::soBeginning), 150);
  EXPECT_EQ(s->CurrentFileIndex(), 1);
  EXPECT_EQ(s->Seek(-1000, TSeekOrigin::soCurrent), 0);
  // The position is 0 here, so the target is INT64_MAX itself, which is clamped to the size of
  // 150.
  EXPECT_EQ(s->Seek(INT64_MAX, TSeekOrigin::soCurrent), 150);
  EXPECT_EQ(s->Write(b, 10), 0);
  s.reset();
  EXPECT_EQ(cluster.Stream(), nullptr);
}

TEST(FileClusterReadOnlyStream, EveryFailedMemberReadIsCountedAndNeverSkipped) {
  auto a = std::make_shared<TMemoryFileEntry>("A", Pattern(100, 0));
  a->FailFrom = 40;
  TFileCluster cluster;
  cluster.AddInterfacedFileAtom(a, 0);
  cluster.AddInterfacedFileAtom(std::make_shared<TMemoryFileEntry>("B", Pattern(50, 77)), 0);
  auto s = TFileCluster::GetReadStream(Borrowing(cluster), 2);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buf(100);
  // This read ends short and counts nothing: the loop below still sees its first failure as number
  // 1.
  EXPECT_EQ(s->Read(buf.data(), 100), 40);  // the bytes before the bad spot
  for (uint16_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(s->Read(buf.data(), 100), -1);
    EXPECT_EQ(s->GetPosition(), 40);  // the bad spot is not passed over silently
    EXPECT_EQ(s->ErrorsReported(), n);
    // With two errors tolerated, the third is the one that corrupts the stream.
    EXPECT_EQ(s->Corrupted(), n > 2);
  }
  // Seeking past the damaged member reads on.
  s->Seek(100, TSeekOrigin::soBeginning);
  // Being corrupted does not block reading: B's 50 bytes still arrive, though 100 were asked for.
  EXPECT_EQ(s->Read(buf.data(), 100), 50);
  EXPECT_EQ(buf[0], Pattern(50, 77)[0]);
}

TEST(FileClusterReadOnlyStream, MemberThatCannotBeOpenedGivesNoStream) {
  TempFolder dir;
  WriteFile(dir / "a.bin", Pattern(10));
  TFileCluster cluster;
  cluster.AddFileAtom(dir / "a.bin", 0);
  cluster.AddFileAtom(dir / "gone.bin", 0);
  EXPECT_EQ(TFileCluster::GetReadStream(Borrowing(cluster), 0), nullptr);
  EXPECT_EQ(cluster.Stream(), nullptr);
  EXPECT_EQ(cluster.GetFiles(0)->Stream(), nullptr);  // nothing stays open
  try {
    // The constructor raises where the factory answers null, and the message names the member at
    // fault.
    TFileClusterReadOnlyStream s(Borrowing(cluster));
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(std::string(e.what()), "File \"" + dir / "gone.bin" + "\" missing or modified");
  }

  auto entry = std::make_shared<TMemoryFileEntry>("X", Pattern(10));
  entry->Unreadable = true;
  auto owned = std::make_unique<TFileCluster>();
  owned->AddInterfacedFileAtom(entry, 0);
  EXPECT_EQ(TFileCluster::GetReadStream(Owning(std::move(owned)), 0),
            nullptr);  // the cluster went with the stream
}

TEST(FileClusterReadOnlyStream, OwnedClusterGoesWithTheStream) {
  TempFolder dir;
  WriteFile(dir / "a.bin", Pattern(10));
  auto cluster = TFileCluster::CreateCluster(dir / "a.bin");
  ASSERT_EQ(cluster->Count(), 1);
  auto s = TFileCluster::GetReadStream(Owning(std::move(cluster)), 0);
  ASSERT_NE(s, nullptr);
  // The local pointer was moved from, so the stream now holds the sole cluster and must keep it
  // alive for the read below.
  EXPECT_TRUE(s->Owned());
  std::vector<uint8_t> b(10);
  s->ReadBuffer(b.data(), 10);
  EXPECT_EQ(b, Pattern(10));
}

TEST(FileClusterRWStream, WriterClusterFillsEachMemberUpToItsLimit) {
  TempFolder dir;
  TFileCluster cluster;
  cluster.AddFileAtom(dir / "out/p1.bin", 1000);
  cluster.AddFileAtom(dir / "out/p2.bin", 1000);
  // The offset comes from the first member's limit, not its size, as nothing has been written yet.
  EXPECT_EQ(cluster.GetFiles(1)->Cluster_offset(), 1000);
  auto s = TFileCluster::GetRWStream(Borrowing(cluster));
  ASSERT_NE(s, nullptr);
  const std::vector<uint8_t> data = Pattern(1500, 3);
  EXPECT_EQ(s->Write(data.data(), 1500), 1500);
  EXPECT_EQ(s->GetSize(), 1500);
  // Read while the stream is still open, so written bytes must reach the files without waiting for
  // it to close.
  EXPECT_EQ(ReadFile(dir / "out/p1.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 1000));
  EXPECT_EQ(ReadFile(dir / "out/p2.bin"), std::vector<uint8_t>(data.begin() + 1000, data.end()));
  // Full: the rest does not fit.
  EXPECT_EQ(s->Write(data.data(), 600), 500);
  // The 1500 bytes written before left room for 500 of the 600; a full cluster gives a short
  // count, not an exception.
  EXPECT_EQ(s->GetSize(), 2000);

  // Reading back through the same stream, across the boundary.
  s->Seek(990, TSeekOrigin::soBeginning);
  std::vector<uint8_t> back(20);
  // Ten bytes come from the end of the first file and ten from the start of the second.
  EXPECT_EQ(s->Read(back.data(), 20), 20);
  EXPECT_EQ(back, std::vector<uint8_t>(data.begin() + 990, data.begin() + 1010));

  // Shrinking gives each member its part and empties members beyond it.
  s->SetSize(700);
  EXPECT_EQ(s->GetSize(), 700);
  // The position was 1010 after the read, beyond the new end, so it is pulled back to 700.
  EXPECT_EQ(s->GetPosition(), 700);
  EXPECT_EQ(ReadFile(dir / "out/p1.bin").size(), 700u);
  EXPECT_EQ(ReadFile(dir / "out/p2.bin").size(), 0u);
  EXPECT_EQ(cluster.GetFiles(0)->FileSize(), 700);
  EXPECT_EQ(cluster.GetFiles(1)->FileSize(), 0);
  EXPECT_EQ(cluster.GetFiles(1)->Cluster_offset(), 1000);  // the limit keeps the room
}

TEST(FileClusterRWStream, UnlimitedLastMemberAppendsAndFailedWritesRaise) {
  TempFolder dir;
  WriteFile(dir / "log.bin", Pattern(5));
  TFileCluster cluster;
  cluster.AddFileAtom(dir / "new.bin", 0);
  auto s = TFileCluster::GetRWStream(Borrowing(cluster));
  ASSERT_NE(s, nullptr);
  // A limit of 0 means no limit, so one member takes all 3000 bytes. The temporary vector lives
  // until the call returns.
  s->WriteBuffer(Pattern(3000).data(), 3000);
  EXPECT_EQ(ReadFile(dir / "new.bin"), Pattern(3000));

  TFileCluster empty;
  EXPECT_EQ(TFileCluster::GetRWStream(Borrowing(empty)), nullptr);

  // On Linux this device opens normally but refuses writes for lack of space. The skip leaves the
  // test here, after the checks above have run.
  if (!HostFileExistsForTest("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileCluster full;
  full.AddFileAtom("/dev/full", 1000);
  auto f = TFileCluster::GetRWStream(Borrowing(full));
  ASSERT_NE(f, nullptr);
  // A failing device raises, unlike a cluster that has reached its limits, and the position must
  // not move.
  EXPECT_THROW(f->Write("abc", 3), EWriteError);
  EXPECT_EQ(f->GetPosition(), 0);
}

TEST(FileClusterVoidStream, CountsWithoutTouchingBytes) {
  TFileCluster cluster;
  // A cluster without members is enough here, whereas the read-write factory answers null for one.
  auto v = TFileCluster::GetVoidStream(Borrowing(cluster));
  EXPECT_EQ(cluster.Stream(), v.get());
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(v->Write(b, 4), 4);
  EXPECT_EQ(v->Write(b, 4), 4);
  EXPECT_EQ(v->GetSize(), 8);
  EXPECT_EQ(v->Seek(-2, TSeekOrigin::soEnd), 6);
  // From 6 with a size of 8, two of the four bytes asked for are left. They are counted but not
  // stored, so the buffer keeps its old 1.
  EXPECT_EQ(v->Read(b, 4), 2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(v->Seek(100, TSeekOrigin::soBeginning), 8);
  v->SetSize(-5);
  // A negative size is taken as 0.
  EXPECT_EQ(v->GetSize(), 0);
  v.reset();
  EXPECT_EQ(cluster.Stream(), nullptr);
}

}  // namespace
}  // namespace zel
