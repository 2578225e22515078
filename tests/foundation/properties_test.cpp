/*
 * Exercises run-time property tables, creation of objects by class name, and collections that own
 * their items, using small fixture classes. The fixtures describe their properties in a static
 * Publish; the tests then read and write through TClassInfo and the generic Get and Set calls and
 * compare the outcome with the plain public fields. A setter counter and an event list in the
 * fixtures reveal which path a change took. Expected values depend on the order of the Publish
 * calls, the enumerator order and the declared defaults, so a change to a fixture usually means a
 * change to the tests below it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/persistent.h"

namespace zel {
namespace {

// The ordinals 0 to 2 are part of the tests: 3 is the first ordinal refused for a shade, and 8,
// the bit after those of three enumerators, is refused for a set of them.
enum EShade : uint8_t { shLight, shMedium, shDark };
// Names go in enumerator order, since the tests ask for a name by ordinal and expect 2 to give
// shDark.
ZEL_PUBLISHED_ENUM(EShade, shLight, shMedium, shDark)

class TNested : public TPersistent {
  ZEL_PERSISTENT(TNested, TPersistent)
  static void Publish(TPublisher<TNested>& p) { p.Prop("depth", &TNested::Fdepth); }
  int32_t Fdepth = 0;
};

// Offers one property reached through accessors and one bound straight to a field, so both routes
// can be told apart.
class TBase : public TPersistent {
  ZEL_PERSISTENT(TBase, TPersistent)
  static void Publish(TPublisher<TBase>& p) {
    // The 7 is the declared default of count; small declares none, so restoring defaults leaves it
    // alone.
    p.Prop("count", &TBase::Getcount, &TBase::Setcount, 7).Prop("small", &TBase::Fsmall);
  }
  int32_t Getcount() const { return Fcount; }
  void Setcount(int32_t v) {
    Fcount = v;
    // Counting here lets a test prove that a generic write called the setter instead of storing
    // into Fcount directly.
    ++FSetterCalls;
  }
  // Starts at the same 7 that Publish declares. The two are written separately and have to be
  // changed together.
  int32_t Fcount = 7;
  uint8_t Fsmall = 0;
  int FSetterCalls = 0;
};

class TDerived : public TBase {
  ZEL_PERSISTENT(TDerived, TBase)
  static void Publish(TPublisher<TDerived>& p) {
    // The chain order fixes the table order: after the two inherited entries, Big is entry 2 and
    // label entry 10, and the tests index by these numbers.
    p.Prop("Big", &TDerived::Fbig)
        .Prop("ratio", &TDerived::Fratio, 0.5)
        .Prop("gain", &TDerived::Fgain)
        .Prop("on", &TDerived::Fon, true)
        .Prop("text", &TDerived::Ftext, std::string("none"))
        .Prop("shade", &TDerived::Fshade, shMedium)
        .Prop("shades", &TDerived::Fshades)
        .Prop("nested", &TDerived::Fnested)
        .Prop("label", &TDerived::Getlabel);
  }
  // Published with a getter alone, which makes the property read-only.
  std::string Getlabel() const { return "fixed"; }
  int64_t Fbig = 0;
  double Fratio = 0.5;
  float Fgain = 0;
  bool Fon = true;
  std::string Ftext = "none";
  EShade Fshade = shMedium;
  TSet<EShade> Fshades;
  TNested Fnested;
};

// Has no default constructor, so it can be registered but not created by name.
class TNeedsArgs : public TPersistent {
  ZEL_PERSISTENT(TNeedsArgs, TPersistent)
  explicit TNeedsArgs(int) {}
};

class TNamedItem : public TCollectionItem {
  ZEL_PERSISTENT(TNamedItem, TCollectionItem)
  static void Publish(TPublisher<TNamedItem>& p) { p.Prop("tag", &TNamedItem::Ftag); }
  std::string Ftag;

 protected:
  // Called on the source with the target as argument. A target that is no TNamedItem goes on to
  // the base class, which decides what to do with it.
  void AssignTo(TPersistent& dest) const override {
    if (auto* d = dynamic_cast<TNamedItem*>(&dest)) return void(d->Ftag = Ftag);
    TCollectionItem::AssignTo(dest);
  }
};

// Records what a collection tells its descendants.
class TWatchedCollection : public TCollection {
  // Naming TNamedItem as the item class is what makes the unchecked casts in Item and Notify
  // valid.
  ZEL_PERSISTENT(TWatchedCollection, TCollection)
  TWatchedCollection() : TCollection(TNamedItem::StaticClassInfo()) {}
  TNamedItem* Item(int i) const { return static_cast<TNamedItem*>(GetItem(i)); }
  std::vector<std::string> FEvents;

 protected:
  // A null item stands for a change to the collection as a whole, such as Clear.
  void Update(TCollectionItem* item) override { FEvents.push_back(item ? "update item" : "update all"); }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // The tag is read at the moment of the call, so an item that was never given one is logged
    // with nothing after the space.
    FEvents.push_back((action == cnAdded ? "added " : "deleting ") + static_cast<TNamedItem*>(item)->Ftag);
  }
};

std::vector<std::string> Tags(const TWatchedCollection& c) {
  std::vector<std::string> tags;
  for (int i = 0; i < c.Count(); ++i) tags.push_back(c.Item(i)->Ftag);
  return tags;
}

TEST(PublishedProperties, TableListsAncestorsFirstWithKindsFromTypes) {
  const TClassInfo& info = TDerived::StaticClassInfo();
  EXPECT_EQ(info.Name(), "TDerived");
  EXPECT_EQ(info.Parent(), &TBase::StaticClassInfo());
  EXPECT_TRUE(info.InheritsFrom(TPersistent::StaticClassInfo()));
  EXPECT_FALSE(TBase::StaticClassInfo().InheritsFrom(info));

  struct Row {
    const char* name;
    TPropertyKind kind;
  };
  // Base class entries come first, then those of TDerived, each in publishing order. The kind
  // follows from the C++ type: int32_t and uint8_t give pkInteger, int64_t gives pkInt64.
  const Row expected[] = {
      {"count", TPropertyKind::pkInteger}, {"small", TPropertyKind::pkInteger},
      {"Big", TPropertyKind::pkInt64},     {"ratio", TPropertyKind::pkFloat},
      {"gain", TPropertyKind::pkFloat},    {"on", TPropertyKind::pkBoolean},
      {"text", TPropertyKind::pkString},   {"shade", TPropertyKind::pkEnumeration},
      {"shades", TPropertyKind::pkSet},    {"nested", TPropertyKind::pkObject},
      {"label", TPropertyKind::pkString},
  };
  const auto& props = info.Properties();
  // Stops the test on a size mismatch, as the loop would otherwise read past the end of the
  // expected rows.
  ASSERT_EQ(props.size(), std::size(expected));
  for (size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].Name(), expected[i].name);
    EXPECT_EQ(props[i].Kind(), expected[i].kind) << expected[i].name;
  }
  // Lookup ignores case and returns the table's own entry, hence the comparison of addresses.
  EXPECT_EQ(info.FindProperty("BIG"), &props[2]);
  EXPECT_EQ(info.FindProperty("missing"), nullptr);
  // The upper limit comes from the uint8_t field behind small.
  EXPECT_EQ(props[1].MaxValue(), 255);
  EXPECT_EQ(props[7].EnumInfo()->Name(2), "shDark");
  EXPECT_EQ(props[9].ObjectClass(), &TNested::StaticClassInfo());
  EXPECT_TRUE(props[10].IsReadOnly());

  // An object reports its own class through a base reference.
  TDerived d;
  const TPersistent& asBase = d;
  EXPECT_EQ(asBase.ClassName(), "TDerived");
}

TEST(PublishedProperties, GenericAccessReadsAndWritesThroughFieldsAndAccessors) {
  TDerived d;
  const TClassInfo& info = d.ClassInfo();
  SetOrdProp(d, *info.FindProperty("count"), 42);
  EXPECT_EQ(d.Fcount, 42);
  EXPECT_EQ(d.FSetterCalls, 1);
  // Needs more than 32 bits, so a value narrowed on the way would show.
  SetOrdProp(d, *info.FindProperty("Big"), int64_t{1} << 40);
  // 0.25 is exact in binary, so the float can be compared for equality.
  SetFloatProp(d, *info.FindProperty("gain"), 0.25);
  SetOrdProp(d, *info.FindProperty("on"), 0);
  SetStrProp(d, *info.FindProperty("text"), "hello");
  SetOrdProp(d, *info.FindProperty("shade"), shDark);
  SetOrdProp(d, *info.FindProperty("shades"), TSet<EShade>{shLight, shDark}.Bits());
  EXPECT_EQ(d.Fbig, int64_t{1} << 40);
  EXPECT_EQ(d.Fgain, 0.25f);
  EXPECT_FALSE(d.Fon);
  EXPECT_EQ(d.Ftext, "hello");
  EXPECT_EQ(d.Fshade, shDark);
  EXPECT_TRUE(d.Fshades.Contains(shDark) && !d.Fshades.Contains(shMedium));
  EXPECT_EQ(GetStrProp(d, *info.FindProperty("label")), "fixed");
  // The property hands out the address of the embedded member, not a copy.
  EXPECT_EQ(GetObjectProp(d, *info.FindProperty("nested")), &d.Fnested);
}

TEST(PublishedProperties, ValuesThatDoNotFitAreRefusedAndMisuseIsCaught) {
  TDerived d;
  const TClassInfo& info = d.ClassInfo();
  // One past each end of a byte. Plain truncation would have stored 0 and 255 without complaint.
  EXPECT_THROW(SetOrdProp(d, *info.FindProperty("small"), 256), EPropertyError);
  EXPECT_THROW(SetOrdProp(d, *info.FindProperty("small"), -1), EPropertyError);
  EXPECT_THROW(SetOrdProp(d, *info.FindProperty("shade"), 3), EPropertyError);
  EXPECT_THROW(SetOrdProp(d, *info.FindProperty("shades"), 8), EPropertyError);
  EXPECT_THROW(SetOrdProp(d, *info.FindProperty("on"), 2), EPropertyError);
  // A finite double, yet far above the largest float, about 3.4e38.
  EXPECT_THROW(SetFloatProp(d, *info.FindProperty("gain"), 1e300), EPropertyError);
  EXPECT_THROW(SetStrProp(d, *info.FindProperty("label"), "x"), EPropertyError);
  // Refused writes must leave the earlier value in place.
  EXPECT_EQ(d.Fsmall, 0);
  EXPECT_EQ(d.Fshade, shMedium);
  EXPECT_EQ(d.Fgain, 0.0f);

  // Wrong kind, or a property of another class: programming errors.
  EXPECT_THROW(GetFloatProp(d, *info.FindProperty("count")), EAssertionFailed);
  EXPECT_THROW(GetObjectProp(d, *info.FindProperty("text")), EAssertionFailed);
  TNested n;
  // The property belongs to TBase, and TNested does not derive from it; using its accessor on n
  // would touch memory of the wrong type.
  EXPECT_THROW(GetOrdProp(n, *info.FindProperty("count")), EAssertionFailed);
}

TEST(PublishedProperties, DefaultsAreRestoredThroughTheWriters) {
  TDerived d;
  // Assigned directly, bypassing Setcount, so the single setter call counted below can come only
  // from the restore.
  d.Fcount = 1;
  d.Fratio = 9;
  d.Fon = false;
  d.Ftext = "changed";
  d.Fshade = shLight;
  d.Fsmall = 5;  // no default declared: stays
  RestorePropertyDefaults(d);
  EXPECT_EQ(d.Fcount, 7);
  EXPECT_EQ(d.FSetterCalls, 1);
  EXPECT_EQ(d.Fratio, 0.5);
  EXPECT_TRUE(d.Fon);
  EXPECT_EQ(d.Ftext, "none");
  EXPECT_EQ(d.Fshade, shMedium);
  EXPECT_EQ(d.Fsmall, 5);
}

TEST(PublishedProperties, EnumerationNamesComeFromTheDeclaration) {
  const TEnumInfo& info = EnumInfoOf<EShade>();
  EXPECT_EQ(info.TypeName(), "EShade");
  EXPECT_EQ(info.Count(), 3);
  EXPECT_EQ(info.Name(1), "shMedium");
  // Out of range gives an empty name, and an unknown name gives -1; neither throws.
  EXPECT_EQ(info.Name(3), "");
  EXPECT_EQ(info.Value("SHDARK"), 2);
  // Shares its start with shDark, so it shows that whole names are compared.
  EXPECT_EQ(info.Value("shDarker"), -1);
  EXPECT_EQ(BooleanEnumInfo().Value("true"), 1);
}

TEST(ClassRegistry, CreatesRegisteredClassesByName) {
  RegisterPersistentClass(TDerived::StaticClassInfo());
  RegisterPersistentClass(TDerived::StaticClassInfo());  // again: no effect
  RegisterPersistentClass(TNeedsArgs::StaticClassInfo());
  EXPECT_EQ(FindPersistentClass("tderived"), &TDerived::StaticClassInfo());
  auto obj = CreatePersistent("TDerived");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->ClassName(), "TDerived");
  EXPECT_NE(dynamic_cast<TDerived*>(obj.get()), nullptr);
  // Null covers both a registered class that cannot be default-constructed and a name nobody
  // registered.
  EXPECT_EQ(CreatePersistent("TNeedsArgs"), nullptr);
  EXPECT_EQ(CreatePersistent("TUnknown"), nullptr);

  // Another class under a taken name is refused.
  static const TClassInfo impostor("TDerived", &TPersistent::StaticClassInfo(), nullptr);
  // The name matches but the class info is a different object, unlike the harmless repeat above.
  EXPECT_THROW(RegisterPersistentClass(impostor), EZelException);
}

TEST(Collection, OwnsOrdersAndNotifies) {
  TWatchedCollection c;
  EXPECT_EQ(c.ClassInfo().ItemClass(), &TCollectionItem::StaticClassInfo());  // declared, not runtime
  EXPECT_EQ(&c.ItemClass(), &TNamedItem::StaticClassInfo());
  for (const char* tag : {"a", "b", "c"}) static_cast<TNamedItem*>(c.Add())->Ftag = tag;
  // Goes in before the item now at 1, turning a, b, c into a, x, b, c.
  static_cast<TNamedItem*>(c.Insert(1))->Ftag = "x";
  EXPECT_EQ(Tags(c), (std::vector<std::string>{"a", "x", "b", "c"}));
  EXPECT_EQ(c.Item(2)->Index(), 2);
  EXPECT_EQ(c.Item(0)->Collection(), &c);
  EXPECT_EQ(c.Item(0)->GetOwner(), &c);

  // The target is the index the item ends up with: a leaves 0, the others close up, and it lands
  // at 3.
  c.Move(0, 3);
  EXPECT_EQ(Tags(c), (std::vector<std::string>{"x", "b", "c", "a"}));
  c.Item(3)->SetIndex(1);
  EXPECT_EQ(Tags(c), (std::vector<std::string>{"x", "a", "b", "c"}));

  // Taken before the deletion, because the item is gone afterwards.
  const uint32_t idOfB = c.Item(2)->ID();
  c.Delete(2);
  EXPECT_EQ(c.FindItemID(idOfB), nullptr);
  EXPECT_EQ(static_cast<TNamedItem*>(c.Add())->ID() > idOfB, true);  // ids are never reused
  // Four items remain, x, a, c and an untagged one, so 4 is the first index past the end.
  EXPECT_THROW(c.GetItem(4), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
  EXPECT_THROW(c.Insert(6), EListError);

  // Notifications: one Update per change outside updates; Clear reports once at its end.
  c.FEvents.clear();
  c.Clear();
  // Items go from last to first. The untagged item added last therefore leads, with an empty name.
  EXPECT_EQ(c.FEvents,
            (std::vector<std::string>{"deleting ", "deleting c", "deleting a", "deleting x", "update all"}));
  EXPECT_EQ(c.Count(), 0);
}

TEST(Collection, AssignCopiesItemsAndRefusesUnrelatedSources) {
  TWatchedCollection src;
  for (const char* tag : {"one", "two"}) static_cast<TNamedItem*>(src.Add())->Ftag = tag;
  TWatchedCollection dst;
  // Must vanish: Assign replaces the contents, it does not append.
  static_cast<TNamedItem*>(dst.Add())->Ftag = "old";
  dst.Assign(src);
  EXPECT_EQ(Tags(dst), Tags(src));
  // Equal tags but distinct objects, so each collection owns its own items.
  EXPECT_NE(dst.Item(0), src.Item(0));

  TNested n;
  // A try block rather than EXPECT_THROW, because the message is checked too.
  try {
    dst.Assign(n);
    FAIL() << "assigning an unrelated object must raise";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TNested to a TWatchedCollection");
  }
  // An item class has to descend from TCollectionItem.
  EXPECT_THROW(TCollection(TNested::StaticClassInfo()), EAssertionFailed);
}

}  // namespace
}  // namespace zel
