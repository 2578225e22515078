#pragma once
// The common base of the processing chains (pictures, audio): an ordered, lockable list of
// filters that the chain owns, the filter base with its enabled flag, own lock, result counters
// and text configuration, and a registry of filter classes per chain kind.
//
// Threads: the chain's list lock guards the list and every chain operation (configuration and
// the concrete chains' processing); each filter's own lock guards its settings, so the UI thread
// may change settings while the engine's thread processes. Lock order: chain, then filter.
// class_index, index and friendly_name take the owner's list lock, so never call them while
// holding another chain's lock or a filter's own lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/persistent.h"
#include "foundation/rtl/string_list.h"

namespace zel {

enum Efilter_result : uint8_t { prOk, prSkip, prDisabled, prError, prFail };
constexpr int FILTER_RESULT_COUNT = prFail + 1;

class Tfilter_chain;

// A filter class (its published-property table, which also creates it).
using Tfilter_class = const TClassInfo*;

class Tfilter_base : public TPersistent {
  ZEL_PERSISTENT(Tfilter_base, TPersistent)

  Tfilter_base() = default;
  // Runs only the base UnInit: descendants free their work buffers in their own destructor
  // (or hold them in members); the chain calls the full UnInit before it frees a filter.
  ~Tfilter_base() override;

  virtual bool Getchanged() const { return FChanged; }
  virtual bool Getdirty() const { return FDirty; }
  // Releases work buffers; the next processing step rebuilds them.
  virtual void UnInit() {}
  // Clears the result counters and the time; descendants also forget their stream state.
  virtual void Reset();
  // The chain that holds the filter, or nullptr.
  TPersistent* GetOwner() const override;
  Tfilter_chain* owner() const { return Fowner; }

  // Class name without its first letter, lower case, first "_filter" removed, a leading "t"
  // removed, then "#" and class_index: the second equaliser of a chain is "equalizer#1".
  std::string Getfriendly_name() const;
  // Position in the owner's list, -1 without owner.
  int Getindex() const;
  // Exchanges the filter with the one at value (a swap, not a move).
  void Setindex(int value);
  // Filters of exactly this class before this one in the owner's list.
  int Getclass_index() const;
  bool Getenabled_dirty() const { return FEnabled && FDirty; }

  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // friendly_name followed by the filter's persistent text.
  std::string Getconfig() const;
  void Setconfig(const std::string& value);
  std::string Getdescription() const;
  void Setdescription(const std::string& value);
  // Filters that the chain's owner configures itself stay out of the configuration text.
  bool Getauto_config() const { return Fauto_config; }
  void Setauto_config(bool value) { Fauto_config = value; }

  int Getstats(Efilter_result r) const;
  int64_t Getticks() const;

 protected:
  // Stores a setting under the filter's lock and marks the filter dirty when it changed; the
  // writers of descendants' published properties go through it.
  template <class V>
  void WriteSetting(V& field, const V& value) {
    std::lock_guard g(FLock);
    if (field == value) return;
    field = value;
    FDirty = true;
  }

  mutable std::recursive_mutex FLock;  // the filter's own lock
  std::atomic<bool> FDirty{false};     // settings changed since the last preparation
  std::atomic<bool> FChanged{false};   // the last step changed the data
  std::atomic<bool> FEnabled{true};
  std::array<int, FILTER_RESULT_COUNT> FStats{};  // results per Efilter_result, under FLock
  int64_t FTicks = 0;                             // processing time, monotonic-clock ns, under FLock

 private:
  friend class Tfilter_chain;
  Tfilter_chain* Fowner = nullptr;  // borrowed: the chain owns the filter
  std::string Fdescription;         // under FLock
  std::atomic<bool> Fauto_config{false};
};

class Tfilter_pool;

class Tfilter_chain : public TPersistent {
  ZEL_PERSISTENT(Tfilter_chain, TPersistent)

  Tfilter_chain() = default;
  ~Tfilter_chain() override;

  // Takes ownership; returns the filter's index.
  int Add(std::unique_ptr<Tfilter_base> src);
  // index 0 .. Count.
  void Insert(std::unique_ptr<Tfilter_base> src, int index);
  // UnInit and free every filter.
  void Clear();
  void UnInit();
  void Reset();
  int Count() const;

  // The filter of exactly filterclass (or of that class name, ignoring case), skipping the
  // first `order` such filters.
  bool find(const TClassInfo& filterclass, Tfilter_base*& aFilter, int order = 0) const;
  bool find(std::string_view aClassName, Tfilter_base*& aFilter, int order = 0) const;
  // Raises EListError for an index outside the list.
  Tfilter_base* getfilter(int index) const;

  // The config texts of the filters without auto_config, in chain order, joined by ";\r\n".
  std::string GetConfig() const;
  // Configures the filters named by the groups of value (a group name selects the first filter
  // whose friendly name begins with it); unknown groups are skipped. Never adds, removes or
  // reorders filters.
  void SetConfig(const std::string& value);
  // One line "filter." + config + ";" per filter without auto_config.
  void read_configuration(TStringList& Sl) const;
  // Applies the lines that begin with "filter." (ignoring case); false when there are none.
  bool apply_configuration(const TStringList& Sl);

  // The concrete chain's filter classes; none for the base chain.
  virtual Tfilter_pool* pool() const { return nullptr; }

  // The list lock, for concrete chains' processing (re-entrant).
  std::recursive_mutex& ListLock() const { return FListLock; }

 private:
  friend class Tfilter_base;
  mutable std::recursive_mutex FListLock;
  std::vector<std::unique_ptr<Tfilter_base>> Flist;  // owned, in processing order
};

// The filter classes of one kind of chain, each at most once.
class Tfilter_pool {
 public:
  // The class's index; a class already registered keeps its index.
  int register_filter(Tfilter_class aClass);
  template <class F>
  int register_filter() {
    return register_filter(&F::StaticClassInfo());
  }
  // The first registered class whose name equals class_name exactly (case matters).
  bool find_filter(std::string_view class_name, Tfilter_class& aClass) const;
  // A new filter of that class, nullptr when the name is not registered.
  std::unique_ptr<Tfilter_base> create_filter(std::string_view class_name) const;
  int Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<Tfilter_class> FClasses;
};

}  // namespace zel
