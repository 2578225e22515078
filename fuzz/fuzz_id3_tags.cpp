// Parses arbitrary bytes as a media file through every registered tag class, then reads every
// getter of every frame, and the data a frame left in the file. Parsing never raises for the
// content; no read leaves the bytes given or the clamps, and no block keeps more frames than
// its bound (an escaping exception, a sanitizer report or a trap is a fault).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "player/tags/id3v2_tag.h"
#include "player/tags/tagged_media.h"

namespace {
volatile uint64_t gSink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  RegisterId3TagClasses();
  TTaggedMedia media;
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  uint64_t sum = static_cast<uint64_t>(media.parse(s));
  sum += static_cast<uint64_t>(media.tag_size() + media.payload_start());
  auto e = media.GetEnumerator();
  while (e->MoveNext()) {
    auto f = e->GetCurrent();
    sum += f->tag_class().size() + f->lang().size() + f->value().size() + f->name().size();
    sum += f->data_type() + f->data_as_bool() + f->data_as_byte() + f->data_as_word();
    sum += static_cast<uint64_t>(f->data_as_int()) + static_cast<uint64_t>(f->data_as_int64());
    sum += static_cast<uint64_t>(f->data_as_double() != 0) + static_cast<uint64_t>(f->data_as_single() != 0);
    sum += f->data_as_guid().D1 + f->data_as_string().size();
    for (int i = 0; i < f->extra().Count(); ++i) sum += f->extra()[i].size();
    sum += f->match("TIT2") + f->match("Title");
    auto copy = f->get_data();
    if (copy) sum += static_cast<uint64_t>(copy->GetSize());
    std::vector<uint8_t> buf(static_cast<size_t>(f->copy_data(nullptr)));
    sum += static_cast<uint64_t>(f->copy_data(buf.data())) + f->data_bytes().size();
    // A picture left in the file is read from where its frame says, within the bytes given.
    std::string placed;
    if (f->data_place().Size > 0) sum += ReadDataPlace(s, f->data_place(), 1u << 20, placed) + placed.size();
  }
  for (const auto& fault : media.faults()) sum += std::string(fault->what()).size();
  for (int i = 0; i < media.Count(); ++i) {
    std::shared_ptr<ITagFrame> f;
    sum += media.GetTags(i)->find("APIC", f);
    // However many frames the bytes hold, a block keeps no more than its bound.
    if (const auto* v2 = dynamic_cast<const TID3V2Tag*>(media.GetTags(i).get());
        v2 && v2->Count() > kMaxTagFrames)
      __builtin_trap();
  }
  gSink = sum;
  return 0;
}
