/*
 * Checks TIsoVD and the ISO naming functions against literal bytes, names and positions. Dates are
 * planted as raw descriptor bytes and read back through the getters, or the reverse for the
 * effective date. Identifiers pass through a setter whose result depends on the compliance setting
 * and Joliet level kept in the same object, so the order of statements within a test matters. The
 * search test builds a small disc image in memory and looks at where the stream is left.
 */
#include "streams/iso_charset_error.h"
#include "streams/iso_volume_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel {
namespace {

void PutDate(TIsoVD& vd, int at, const char* digits, uint8_t offset) {
  // Copies the 16 digits without their terminating zero. The byte after them is a signed count of
  // quarter hours from UTC: 0xEC is -20, so -300 minutes.
  std::memcpy(vd.pVd() + at, digits, 16);
  vd.pVd()[at + 16] = offset;
}

TEST(IsoVolumeDescriptor, DatesAreReadAsUtcAndTheOffsetComesFromCreationOrModification) {
  TIsoVD vd;
  PutDate(vd, 813, "2020061512000000", 0xEC);  // UTC-5
  EXPECT_DOUBLE_EQ(vd.GetVolCreationDateTime(), EncodeDateTime(2020, 6, 15, 17, 0, 0, 0));
  EXPECT_EQ(vd.GetTimeBiais(), -300);
  // A creation offset of 0 lets the modification date decide the bias: 4 quarter hours give 60
  // minutes.
  PutDate(vd, 813, "2020061512000000", 0);
  PutDate(vd, 830, "2020061512000000", 4);
  EXPECT_EQ(vd.GetTimeBiais(), 60);
  PutDate(vd, 847, "20201315120000xx", 0);  // month 13
  EXPECT_EQ(vd.GetVolExpirationDateTime(), 0);
  // With the bias at 0 the digits written below are the time passed in, unshifted; the last two
  // are hundredths of a second.
  vd.SetTimeBiais(0);
  vd.SetVolEffectiveDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vd.pVd() + 864), 16), "1999123123595800");
}

TEST(IsoVolumeDescriptor, IdentifierCharacterRules) {
  TIsoVD vd;
  vd.SetVolumeIdentifier("my disc!");
  // The field is 32 bytes: 7 characters and 25 blanks, with nothing left of the '!'.
  EXPECT_EQ(vd.GetVolumeIdentifier(), "MY DISC" + std::string(25, ' '));
  vd.CharsetCompliance = ICC_FAIL_ON_ERRORS;
  try {
    vd.SetVolumeIdentifier("my disc!");
    ADD_FAILURE() << "no error";
  } catch (const EIsoCharsetError& e) {
    // Positions count from 1, and the first offender is reported: the blank at 3, not the '!' at
    // 8.
    EXPECT_STREQ(e.what(), "ISO rule : char at position 3 ( ) in \"my disc!\" is not in the D-CHAR");
  }
  vd.SetVolumeIdentifier("SHORT_ID");  // the blank filler is not checked
  EXPECT_EQ(vd.GetVolumeIdentifier().substr(0, 8), "SHORT_ID");
  vd.SetJolietLevel(3);
  EXPECT_TRUE(vd.GetJoliet());
  vd.SetVolumeIdentifier("Mes vidéos");
  // Joliet takes two bytes a character, so the field holds 16: 10 of the name and 6 blanks. Lower
  // case and the accent pass although the setting is still to fail on errors.
  EXPECT_EQ(vd.GetVolumeIdentifier(), "Mes vidéos" + std::string(6, ' '));
  vd.SetJoliet(false);
  EXPECT_EQ(vd.GetJolietLevel(), 0);
}

TEST(IsoVolumeDescriptor, NamesOfFilesAndFoldersByMode) {
  const struct {
    const char* Name;
    bool File;
    int Mode;
    const char* Iso;
  } cases[] = {
      {"Holiday video.mpeg;1", true, 1, "HOLIDAY_.MPE"}, {"Holiday video.mpeg;1", true, 3, "HOLIDAY_VIDEO.MPEG"},
      {"my.folder", false, 1, "MY"},                     {"video.m2ts", true, 1, "VIDEO.M2T"},
      {"a-b~c#.txt", true, 0, "A_B_C_.TXT"},             {"a-b~c#.txt", true, 1, "A-B~C#.TXT"},
      {"FILE.TXT;12", true, 3, "FILE.TXT_12"},           {"café", true, 2, "CAF_"},
  };
  // In mode 1 "Holiday video.mpeg;1" loses ";1", is cut to 8 and 3 characters, and its blank
  // becomes an underscore. A suffix of ";12" is kept, with the semicolon replaced.
  for (const auto& c : cases) EXPECT_EQ(IsoNameOfMode(c.Name, c.File, c.Mode), c.Iso) << c.Name << " " << c.Mode;
  EXPECT_EQ(IsoFileName("video.m2ts", true, true), "VIDEO.M2T");
  EXPECT_EQ(IsoFileName("video.m2ts", false, true), "VIDEO.M2TS");
}

TEST(IsoVolumeDescriptor, SearchFindsDescriptorsByIndexInPlainAndRawSectors) {
  for (int sectorSize : {2048, 2352}) {
    SCOPED_TRACE(sectorSize);
    // A raw sector has 16 bytes of sync and header before its data, so descriptor 1 is at 17 *
    // 2352 + 16 = 40000.
    const int header = sectorSize == 2352 ? 16 : 0;
    std::vector<uint8_t> image(static_cast<size_t>(sectorSize) * 24, 0);
    const uint8_t types[] = {1, 0, 2, 255};
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = image.data() + static_cast<size_t>(sectorSize) * (16 + i) + header;
      p[0] = types[i];
      std::memcpy(p + 1, "CD001", 5);
      p[6] = 1;
    }
    TMemoryStream s(image);
    TIsoVD vd;
    vd.PhysicalSectorSize = sectorSize;
    ASSERT_TRUE(vd.SearchIsoVolume(s, 1));
    EXPECT_EQ(s.GetPosition(), int64_t{sectorSize} * 17 + header);
    EXPECT_EQ(vd.GetSectorOffset(), header);
    // The index counts from sector 16, not from where the previous search left the stream.
    ASSERT_TRUE(vd.SearchIsoVolume(s, 2));
    EXPECT_EQ(s.GetPosition(), int64_t{sectorSize} * 18 + header);
    EXPECT_FALSE(vd.SearchIsoVolume(s, 3));  // the terminator ends the search
    s.SetPosition(int64_t{sectorSize} * 18 + header);
    EXPECT_TRUE(vd.ReadFromStream(s));
    EXPECT_EQ(vd.GetVolumeDescriptorType(), 2);
  }
}

}  // namespace
}  // namespace zel
