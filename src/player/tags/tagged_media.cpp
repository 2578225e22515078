/*
 * Offers a stream to the registered tag classes and answers questions about the blocks they
 * produce. parse walks a copy of the class list; each class that recognises its block creates one,
 * which reads the stream and joins Flist. The remaining methods take a snapshot of Flist and
 * combine the answers of its blocks. Classes must be registered before parse runs, as it sees just
 * those present at that moment.
 */
#include "player/tags/tagged_media.h"

#include <algorithm>
#include <mutex>

#include "foundation/rtl/exception_fwd.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
struct TRegistry {
  std::mutex lock;
  std::vector<TTagClass> classes;
};
TRegistry& Registry() {
  // Built on the first call, so a class can be registered even while other static objects are
  // still being initialised.
  static TRegistry r;
  return r;
}
}  // namespace

int RegisterTagClass(TTagClass cls) {
  ZEL_ASSERT(cls != nullptr, "Tag class is null");
  auto& r = Registry();
  std::lock_guard lock(r.lock);
  auto it = std::find(r.classes.begin(), r.classes.end(), cls);
  if (it != r.classes.end()) return static_cast<int>(it - r.classes.begin());
  r.classes.push_back(cls);
  return -1;
}

std::vector<TTagClass> TagClasses() {
  auto& r = Registry();
  std::lock_guard lock(r.lock);
  // The copy is made under the lock, so parse can probe and read without holding it.
  return r.classes;
}

int TTaggedMedia::parse(TStream& S) {
  int count = 0;
  const int64_t origin = S.GetPosition();
  for (TTagClass cls : TagClasses()) {
    // Every class looks from where the caller's stream stood, whatever the previous one read.
    S.Seek(origin, TSeekOrigin::soBeginning);
    if (cls->probe(S) == 0) continue;
    auto block = cls->create(this);
    bool ok = block->parse(S);
    // The block is added even when its parse fails, so faults() can still report it; Count() may
    // therefore exceed the number returned.
    Add(block);
    if (ok) ++count;
  }
  return count;
}

int TTaggedMedia::parse_file(const std::string& fn) {
  auto f = TZelFileStream::Create_to_read(fn);
  if (!f->Opened()) Raise<EFileError>("Cannot open file \"" + fn + "\". " + ErrnoText(f->OpenError()));
  return parse(*f);
}

std::unique_ptr<ITagFrameEnumerator> TTaggedMedia::GetEnumerator() const {
  std::vector<std::shared_ptr<TBaseTagFrame>> all;
  for (auto& block : Flist.Snapshot()) {
    auto frames = block->frames();
    all.insert(all.end(), frames.begin(), frames.end());
  }
  // The enumerator holds shared pointers, so its frames survive a later Clear().
  return std::make_unique<TTagFrameEnum>(std::move(all));
}

bool TTaggedMedia::find(std::string_view aName, std::shared_ptr<ITagFrame>& IFrame) const {
  IFrame.reset();
  for (auto& block : Flist.Snapshot())
    if (block->find(aName, IFrame)) return true;
  return false;
}

std::vector<std::shared_ptr<const std::exception>> TTaggedMedia::faults() const {
  std::vector<std::shared_ptr<const std::exception>> out;
  for (auto& block : Flist.Snapshot())
    if (auto f = block->fault()) out.push_back(std::move(f));
  return out;
}

int64_t TTaggedMedia::tag_size() const {
  int64_t n = 0;
  for (auto& block : Flist.Snapshot()) n += block->size();
  return n;
}

int64_t TTaggedMedia::payload_start() const {
  // With a 100-byte block at the start and a 128-byte block at the end, this gives 100 while
  // tag_size gives 228.
  int64_t n = 0;
  for (auto& block : Flist.Snapshot())
    if (!block->at_end()) n += block->size();
  return n;
}

}  // namespace zel
