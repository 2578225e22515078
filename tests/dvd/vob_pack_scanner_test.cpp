// The VOB pack scanner on hand-made packs and on dvdauthor's VOBs, and a read failure that
// marks the cluster stream corrupted.

#include "dvd/vob_pack_scanner.h"

#include <filesystem>

#include "dvd/dvd_vs_controller.h"
#include "support/dvd_title_fixture.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds one 2048-byte DVD sector: a 14-byte pack header, the packet, then padding. The packet may
// hold at most 2034 bytes, since nothing here checks its length before the copy.
Bytes Pack(Bytes packet) {
  static const uint8_t header[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  Bytes b(2048, 0xFF);
  std::copy(header, header + 14, b.begin());
  std::copy(packet.begin(), packet.end(), b.begin() + 14);
  // What is left of the sector is a padding packet.
  const size_t at = 14 + packet.size();
  // A padding packet needs 6 bytes for its start code and length, so a smaller gap keeps the 0xFF
  // fill. After Nav()'s 2010 bytes, 24 are left and n is 18.
  if (2048 - at >= 6) {
    const size_t n = 2048 - at - 6;
    b[at] = 0, b[at + 1] = 0, b[at + 2] = 1, b[at + 3] = 0xBE, b[at + 4] = uint8_t(n >> 8), b[at + 5] = uint8_t(n);
  }
  return b;
}
// A navigation pack is two private stream 2 packets, told apart by their first payload byte, 0
// then 1. That byte counts towards the packet length, hence the 1 taken off in the second resize.
Bytes Nav() {
  Bytes p = {0, 0, 1, 0xBF, 0x03, 0xD4, 0};
  p.resize(6 + 0x3D4, 0);
  const Bytes dsi = {0, 0, 1, 0xBF, 0x03, 0xFA, 1};
  p.insert(p.end(), dsi.begin(), dsi.end());
  p.resize(p.size() + 0x3FA - 1, 0);
  return Pack(p);
}
// The sub-stream id, when given, is the first payload byte after the 9-byte header, as in private
// stream 1 (0xBD). The length field leaves out the first 6 bytes: 104 with a sub-stream id and the
// default payload.
Bytes Pes(uint8_t code, int sub = -1, int payload = 100) {
  Bytes p = {0, 0, 1, code, 0, 0, 0x81, 0, 0};
  if (sub >= 0) p.push_back(uint8_t(sub));
  p.resize(p.size() + size_t(payload), 0x11);
  const size_t length = p.size() - 6;
  p[4] = uint8_t(length >> 8), p[5] = uint8_t(length);
  return Pack(p);
}
Bytes Join(std::initializer_list<Bytes> sectors) {
  Bytes out;
  for (const Bytes& s : sectors) out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::vector<std::string> Lines(const TStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

TEST(VobPackScanner, HandMadePacks) {
  const Bytes vobu = Join({Nav(), Pes(0xE0), Pes(0xBD, 0x80), Pes(0xBD, 0x20), Pes(0xBD, 0x81), Pes(0xBD, 0x81)});
  // 20 sectors with navigation packs at 0, 6, 12 and 18. With limit 2 the scan returns 3, as the
  // pack that opens the third VOBU is counted too. Start 17288 lies in sector 8, the 0x80 pack, so
  // 128 comes first there and video only fourth. MPEG audio is listed as 0x100 plus its code: 0xC0
  // gives 448.
  const Bytes three = Join({vobu, vobu, vobu, Join({Nav(), Pes(0xC0)})});
  const struct {
    const char* name;
    Bytes data;
    int start, limit, sectors, result;
    std::vector<std::string> lines;
  } cases[] = {
      {"first two VOBUs of three and a half", three, 0, 2, 1000, 3, {"0=224", "1=128", "2=32", "3=129"}},
      {"limit 0 counts as 1", three, 0, 0, 1000, 2, {"0=224", "1=128", "2=32", "3=129"}},
      {"from inside a sector: from its start", three, 5000 + 2048 * 6, 5, 1000, 2, {"0=128", "1=32", "2=129", "3=224", "4=448"}},
      {"sector count ends it", three, 0, 2, 2, 1, {"0=224"}},
      {"MPEG audio 9 is searched through", Join({Nav(), Pes(0xC9), Pes(0xC3)}), 0, 2, 100, 1, {"0=451"}},
      {"zero word ends it", Join({Nav(), Bytes(2048, 0), Pes(0xE0)}), 0, 2, 100, 1, {}},
      {"empty", Bytes{}, 0, 2, 100, 0, {}},
  };
  for (const auto& k : cases) {
    TMemoryStream s(k.data);
    s.Seek(k.start, TSeekOrigin::soBeginning);
    TStringList lines;
    EXPECT_EQ(scan_vob_packs(s, lines, k.limit, k.sectors), k.result) << k.name;
    EXPECT_EQ(Lines(lines), k.lines) << k.name;
  }
}

// A suite of its own, because googletest does not let TEST and TEST_F share one suite name.
class VobPackScannerOnDiscs : public test::TDvdDiscs {};

TEST_F(VobPackScannerOnDiscs, CellsOfDvdauthorsDiscsAndAFailingRead) {
  TDvdVsController c(VideoTs());
  ASSERT_EQ(c.ErrorStatus, 0);
  auto stream = TFileCluster::GetReadStream(
      TOwnedOrBorrowed<TFileCluster>(TFileCluster::CreateVobSetReaderCluster(VideoTs() + "/VTS_01_0.IFO", false)), 0);
  ASSERT_NE(stream, nullptr);
  const TVscDvdCell& first = *c.Playlists.Item(0)->Cells.Item(0);
  stream->Seek(int64_t{first.EntryVobuSector} * 2048, TSeekOrigin::soBeginning);
  TStringList lines;
  EXPECT_EQ(scan_vob_packs(*stream, lines, 2, 4000), 3);
  const std::vector<std::string> got = Lines(lines);
  // Video, the two AC-3 streams and the German sub-pictures (positions in the order met).
  std::vector<std::string> ids;
  for (const std::string& l : got) ids.push_back(l.substr(l.find('=') + 1));
  // The ids are sorted as text, which puts "32" last.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"128", "129", "224", "32"}));

  // The file shrinks under an open stream: the read falls short once.
  const std::string dir = CopyOfVideoTs("shrunk");
  auto cut = TFileCluster::GetReadStream(
      TOwnedOrBorrowed<TFileCluster>(TFileCluster::CreateVobSetReaderCluster(dir + "/VTS_02_0.IFO", false)), 0);
  ASSERT_NE(cut, nullptr);
  int notified = 0;
  cut->OnUntoleratedError = [&](TFileClusterStream&) { ++notified; };
  // Only two sectors remain, in a copy, so the disc shared with other tests stays whole. The
  // stream must be open before this.
  std::filesystem::resize_file(dir + "/VTS_02_1.VOB", 4096);
  cut->Seek(0, TSeekOrigin::soBeginning);
  TStringList none;
  EXPECT_EQ(scan_vob_packs(*cut, none, 2, 4000), -1);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_TRUE(cut->Corrupted());
  // The corrupted state lasts: a second scan fails as well, but the handler is not called again.
  EXPECT_EQ(scan_vob_packs(*cut, none, 2, 4000), -1);
  EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace zel
