// Images made by outside tools, read through the image tree and compared with what 7z, isoinfo
// and udfinfo list and extract.

#include "streams/image_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/rtl/string_list.h"
#include "streams/file_system_wrapper.h"
#include "test_files.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Returns what the command prints. If the command cannot be started, rc keeps the caller's value;
// if it ends by a signal, rc becomes -1.
std::string Shell(const std::string& command, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What is compared for one entry. Folders carry size 0 in each listing, because the tools report
// folder sizes differently; the equality is what lets whole maps be compared.
struct TListed {
  bool Folder = false;
  int64_t Size = 0;
  friend bool operator==(const TListed&, const TListed&) = default;
};
using TListing = std::map<std::string, TListed>;  // path with "/", no leading "/"

// Lets a failed comparison of listings print its entries in readable form.
std::ostream& operator<<(std::ostream& os, const TListed& l) {
  return os << (l.Folder ? "folder" : "file ") << l.Size;
}

// `7z l -slt`: blocks of "Key = value" lines, the first block being the archive itself.
TListing SevenZipListing(const std::string& image, const std::string& type) {
  std::istringstream in(Shell("7z l -slt -t" + type + " " + Quote(image) + " 2>/dev/null"));
  TListing out;
  std::string line, path;
  TListed cur;
  // The block about the archive has a Path line of its own, so nothing counts until the dashed
  // line has passed.
  bool body = false;
  // Stores the entry collected so far and starts a new one. A new Path line ends the entry before
  // it, so the last entry needs the call after the loop.
  auto flush = [&] {
    if (!path.empty()) out[path] = cur;
    path.clear();
    cur = TListed();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("----------")) body = true;
    if (!body) continue;
    if (line.starts_with("Path = ")) {
      flush();
      path = line.substr(7);
    } else if (line.starts_with("Folder = ")) {
      cur.Folder = line.substr(9) == "+";
    } else if (line.starts_with("Size = ")) {
      // The value may be missing, and std::stoll throws on empty text; 7 is the length of "Size =
      // ".
      if (line.size() > 7) cur.Size = std::stoll(line.substr(7));
    }
  }
  flush();
  return out;
}

// `isoinfo -l`: per folder "Directory listing of /X/", then one line per entry.
TListing IsoinfoListing(const std::string& image) {
  std::istringstream in(Shell("isoinfo -l -i " + Quote(image) + " 2>/dev/null"));
  TListing out;
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.starts_with("Directory listing of /")) {
      // Drops the 22 characters up to and including the first slash. "/X/" leaves "X/" and the
      // root leaves nothing, so folder + name is a path without a leading slash.
      folder = line.substr(22);
      continue;
    }
    // An entry's name follows the bracket that closes its extent and flags; lines without one are
    // headings or blank.
    const size_t close = line.find("]  ");
    if (close == std::string::npos || line.size() < 10) continue;
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == ".." || name.empty()) continue;
    // Takes off a one-digit version, so "ONE.TXT;1" becomes "ONE.TXT" as the tree names it.
    if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
    std::istringstream fields(line.substr(0, close));
    std::string perms, a, b, c, size;
    // The size is the fifth field; the three between it and the permissions are read only to pass
    // over them.
    fields >> perms >> a >> b >> c >> size;
    TListed l;
    l.Folder = perms[0] == 'd';
    l.Size = l.Folder ? 0 : std::stoll(size);
    out[folder + name] = l;
  }
  return out;
}

// Brings the tree's paths to the form of the outside listings: "\VIDEO_TS\VIDEO_TS.IFO" becomes
// "VIDEO_TS/VIDEO_TS.IFO".
std::string Slashed(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  return p;
}

TListing TreeListing(const TImageTree& tree) {
  TListing out;
  std::vector<TDirEntry*> dirs;
  tree.rootdir()->PopulateDirList(dirs);
  for (TDirEntry* d : dirs) {
    // The root is left out because the outside listings have no entry for it; its path would come
    // out empty.
    if (!d->Root()) out[Slashed(d->MediaPath())] = {true, 0};
    for (int32_t i = 0; i < d->FileCount(); ++i)
      out[Slashed(d->GetFileList(i)->MediaFilePath())] = {false, d->GetFileList(i)->Size()};
  }
  return out;
}

