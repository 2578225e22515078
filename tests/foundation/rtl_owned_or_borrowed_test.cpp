#include <gtest/gtest.h>

#include <memory>

#include "foundation/rtl/owned_or_borrowed.h"

namespace zel {
namespace {

struct TBase {
  explicit TBase(int* Freed) : FFreed(Freed) {}
  virtual ~TBase() { ++*FFreed; }
  int* FFreed;
};
struct TDerived : TBase {
  using TBase::TBase;
};

TEST(OwnedOrBorrowed, OnlyAnOwningHandleFreesItsObject) {
  int freed = 0;
  TDerived borrowed(&freed);
  {
    TOwnedOrBorrowed<TBase> b = Borrowing(borrowed);  // a derived object, seen as its base
    EXPECT_EQ(b.get(), &borrowed);
    EXPECT_FALSE(b.IsOwner());
    TOwnedOrBorrowed<TBase> o = Owning(std::make_unique<TDerived>(&freed));
    EXPECT_TRUE(o.IsOwner());
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1) << "the owned object went, the borrowed one stays";

  // Moving hands the object on once: the moved-from handle is empty and frees nothing.
  auto owned = std::make_unique<TDerived>(&freed);
  TBase* raw = owned.get();
  TOwnedOrBorrowed<TBase> first = Owning(std::move(owned));
  TOwnedOrBorrowed<TBase> second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_FALSE(first.IsOwner());
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(second.IsOwner());
  second = Borrowing(borrowed);  // assigning over an owner frees what it owned
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(&*second, &borrowed);
  EXPECT_FALSE(TOwnedOrBorrowed<TBase>(std::unique_ptr<TBase>()));
}

}  // namespace
}  // namespace zel
