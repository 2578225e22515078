#include "foundation/rtl/exception.h"
#include "streams/zel_file_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "support/state_wait.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

TEST(ZelFileStream, ReadOfMissingFileOrFolderGivesUnopenedStreamWithoutException) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "sub");
  for (const std::string& name : {dir / "missing.bin", dir / "sub", std::string()}) {
    SCOPED_TRACE(name);
    std::unique_ptr<TZelFileStream> s;
    ASSERT_NO_THROW(s = TZelFileStream::Create_to_read(name));
    EXPECT_FALSE(s->Opened());
    EXPECT_NE(s->OpenError(), 0);
    char b[4];
    EXPECT_EQ(s->Read(b, 4), -1);
    EXPECT_EQ(s->Write(b, 4), -1);
    EXPECT_THROW(s->ReadBuffer(b, 4), EReadError);
  }
}

// A FIFO or a socket planted under a media file's name: a read-only open of a FIFO would wait
// for a writer, and no positional read could read either. Both are refused at once. Should an
// open wait all the same, the test's own writer releases it once the wait's bound has passed.
TEST(ZelFileStream, FifosAndSocketsAreRefusedWithoutWaiting) {
  TempFolder dir;
  const std::string fifo = dir / "f.mkv", socketPath = dir / "s.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // A socket's path holds at most 107 bytes, and the temporary folder may be deeper than that:
  // the socket is bound through the folder's descriptor, whose path is short wherever it lies.
  const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string bindPath = "/proc/self/fd/" + std::to_string(folder) + "/s.mkv";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(bindPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, bindPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(folder);
  struct stat st {};
  ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  for (const std::string& name : {fifo, socketPath}) {
    SCOPED_TRACE(name);
    std::atomic<bool> returned{false};
    bool opened = true;
    int error = 0;
    std::thread opener([&] {
      const auto s = TZelFileStream::Create_to_read(name);
      opened = s->Opened();
      error = s->OpenError();
      returned = true;
    });
    const bool answered = test::WaitUntil([&] { return returned.load(); });
    if (!answered) {
      const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      test::WaitUntil([&] { return returned.load(); });
      if (writer >= 0) ::close(writer);
    }
    opener.join();
    EXPECT_TRUE(answered) << "the open waited for a writer";
    EXPECT_FALSE(opened);
    EXPECT_NE(error, 0);
  }
  ::close(listener);
}

TEST(ZelFileStream, WriteCreatesMissingFoldersAndKeepsExistingBytes) {
  TempFolder dir;
  const std::string deep = dir / "a/b/c/new.bin";
  {
    auto s = TZelFileStream::Create_to_write(deep);
    ASSERT_TRUE(s->Opened());
    s->WriteBuffer("xyz", 3);
  }
  EXPECT_EQ(ReadFile(deep), (std::vector<uint8_t>{'x', 'y', 'z'}));

  const std::string existing = dir / "existing.bin";
  WriteFile(existing, Pattern(1000));
  {
    auto s = TZelFileStream::Create_to_write(existing);
    ASSERT_TRUE(s->Opened());
    EXPECT_EQ(s->GetSize(), 1000);
    s->WriteBuffer("0123456789", 10);
  }
  std::vector<uint8_t> expected = Pattern(1000);
  for (int i = 0; i < 10; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>('0' + i);
  EXPECT_EQ(ReadFile(existing), expected);
}

TEST(ZelFileStream, PositionalReadsSeekAndSizeBeyond4GiB) {
  TempFolder dir;
  const std::string name = dir / "sparse.bin";
  const int64_t far = (int64_t{5} << 30) + 7;  // past every 32-bit offset
  {
    auto s = TZelFileStream::Create_to_write(name);
    ASSERT_TRUE(s->Opened());
    EXPECT_EQ(s->Seek(far, TSeekOrigin::soBeginning), far);
    s->WriteBuffer("end", 3);
    EXPECT_EQ(s->GetSize(), far + 3);
  }
  auto s = TZelFileStream::Create_to_read(name);
  ASSERT_TRUE(s->Opened());
  EXPECT_EQ(s->Seek(-3, TSeekOrigin::soEnd), far);
  char b[8] = {};
  EXPECT_EQ(s->Read(b, 8), 3);  // a short read at the end
  EXPECT_STREQ(b, "end");
  EXPECT_EQ(s->GetPosition(), far + 3);
  EXPECT_EQ(s->Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s->Seek(INT64_MAX, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(s->Write("x", 1), -1);  // opened for reading only
}

TEST(ZelFileStream, DescriptorIsCloseOnExec) {
  TempFolder dir;
  WriteFile(dir / "f.bin", Pattern(4));
  auto s = TZelFileStream::Create_to_read(dir / "f.bin");
  ASSERT_TRUE(s->Opened());
  EXPECT_TRUE(fcntl(s->Handle(), F_GETFD) & FD_CLOEXEC);
}

TEST(ZelFileStream, PathAndNameViews) {
  struct Case {
    std::string name, path, getPath;
  } cases[] = {
      {"/x/a.bin", "/x/", "/x/"},
      {"a.bin", "", "./"},  // a bare name lies in the working folder, not the root
      {"/a.bin", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZelFileStream s(c.name, false, FILE_ACCESS_READ, TFileDisposition::fdOpenExisting);
    EXPECT_EQ(s.Path(), c.path);
    EXPECT_EQ(s.GetPath(), c.getPath);
    EXPECT_EQ(s.GetFileName(), c.name);
  }
}

TEST(ZelFileStream, CloneReadsIndependentlyAndNeverCreatesTheFile) {
  TempFolder dir;
  const std::string name = dir / "data.bin";
  WriteFile(name, Pattern(100));
  auto s = TZelFileStream::Create_to_read(name);
  s->Seek(50, TSeekOrigin::soBeginning);
  std::unique_ptr<TStream> c = s->clone();
  ASSERT_NE(c, nullptr);
  uint8_t b = 0;
  ASSERT_EQ(c->Read(&b, 1), 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(s->GetPosition(), 50);

  // The file went away: no clone, and no empty file made in its place.
  std::filesystem::remove(name);
  EXPECT_EQ(s->clone(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(ZelFileStream, DispositionsAndSetSize) {
  TempFolder dir;
  const std::string name = dir / "d.bin";
  EXPECT_FALSE(TZelFileStream(name, false, FILE_ACCESS_WRITE, TFileDisposition::fdTruncateExisting).Opened());
  EXPECT_TRUE(TZelFileStream(name, false, FILE_ACCESS_WRITE, TFileDisposition::fdCreateNew).Opened());
  EXPECT_FALSE(TZelFileStream(name, false, FILE_ACCESS_WRITE, TFileDisposition::fdCreateNew).Opened());
  WriteFile(name, Pattern(10));
  {
    TZelFileStream s(name, false, FILE_ACCESS_READ | FILE_ACCESS_WRITE, TFileDisposition::fdOpenExisting);
    s.SetSize(4);
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_THROW(s.SetSize(-1), EStreamError);
  }
  EXPECT_EQ(ReadFile(name).size(), 4u);
  TZelFileStream(name, false, FILE_ACCESS_WRITE, TFileDisposition::fdCreateAlways);
  EXPECT_EQ(ReadFile(name).size(), 0u);
}

}  // namespace
}  // namespace zel