std::vector<uint8_t> ReadAll(TStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!v.empty()) s.ReadBuffer(v.data(), static_cast<int64_t>(v.size()));
  return v;
}

// Makes the images once for the whole suite with an outside script and removes them at the end.
// The tests share one folder, so each must leave the images as it found them.
class OutsideImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = (fs::temp_directory_path() / "zel-streams-outside-images").string();
    int rc = 0;
    // Error output is sent into the same text, so a skip or failure can show why the script
    // stopped.
    const std::string log = Shell(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " disc-images " +
                                Quote(Folder) + " 2>&1", &rc);
    Made = rc == 0;
    // Exit code 77 means that tools are missing, and the tests are then skipped. Any other code
    // but 0 fails them.
    Missing = rc == 77;
    Log = log;
  }
  static void TearDownTestSuite() { fs::remove_all(Folder); }
  void SetUp() override {
    // Asked first, because Made is false in this case as well and the assertion below would turn
    // the skip into a failure.
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
  }
  static std::string Image(const std::string& name) { return Folder + "/" + name; }

  // Static because the test framework builds a new fixture object for each test, while the images
  // are made once.
  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
};

struct TImageCase {
  const char* File;
  const char* Reference;  // "udf", "iso" (7z) or "isoinfo"
  TImageFileSystem Read;
  const char* VolumeId;   // of the file system read
};

TEST_F(OutsideImages, EveryEntryMatchesTheOutsideReaderInNameSizeAndBytes) {
  const TImageCase cases[] = {
      {"genisoimage_udf.iso", "udf", TImageFileSystem::Udf, "GENISO_UDF"},
      {"xorriso.iso", "iso", TImageFileSystem::Joliet, "XORRISO"},
      {"plain.iso", "isoinfo", TImageFileSystem::Iso, "PLAIN_ISO"},
      {"pycdlib_udf260.iso", "udf", TImageFileSystem::Udf, "CDROM"},
      {"dvd_video.iso", "udf", TImageFileSystem::Udf, "DVD_VIDEO"},
  };
  for (const TImageCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string image = Image(c.File);
    if (!fs::exists(image)) {
      // Records the failure and goes on, so one image that was not made does not hide the results
      // of the others.
      ADD_FAILURE() << "not made: " << image;
      continue;
    }
    TImageTree tree;
    ASSERT_TRUE(tree.ReadIso(image)) << tree.LastError();
    EXPECT_EQ(tree.FileSystemRead(), c.Read);
    EXPECT_TRUE(tree.ReadWarnings().empty()) << tree.ReadWarnings().front();
    const TVolumeParameters& v = tree.PrecedentSessionVolume();
    const std::string volume = c.Read == TImageFileSystem::Udf      ? v.Udf.VolumeId
                               : c.Read == TImageFileSystem::Joliet ? v.Joliet.VolumeId
                                                                    : v.Iso.VolumeId;
    // Cuts the padding blanks. For a name of blanks alone the search gives npos, and npos + 1
    // wraps to 0, which leaves an empty string.
    EXPECT_EQ(volume.substr(0, volume.find_last_not_of(' ') + 1), c.VolumeId);

    const std::string ref = c.Reference;
    const TListing expected = ref == "isoinfo" ? IsoinfoListing(image) : SevenZipListing(image, ref);
    // A tool that fails gives an empty listing; this stops the test there instead of blaming the
    // tree for the difference.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(TreeListing(tree), expected);

    // Bytes: each file read through the tree equals what the outside tool extracts.
    const std::string out = Folder + "/extract-" + c.File;
    // Leftovers of an earlier extraction must not stand in for files that 7z fails to write now.
    fs::remove_all(out);
    fs::create_directories(out);
    if (ref != "isoinfo") Shell("7z x -y -t" + ref + " -o" + Quote(out) + " " + Quote(image) + " >/dev/null 2>&1");
    std::vector<TFileEntry*> files;
    tree.rootdir()->GetAllFiles(files, true);
    ASSERT_FALSE(files.empty());
    for (TFileEntry* f : files) {
      const std::string path = Slashed(f->MediaFilePath());
      std::string extracted = out + "/" + path;
      // Here files are extracted one at a time into the same scratch file, overwritten on each
      // round. The version ";1" is put back because the outside reader looks names up with it.
      if (ref == "isoinfo") {
        extracted = out + "/x";
        Shell("isoinfo -i " + Quote(image) + " -x " + Quote("/" + path + ";1") + " > " + Quote(extracted));
      }
      auto s = f->GetMediaReadStream();
      ASSERT_NE(s, nullptr) << path;
      EXPECT_EQ(ReadAll(*s), testing_files::ReadFile(extracted)) << path;
    }
  }
}

