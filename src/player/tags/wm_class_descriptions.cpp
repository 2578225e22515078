/*
 * Holds two fixed tables that pair media class GUIDs with descriptions, and turns a GUID into
 * readable text by searching one of them. The tables are built at compile time through G and
 * handed out as spans, so callers pick the table and pass it to WmClassText.
 */
#include "player/tags/wm_class_descriptions.h"

namespace zel {

namespace {
// d4 carries the last eight GUID bytes in written order, whatever the byte order of the machine.
// The shift runs from 56 down to 0: for 0x86A148A42A28441E, D4[0] becomes 0x86 and D4[7] becomes
// 0x1E.
constexpr TTagGuid G(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  TTagGuid g;
  g.D1 = d1;
  g.D2 = d2;
  g.D3 = d3;
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(d4 >> (56 - 8 * i));
  return g;
}

constexpr TWmClassDescription kPrimary[] = {
    {G(0x00000000, 0x0000, 0x0000, 0x0000000000000000), "None"},
    {G(0xD1607DBC, 0xE323, 0x4BE2, 0x86A148A42A28441E), "music file"},
    {G(0xDB9830BD, 0x3AB3, 0x4FAB, 0x8A371A995F7FF74B), "video file"},
    {G(0x01CD0F29, 0xDA4E, 0x4157, 0x897B6275D50C4F11), "audio (not music) file"},
    {G(0xFCF24A76, 0x9A57, 0x4036, 0x990DE35DD8B244E1), "file that is neither audio or video"},
};

constexpr TWmClassDescription kSecondary[] = {
    {G(0x00000000, 0x0000, 0x0000, 0x0000000000000000), "None"},
    {G(0xE0236BEB, 0xC281, 0x4EDE, 0xA36D7AF76A3D45B5), "Audio book"},
    {G(0x3A172A13, 0x2BD9, 0x4831, 0x835B114F6A95943F), "Audio stand-up comedy"},
    {G(0x6677DB9B, 0xE5A0, 0x4063, 0xA1ADACEB52840CF1), "audio news"},
    {G(0x1B824A67, 0x3F80, 0x4E3E, 0x9CDEF7361B0F5F1B), "audio talk show"},
    {G(0x1FE2E091, 0x4E1E, 0x40CE, 0xB22D348C732E0B10), "Video news"},
    {G(0xD6DE1D88, 0xC77C, 0x4593, 0xBFBC9C61E8C373E3),
     "Web-based shows, short films, movie trailers, and so on"},
    {G(0x00033368, 0x5009, 0x4AC3, 0xA8205D2D09A4E7C1), "Sound clips from games"},
    {G(0xF24FF731, 0x96FC, 0x4D0F, 0xA2F55A3483682B1A), "Complete songs from game sound tracks"},
    {G(0xE3E689E2, 0xBA8C, 0x4330, 0x96DFA0EEEFFA6876), "Music videos"},
    {G(0xB76628F4, 0x300D, 0x443D, 0x9CB501C285109DAF), "General home video"},
    {G(0xA9B87FC9, 0xBD47, 0x4BF0, 0xAC4F655B89F7D868), "Featured films"},
    {G(0xBA7F258A, 0x62F7, 0x47A9, 0xB21F4651C42A000E), "Television shows"},
    {G(0x44051B5B, 0xB103, 0x4B5C, 0x92AB93060A9463F0),
     "Corporate video (recorded meetings, training , ...)"},
    {G(0x0B710218, 0x8C0C, 0x475E, 0xAF734C41C0C8F8CE), "Home video made from photographs"},
};
}  // namespace

// The span refers to static storage, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const TWmClassDescription> WmPrimaryClasses() {
  return kPrimary;
}
std::span<const TWmClassDescription> WmSecondaryClasses() {
  return kSecondary;
}

// A linear search through the given table only: a secondary GUID looked up in the primary table
// comes back as GUID text, not as a description.
std::string WmClassText(std::span<const TWmClassDescription> table, const TTagGuid& guid) {
  for (auto& e : table)
    if (e.guid == guid) return e.description;
  return GuidToString(guid);
}

}  // namespace zel
