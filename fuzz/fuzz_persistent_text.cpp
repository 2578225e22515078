// Reads arbitrary text as the persistent text of an object with every kind of property (a
// nested object, a collection, a tree of collections), then checks that the text written from
// what was read reads back to the same text and to equal objects.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/persistent_text.h"
#include "foundation/rtl/collection.h"

namespace zel {
namespace {

enum EFuzzMode : uint8_t { fmOff, fmAuto, fmManual };
ZEL_PUBLISHED_ENUM(EFuzzMode, fmOff, fmAuto, fmManual)

class TFuzzPoint : public TCollectionItem {
  ZEL_PERSISTENT(TFuzzPoint, TCollectionItem)
  static void Publish(TPublisher<TFuzzPoint>& p) {
    p.Prop("x", &TFuzzPoint::Fx).Prop("name", &TFuzzPoint::Fname);
  }
  float Fx = 0;
  std::string Fname;
};

class TFuzzPoints : public TCollection {
  ZEL_PERSISTENT(TFuzzPoints, TCollection)
  static void Publish(TPublisher<TFuzzPoints>& p) {
    p.Items<TFuzzPoint>().Prop("sorted", &TFuzzPoints::Fsorted);
  }
  TFuzzPoints() : TCollection(TFuzzPoint::StaticClassInfo()) {}
  bool Fsorted = false;
};

class TFuzzBox : public TPersistent {
  ZEL_PERSISTENT(TFuzzBox, TPersistent)
  static void Publish(TPublisher<TFuzzBox>& p) {
    p.Prop("left", &TFuzzBox::Fleft).Prop("mode", &TFuzzBox::Fmode);
  }
  int32_t Fleft = 0;
  EFuzzMode Fmode = fmOff;
};

class TFuzzNodes;
class TFuzzNode : public TCollectionItem {
  ZEL_PERSISTENT(TFuzzNode, TCollectionItem)
  static void Publish(TPublisher<TFuzzNode>& p);
  TFuzzNode();
  ~TFuzzNode() override;
  int32_t Fvalue = 0;
  std::unique_ptr<TFuzzNodes> Fchildren;
};

class TFuzzNodes : public TCollection {
  ZEL_PERSISTENT(TFuzzNodes, TCollection)
  static void Publish(TPublisher<TFuzzNodes>& p) { p.Items<TFuzzNode>(); }
  TFuzzNodes() : TCollection(TFuzzNode::StaticClassInfo()) {}
};

TFuzzNode::TFuzzNode() : Fchildren(std::make_unique<TFuzzNodes>()) {}
TFuzzNode::~TFuzzNode() = default;
void TFuzzNode::Publish(TPublisher<TFuzzNode>& p) {
  p.Prop("value", &TFuzzNode::Fvalue).Prop("children", &TFuzzNode::Fchildren);
}

class TFuzzAll : public TPersistent {
  ZEL_PERSISTENT(TFuzzAll, TPersistent)
  static void Publish(TPublisher<TFuzzAll>& p) {
    using T = TFuzzAll;
    p.Prop("count", &T::Fcount)
        .Prop("offset", &T::Foffset)
        .Prop("ratio", &T::Fratio)
        .Prop("level", &T::Flevel)
        .Prop("on", &T::Fon)
        .Prop("title", &T::Ftitle)
        .Prop("mode", &T::Fmode)
        .Prop("modes", &T::Fmodes)
        .Prop("box", &T::Fbox)
        .Prop("Points", &T::FPoints)
        .Prop("spare", &T::Fspare)
        .Prop("tree", &T::Ftree)
        .Prop("small", &T::Fsmall)
        .Prop("tail", &T::Ftail);
  }
  int32_t Fcount = 0;
  int64_t Foffset = 0;
  double Fratio = 0;
  float Flevel = 0;
  bool Fon = false;
  std::string Ftitle;
  EFuzzMode Fmode = fmOff;
  TSet<EFuzzMode> Fmodes;
  TFuzzBox Fbox;
  TFuzzPoints FPoints;
  std::unique_ptr<TFuzzBox> Fspare;  // null: writes nothing
  TFuzzNodes Ftree;
  int8_t Fsmall = 0;
  uint16_t Ftail = 0;
};

}  // namespace
}  // namespace zel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zel::TFuzzAll first;
  zel::PersistentFromText(first, text);
  // The tokenizer alone, over the whole text.
  {
    const char* p = text.data();
    const char* end = p + text.size();
    std::string name, value;
    while (zel::NextConfigToken(p, end, name, value)) {
      if (p >= end) std::abort();  // a token ends on its delimiter
      ++p;
    }
  }

  // Floats are written with 15 significant digits, so the first reading may lose digits; from
  // then on text and object must agree exactly.
  const std::string written = zel::PersistentToText(first, true);
  zel::TFuzzAll second, third;
  if (!zel::PersistentFromText(second, written)) std::abort();
  if (zel::PersistentToText(second, true) != written) std::abort();
  if (!zel::PersistentFromText(third, written)) std::abort();
  if (!zel::PersistentEquals(&second, &third)) std::abort();
  std::vector<zel::TDiffEntry> diff;
  if (zel::PersistentDiff(&second, &third, diff, false)) std::abort();
  zel::PersistentDiff(&first, &second, diff, false);

  // Without names the values go by position.
  const std::string bare = zel::PersistentToText(first, false);
  zel::TFuzzAll positional;
  zel::PersistentFromText(positional, bare);
  return 0;
}