TEST_F(OutsideImages, EmptyUdfFileSystemsOfEveryRevisionMatchUdfinfo) {
  const struct {
    const char* File;
    // The 2.60 image is expected as 2.50: the revision compared is the one the tree reports, which
    // can be lower than the one the image was made with.
    TUDF_Revision Revision;
  } cases[] = {{"mkudffs_201.udf", UDF_201}, {"mkudffs_250.udf", UDF_250}, {"mkudffs_260.udf", UDF_250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::map<std::string, std::string> info;
    // Swaps the four characters ".udf" for ".udfinfo", the saved output next to the image:
    // mkudffs_201.udf gives mkudffs_201.udfinfo.
    std::ifstream in(Image(c.File).substr(0, Image(c.File).size() - 4) + ".udfinfo");
    for (std::string line; std::getline(in, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    TImageTree tree;
    ASSERT_TRUE(tree.ReadIso(Image(c.File))) << tree.LastError();
    EXPECT_EQ(tree.FileSystemRead(), TImageFileSystem::Udf);
    const TUdfParameters& u = tree.PrecedentSessionVolume().Udf;
    EXPECT_EQ(u.VolumeId, info["lvid"]);
    EXPECT_EQ(u.Revision, c.Revision) << info["udfrev"];
    EXPECT_EQ(std::to_string(u.FileCount), info["numfiles"]);
    EXPECT_EQ(std::to_string(u.DirCount), info["numdirs"]);
    EXPECT_TRUE(tree.rootdir()->Empty());
    // Also shows that the saved output was really read, since a missing key would give an empty
    // string here.
    EXPECT_EQ(info["numdirs"], "1");  // the root alone
  }
}

TEST_F(OutsideImages, DvdVideoImageOrdersItsFilesAndKnowsWhereTheyStart) {
  TImageTree tree;
  ASSERT_TRUE(tree.ReadIso(Image("dvd_video.iso"))) << tree.LastError();
  TFileEntry* ifo = tree.FindMediaFile("\\VIDEO_TS\\VIDEO_TS.IFO");
  ASSERT_NE(ifo, nullptr);
  EXPECT_EQ(tree.VideoDVDStartSector(), static_cast<int32_t>(ifo->MediaStartLba()));
  EXPECT_EQ(ifo->Weight(), 11199);
  // Must come before the order is read: the expected list is the sorted one, with the IFO of each
  // title set first and its BUP last.
  tree.rootdir()->Sort();
  TDirEntry* video = tree.FindMediaPath("VIDEO_TS");
  ASSERT_NE(video, nullptr);
  std::vector<std::string> order;
  for (int32_t i = 0; i < video->FileCount(); ++i) order.push_back(video->GetFileList(i)->JolietName());
  EXPECT_EQ(order, (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB",
                                             "VTS_01_0.BUP"}));
  // Reading only DVD files of the same image keeps the same title files.
  TImageTree dvdOnly;
  // Has to be set before ReadIso, which builds the tree under this choice.
  dvdOnly.rfs_OnlyVideoDvdFiles = true;
  ASSERT_TRUE(dvdOnly.ReadIso(Image("dvd_video.iso")));
  EXPECT_EQ(dvdOnly.TotalFilecount(), 5);
  EXPECT_NE(dvdOnly.FindMediaFile("VIDEO_TS\\VTS_01_1.VOB"), nullptr);

  // Through the file-system interfaces, with the image's access prefix in front of the path.
  auto fsw = WrapImageTree(&tree);
  auto vob = fsw->FindMediaFile(tree.FileAccessPrefix + "\\VIDEO_TS\\VTS_01_1.VOB");
  ASSERT_NE(vob, nullptr);
  auto stream = vob->GetMediaReadStream(nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), vob->GetSize());
  uint8_t pack[4] = {};
  ASSERT_EQ(stream->read(pack, 4), 4);
  // The first four bytes show that the stream starts at the file's own data and not at the start
  // of the image.
  EXPECT_EQ(std::vector<uint8_t>(pack, pack + 4), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xBA}));
}

