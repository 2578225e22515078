/*
 * Checks TStringList as a plain list, a sorted list, an owner of objects, a set of name=value
 * lines and a converter to and from delimited text. Most tests change a list step by step and
 * compare its whole content in joined form, so the order of the calls matters to every later
 * expectation. Object lifetimes are followed by counting destructor calls.
 */
#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/string_list.h"

namespace zel {
namespace {

// An empty list and a list holding one empty line both give "", so this text alone cannot tell
// them apart.
std::string Joined(const TStringList& l) {
  std::string out;
  for (int i = 0; i < l.Count(); ++i) out += (i ? "|" : "") + l[i];
  return out;
}

TEST(StringList, AddsInsertsDeletesAndFindsWithoutCase) {
  TStringList l;
  l.Add("Beta");
  l.Add("alpha");
  l.Insert(0, "Gamma");
  // An index equal to Count is allowed and appends.
  l.Insert(3, "delta");
  EXPECT_EQ(Joined(l), "Gamma|Beta|alpha|delta");
  EXPECT_EQ(l.IndexOf("ALPHA"), 2);
  EXPECT_EQ(l.IndexOf("epsilon"), -1);
  // From Gamma, Beta, alpha, delta: deleting index 1 leaves Gamma, alpha, delta; the exchange
  // gives delta, alpha, Gamma; moving the first line to index 1 gives alpha, delta, Gamma.
  l.Delete(1);
  l.Exchange(0, 2);
  l.Move(0, 1);
  EXPECT_EQ(Joined(l), "alpha|delta|Gamma");
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("ALPHA"), -1);
  EXPECT_THROW(l.Get(3), EStringListError);
  EXPECT_THROW(l.Delete(-1), EStringListError);
  EXPECT_THROW(l.Insert(5, "x"), EStringListError);
}

TEST(StringList, SortedModeKeepsOrderAndAppliesTheDuplicatesRule) {
  TStringList l;
  l.Add("pear");
  l.Add("Apple");
  l.Add("fig");
  l.SetSorted(true);
  EXPECT_EQ(Joined(l), "Apple|fig|pear");
  EXPECT_EQ(l.Add("banana"), 1);
  EXPECT_EQ(l.Add("APPLE"), 0);  // dupIgnore: the line that is there
  EXPECT_EQ(l.Count(), 4);
  int index = -1;
  EXPECT_TRUE(l.Find("FIG", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(l.Find("cherry", index));
  EXPECT_EQ(index, 2);  // where it would go
  EXPECT_EQ(l.IndexOf("Pear"), 3);

  l.SetDuplicates(dupAccept);
  EXPECT_EQ(l.Add("fig"), 3);  // after its equal
  EXPECT_EQ(Joined(l), "Apple|banana|fig|fig|pear");
  l.SetDuplicates(dupError);
  EXPECT_THROW(l.Add("Pear"), EStringListError);
  // The text "a" is no duplicate, so it is the sorted mode that refuses here: placing a line at a
  // chosen index could break the order that Find relies on.
  EXPECT_THROW(l.Insert(0, "a"), EStringListError);
  EXPECT_THROW(l.Put(0, "a"), EStringListError);
  EXPECT_THROW(l.Exchange(0, 1), EStringListError);
  EXPECT_EQ(l.Count(), 5);
}

// Counts destructions in a variable of the test, which must outlive each tracked object.
struct Tracked {
  explicit Tracked(int& deaths) : Deaths(deaths) {}
  ~Tracked() { ++Deaths; }
  int& Deaths;
};

TEST(StringList, OwnedObjectsAreDeletedExactlyOnce) {
  int deaths = 0;
  {
    TStringList owner(true);
    auto* a = new Tracked(deaths);
    owner.AddObject("a", a);
    owner.AddObject("b", new Tracked(deaths));
    owner.AddObject("c", new Tracked(deaths));
    EXPECT_EQ(owner.Object<Tracked>(0), a);
    EXPECT_EQ(owner.IndexOfObject(a), 0);

    TStringList borrower(true);  // copies refer to owner's objects and must not delete them
    borrower.Assign(owner);
    borrower.Clear();
    EXPECT_EQ(deaths, 0);

    owner.Delete(1);
    EXPECT_EQ(deaths, 1);
    owner.PutObject(0, new Tracked(deaths));  // replacing deletes the old one
    EXPECT_EQ(deaths, 2);
    // After Delete(1) the list holds a and c, so this takes out the object of c.
    delete static_cast<Tracked*>(owner.Extract(1));  // extracted: the caller's now
    EXPECT_EQ(deaths, 3);

    TStringList moved(std::move(owner));
    EXPECT_EQ(moved.Count(), 1);
  }
  // Four objects were made and each died once. A moved-from list that still deleted its objects
  // would push the count to five.
  EXPECT_EQ(deaths, 4);

  int kept = 0;
  {
    TStringList plain;
    // Declared after the list, so it is destroyed first; the list, which does not own it, must not
    // touch the pointer afterwards.
    Tracked t(kept);
    plain.AddObject("t", &t);
    plain.AddObject("n", nullptr);
  }
  EXPECT_EQ(kept, 1);  // only the stack object's own end
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  l.SetText("Ident=ZEL file\nversion=1\nplain line\nempty=\nurl=a=b");
  EXPECT_EQ(l.Names(0), "Ident");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.Values("VERSION"), "1");
  EXPECT_EQ(l.Values("url"), "a=b");
  // A missing name and an empty value both read as "".
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.ValueFromIndex(3), "");
  l.SetValue("version", "2");
  l.SetValue("new", "x");
  l.SetValue("Ident", "");  // an empty value removes the line
  EXPECT_EQ(Joined(l), "version=2|plain line|empty=|url=a=b|new=x");
  EXPECT_EQ(l.IndexOfName("NEW"), 4);
}

TEST(StringList, CommaAndDelimitedTextsRoundTrip) {
  // A run of blanks counts as one separator, but two commas enclose an empty item. An unclosed
  // quote runs to the end of the text.
  const struct {
    const char* text;
    const char* items;  // joined with "|"
  } reads[] = {
      {"a,b,c", "a|b|c"},
      {"a b  c", "a|b|c"},  // blanks separate too
      {" appName ,  fileName ", "appName|fileName"},
      {"\"two words\",x", "two words|x"},
      {"\"say \"\"hi\"\"\",y", "say \"hi\"|y"},
      {"a,,b", "a||b"},
      {"a,", "a|"},
      {"\"open", "open"},
      {"", ""},
  };
  for (const auto& r : reads) {
    TStringList l;
    l.SetCommaText(r.text);
    EXPECT_EQ(Joined(l), r.items) << r.text;
  }

  TStringList l;
  for (const char* s : {"plain", "two words", "comma,inside", "quote\"d", "", "\xC3\xA9t\xC3\xA9"}) l.Add(s);
  const std::string comma = l.CommaText();
  // Items with a blank, a comma or a quote are quoted, with inner quotes doubled. The empty item
  // is written as "" so that it survives the way back.
  EXPECT_EQ(comma, "plain,\"two words\",\"comma,inside\",\"quote\"\"d\",\"\",\xC3\xA9t\xC3\xA9");
  TStringList back;
  back.SetCommaText(comma);
  EXPECT_EQ(Joined(back), Joined(l));

  TStringList strict;
  strict.SetDelimiter(';');
  // In strict mode blanks neither separate items nor cause quoting.
  strict.SetStrictDelimiter(true);
  strict.SetDelimitedText("a b;c");
  EXPECT_EQ(Joined(strict), "a b|c");
  EXPECT_EQ(strict.DelimitedText(), "a b;c");
}

TEST(StringList, TextSplitsEveryLineBreak) {
  TStringList l;
  // CR LF counts as one break, and the break at the end opens no further line.
  l.SetText("one\r\ntwo\nthree\rfour\n\nsix\r\n");
  EXPECT_EQ(Joined(l), "one|two|three|four||six");
  EXPECT_EQ(l.Text(), "one\ntwo\nthree\nfour\n\nsix\n");
  l.SetLineBreak("\r\n");
  EXPECT_EQ(l.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n\r\nsix\r\n");
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
}

}  // namespace
}  // namespace zel
