/*
 * Keeps filters in an ordered chain, makes them by class name from a pool of registered classes,
 * and turns their settings into text and back. A filter made by the pool has no owner until Add or
 * Insert hands it to a chain, which then owns it. Its place there decides its index and the number
 * in its friendly name, and that name is how configuration text finds it again. The chain's list
 * lock guards the order and each filter's own lock its values; where both are needed, the list
 * lock comes first.
 */
#include "foundation/filter_base.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/persistent_text.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

// --- Tfilter_base

Tfilter_base::~Tfilter_base() {
  // The derived part is already gone here, so only this class's UnInit can run.
  // Tfilter_chain::Clear therefore calls UnInit on its filters while they are still whole.
  Tfilter_base::UnInit();
}

void Tfilter_base::Reset() {
  std::lock_guard g(FLock);
  FStats.fill(0);
  FTicks = 0;
}

TPersistent* Tfilter_base::GetOwner() const {
  return Fowner;
}

// Drops the first letter of the class name and the first "_filter", then adds the class index: the
// first "TFoo_filter" in a chain is "foo#0", the second "foo#1". The name changes when filters of
// one class change places.
std::string Tfilter_base::Getfriendly_name() const {
  std::string name = AsciiLowerCase(ClassName().substr(std::min<size_t>(1, ClassName().size())));
  if (const size_t at = name.find("_filter"); at != std::string::npos) name.erase(at, 7);
  if (!name.empty() && name.front() == 't') name.erase(0, 1);
  return fmt::format("{}#{}", name, Getclass_index());
}

int Tfilter_base::Getindex() const {
  if (!Fowner) return -1;
  std::lock_guard g(Fowner->FListLock);
  const auto& list = Fowner->Flist;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int>(i);
  return -1;
}

// Swaps two places instead of shifting the filters between them: moving a to 2 in a, b, c gives c,
// b, a. An index outside the list is ignored.
void Tfilter_base::Setindex(int value) {
  if (!Fowner) return;
  std::lock_guard g(Fowner->FListLock);
  auto& list = Fowner->Flist;
  // Getindex takes the list lock again on the same thread, so FListLock has to allow nested
  // locking.
  const int current = Getindex();
  if (current < 0 || value < 0 || value >= static_cast<int>(list.size())) return;
  std::swap(list[static_cast<size_t>(current)], list[static_cast<size_t>(value)]);
}

// Counts the filters of exactly this class that stand earlier in the chain; 0 without an owner.
int Tfilter_base::Getclass_index() const {
  if (!Fowner) return 0;
  std::lock_guard g(Fowner->FListLock);
  int before = 0;
  for (const auto& f : Fowner->Flist) {
    if (f.get() == this) break;
    if (&f->ClassInfo() == &ClassInfo()) ++before;
  }
  return before;
}

void Tfilter_base::SetEnabled(bool value) {
  std::lock_guard g(FLock);
  FEnabled = value;
}

std::string Tfilter_base::Getconfig() const {
  // The name takes the owner's list lock: get it before the filter's own lock (chain first).
  std::string text = Getfriendly_name();
  std::lock_guard g(FLock);
  return text + PersistentToText(*this, true);
}

void Tfilter_base::Setconfig(const std::string& value) {
  std::lock_guard g(FLock);
  PersistentFromText(*this, value);
}

std::string Tfilter_base::Getdescription() const {
  std::lock_guard g(FLock);
  return Fdescription;
}

void Tfilter_base::Setdescription(const std::string& value) {
  std::lock_guard g(FLock);
  Fdescription = value;
}

int Tfilter_base::Getstats(Efilter_result r) const {
  std::lock_guard g(FLock);
  // A result number past the table gives 0 instead of reading beyond FStats.
  return r < FILTER_RESULT_COUNT ? FStats[r] : 0;
}

int64_t Tfilter_base::Getticks() const {
  std::lock_guard g(FLock);
  return FTicks;
}

// --- Tfilter_chain

Tfilter_chain::~Tfilter_chain() {
  Clear();
}

// The lock is held across both steps, so the index returned is the one where the filter was put.
int Tfilter_chain::Add(std::unique_ptr<Tfilter_base> src) {
  std::lock_guard g(FListLock);
  const int index = static_cast<int>(Flist.size());
  Insert(std::move(src), index);
  return index;
}

// Takes ownership of src, which must not be in a chain yet. index may equal the count, which
// appends; anything beyond raises EListError, and src is then destroyed with the argument.
void Tfilter_chain::Insert(std::unique_ptr<Tfilter_base> src, int index) {
  ZEL_ASSERT(src != nullptr && src->Fowner == nullptr, "a filter belongs to one chain");
  std::lock_guard g(FListLock);
  if (index < 0 || index > static_cast<int>(Flist.size()))
    Raise<EListError>(fmt::format("List index out of bounds ({})", index));
  src->Fowner = this;
  Flist.insert(Flist.begin() + index, std::move(src));
}

void Tfilter_chain::Clear() {
  std::lock_guard g(FListLock);
  // Every filter is shut down before the first one is destroyed.
  for (auto& f : Flist) f->UnInit();
  Flist.clear();
}

void Tfilter_chain::UnInit() {
  std::lock_guard g(FListLock);
  for (auto& f : Flist) f->UnInit();
}

void Tfilter_chain::Reset() {
  std::lock_guard g(FListLock);
  for (auto& f : Flist) f->Reset();
}

int Tfilter_chain::Count() const {
  std::lock_guard g(FListLock);
  return static_cast<int>(Flist.size());
}