TEST_F(OutsideImages, RipCopiesEveryFileWithItsBytes) {
  TImageTree tree;
  ASSERT_TRUE(tree.ReadIso(Image("genisoimage_udf.iso")));
  testing_files::TempFolder dest;
  ASSERT_TRUE(tree.RipToFolder(nullptr, dest.Path()));
  TStringList report;
  // The result is the number of differences, so 0 means that the copy is complete.
  EXPECT_EQ(tree.CompareToFolder(nullptr, dest.Path(), &report, COMPSETTING_LOG_ALL_DIFF), 0);
  EXPECT_EQ(testing_files::ReadFile(dest / "dir one/odd size.dat"),
            testing_files::ReadFile(Image("src/dir one/odd size.dat")));
  // One changed byte is found by the comparison of contents.
  auto bytes = testing_files::ReadFile(dest / "sector.bin");
  // Flipping one bit surely changes the byte but not the file's size, so only a comparison of
  // contents can find it.
  bytes[100] ^= 1;
  testing_files::WriteFile(dest / "sector.bin", bytes);
  std::remove((dest / "one.txt").c_str());
  // Without this, the report of the first comparison would still be in the text searched below.
  report.Clear();
  // Two differences: the changed sector.bin and the deleted one.txt.
  EXPECT_EQ(tree.CompareToFolder(nullptr, dest.Path(), &report, COMPSETTING_LOG_ALL_DIFF), 2);
  EXPECT_NE(report.Text().find("FILE MISSING: \"" + dest.Path() + "one.txt\""), std::string::npos);
  EXPECT_NE(report.Text().find("CONTENT DIFFERS"), std::string::npos);
}

// The boot catalogue of a bootable image lies where isoinfo says.
TEST_F(OutsideImages, BootCatalogueOfABootableImageIsWhereIsoinfoSaysItIs) {
  std::ifstream info(Image("bootable.isoinfo-d"));
  std::string line;
  // Stays -1 when the saved output is absent or has no such line, and the assertion after the loop
  // then ends the test.
  long catalogue = -1;
  const std::string marker = "boot catalog is in sector ";
  while (std::getline(info, line))
    if (const size_t at = line.find(marker); at != std::string::npos)
      catalogue = std::stol(line.substr(at + marker.size()));
  // Sector 16 holds the first volume descriptor, so a real catalogue can only lie after it.
  ASSERT_GT(catalogue, 16) << "isoinfo -d names no boot catalogue";
  TImageTree tree;
  ASSERT_TRUE(tree.ReadIso(Image("bootable.iso"))) << tree.LastError();
  const TVolumeParameters& v = tree.PrecedentSessionVolume();
  EXPECT_EQ(v.EltoritoLba, static_cast<uint32_t>(catalogue));
  EXPECT_EQ(v.Iso.VDLba, 16u);
  EXPECT_EQ(v.Iso.VolumeId.substr(0, 8), "BOOTABLE");
  EXPECT_NE(tree.FindMediaFile("boot.img"), nullptr);
}

}  // namespace
}  // namespace zel
