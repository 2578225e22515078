#pragma once
// A list of UTF-8 strings, each with an attached object, as the class library's string list:
// case-insensitive (ASCII) lookups by default, an optional sorted mode with a duplicates
// rule, "name=value" lines, comma and delimited texts, and multi-line text. With
// OwnsObjects the list deletes the objects it holds when they are deleted, replaced or the
// list is cleared or destroyed. One thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

// What a sorted list does with a string it holds already.
enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  explicit TStringList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(TStringList&& other) noexcept;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& operator[](int index) const { return Get(index); }
  const std::string& Get(int index) const;
  void Put(int index, std::string_view s);

  void* GetObject(int index) const;
  template <typename T>
  T* Object(int index) const {
    return static_cast<T*>(GetObject(index));
  }
  // Attaches obj to line index; an owned object it replaces is deleted.
  template <typename T>
  void PutObject(int index, T* obj) {
    PutObjectImpl(index, obj, DeleterFor<T>());
  }

  // Adds s (at its sorted place in a sorted list) and returns its index. A sorted list that
  // holds s already returns that index under dupIgnore, raises under dupError.
  int Add(std::string_view s) { return AddImpl(s, nullptr, nullptr); }
  // As Add; the list takes ownership of obj only when it added the line (and OwnsObjects).
  template <typename T>
  int AddObject(std::string_view s, T* obj) {
    return AddImpl(s, obj, DeleterFor<T>());
  }
  int AddObject(std::string_view s, std::nullptr_t) { return AddImpl(s, nullptr, nullptr); }
  // Not allowed in a sorted list.
  void Insert(int index, std::string_view s) { InsertImpl(index, s, nullptr, nullptr); }
  template <typename T>
  void InsertObject(int index, std::string_view s, T* obj) {
    InsertImpl(index, s, obj, DeleterFor<T>());
  }
  void Delete(int index);
  // Removes line index and returns its object without deleting it.
  void* Extract(int index);
  void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);
  void AddStrings(const TStringList& other);
  // Copies the strings and object references of other; the objects stay other's.
  void Assign(const TStringList& other);
  std::vector<std::string> ToVector() const;

  int IndexOf(std::string_view s) const;
  int IndexOfObject(const void* obj) const;
  int IndexOfName(std::string_view name) const;
  // Binary search of a sorted list: true when found; index = its place or where it would go.
  bool Find(std::string_view s, int& index) const;
  void Sort();

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool value) { FOwnsObjects = value; }

  // "name=value" lines. Names(i) is empty for a line without the separator.
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(std::string_view name) const;
  // Replaces or adds the line of name; an empty value deletes it.
  void SetValue(std::string_view name, std::string_view value);

  // Delimited text: items joined by Delimiter, quoted with QuoteChar when they hold a blank,
  // a control character, the delimiter or the quote (or are empty). Reading splits at the
  // delimiter and, unless StrictDelimiter, at blanks, dropping blanks around items.
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  // The delimited text with "," and the double quote, blanks separating too.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // Every line followed by LineBreak ("\n" unless set). Reading splits at CR, LF and CR LF.
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string value) { FLineBreak = std::move(value); }
  std::string Text() const;
  void SetText(std::string_view text);

  // -1, 0 or 1 under the list's case rule.
  int CompareStrings(std::string_view a, std::string_view b) const;

 private:
  using TDeleter = void (*)(void*);
  struct TItem {
    std::string S;
    void* Object = nullptr;
    TDeleter Deleter = nullptr;  // how to delete Object when the list owns it
  };

  template <typename T>
  static TDeleter DeleterFor() {
    if constexpr (std::is_void_v<std::remove_cv_t<T>>) {
      return nullptr;  // an untyped object can only be held, never deleted
    } else {
      return [](void* p) { delete static_cast<T*>(p); };
    }
  }

  int AddImpl(std::string_view s, void* obj, TDeleter deleter);
  void PutObjectImpl(int index, void* obj, TDeleter deleter);
  std::string JoinDelimited(char delimiter, char quoteChar, bool strict) const;
  void SplitDelimited(std::string_view text, char delimiter, char quoteChar, bool strict);
  void InsertImpl(int index, std::string_view s, void* obj, TDeleter deleter);
  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  void Release(TItem& item);

  std::vector<TItem> FItems;
  bool FOwnsObjects = false;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  char FNameValueSeparator = '=';
  char FDelimiter = ',';
  char FQuoteChar = '"';
  bool FStrictDelimiter = false;
  std::string FLineBreak = "\n";
};

}  // namespace zel