// order counts matches from 0, so 1 asks for the second filter of the class. Class records are
// compared by address, so a derived class does not match. aFilter is left untouched when nothing
// is found.
bool Tfilter_chain::find(const TClassInfo& filterclass, Tfilter_base*& aFilter, int order) const {
  std::lock_guard g(FListLock);
  for (const auto& f : Flist) {
    if (&f->ClassInfo() != &filterclass) continue;
    if (order-- == 0) {
      aFilter = f.get();
      return true;
    }
  }
  return false;
}

bool Tfilter_chain::find(std::string_view aClassName, Tfilter_base*& aFilter, int order) const {
  std::lock_guard g(FListLock);
  for (const auto& f : Flist) {
    if (!SameTextAscii(f->ClassName(), aClassName)) continue;
    if (order-- == 0) {
      aFilter = f.get();
      return true;
    }
  }
  return false;
}

// The pointer is borrowed: it is valid only while the filter stays in the chain.
Tfilter_base* Tfilter_chain::getfilter(int index) const {
  std::lock_guard g(FListLock);
  if (index < 0 || index >= static_cast<int>(Flist.size()))
    Raise<EListError>(fmt::format("List index out of bounds ({})", index));
  return Flist[static_cast<size_t>(index)].get();
}

// Filters with auto_config are left out, here and in read_configuration.
std::string Tfilter_chain::GetConfig() const {
  std::lock_guard g(FListLock);
  std::string text;
  for (const auto& f : Flist) {
    if (f->Getauto_config()) continue;
    if (!text.empty()) text += ";\r\n";
    text += f->Getconfig();
  }
  return text;
}

// Reads groups of a name followed by "(" and hands each to the filter it names. Filters that are
// not mentioned keep their settings.
void Tfilter_chain::SetConfig(const std::string& value) {
  std::lock_guard g(FListLock);
  const char* p = value.data();
  const char* end = p + value.size();
  std::string name, token;
  while (NextConfigToken(p, end, name, token)) {
    if (*p != '(') {
      ++p;  // ";" between groups; any other delimiter at this level is stepped over too
      continue;
    }
    ++p;
    const std::string_view group = Trim(name, " ");
    Tfilter_base* target = nullptr;
    // Any name starts with an empty text, so without this test a nameless group would go to the
    // first filter.
    if (!group.empty()) {
      for (const auto& f : Flist) {
        // The name may be shortened: "foo" reaches the first filter in the chain whose name begins
        // so, "foo#1" the second of its class.
        if (f->Getfriendly_name().starts_with(group)) {
          target = f.get();
          break;
        }
      }
    }
    // A filter without published properties has nothing to read: step over its group.
    if (!target || target->ClassInfo().Properties().empty()) {
      SkipConfigGroup(p, end);
      continue;
    }
    std::lock_guard filterLock(target->FLock);
    // A group that cannot be read ends the whole run; groups applied before it stay in force.
    if (!PersistentFromText(*target, p, end)) return;
  }
}

// Each filter gives one entry, "filter." before its text and ";" after it, which lets
// apply_configuration strip the prefix and join the entries directly.
void Tfilter_chain::read_configuration(TStringList& Sl) const {
  std::lock_guard g(FListLock);
  for (const auto& f : Flist)
    if (!f->Getauto_config()) Sl.Add("filter." + f->Getconfig() + ";");
}

bool Tfilter_chain::apply_configuration(const TStringList& Sl) {
  std::string text;
  for (int i = 0; i < Sl.Count(); ++i) {
    const std::string& line = Sl[i];
    if (line.size() >= 7 && SameTextAscii(std::string_view(line).substr(0, 7), "filter."))
      text += line.substr(7);
  }
  if (text.empty()) return false;
  SetConfig(text);
  // True says that filter lines were found and passed on, not that every setting was accepted.
  return true;
}

// --- Tfilter_pool

int Tfilter_pool::register_filter(Tfilter_class aClass) {
  ZEL_ASSERT(aClass && aClass->InheritsFrom(Tfilter_base::StaticClassInfo()), "not a filter class");
  std::lock_guard g(FLock);
  const auto it = std::find(FClasses.begin(), FClasses.end(), aClass);
  // Registering a class again returns its first index, so the list holds no duplicates.
  if (it != FClasses.end()) return static_cast<int>(it - FClasses.begin());
  FClasses.push_back(aClass);
  return static_cast<int>(FClasses.size()) - 1;
}

bool Tfilter_pool::find_filter(std::string_view class_name, Tfilter_class& aClass) const {
  std::lock_guard g(FLock);
  for (Tfilter_class c : FClasses) {
    // Case counts here, unlike in the chain's find by class name.
    if (c->Name() == class_name) {
      aClass = c;
      return true;
    }
  }
  return false;
}

std::unique_ptr<Tfilter_base> Tfilter_pool::create_filter(std::string_view class_name) const {
  Tfilter_class c = nullptr;
  if (!find_filter(class_name, c)) return nullptr;
  std::unique_ptr<TPersistent> obj = c->Create();
  // The type is checked while obj still owns the object, so one that is no filter is freed on
  // return.
  if (!dynamic_cast<Tfilter_base*>(obj.get())) return nullptr;
  return std::unique_ptr<Tfilter_base>(static_cast<Tfilter_base*>(obj.release()));
}

int Tfilter_pool::Count() const {
  std::lock_guard g(FLock);
  return static_cast<int>(FClasses.size());
}

}  // namespace zel
