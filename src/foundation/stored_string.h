#pragma once
// Translatable texts as the localiser keeps them: each stored string holds its English
// original, a revision, and the translation read from a language file with the revision it
// was made for. Two collections, both owned by the localiser: the in-code strings, which code
// asks for by their English text, and the component strings, one per localisable property
// value of a window ("frmMain.ActLoad.Caption"). A hash index finds a string by its key.
// The collections are changed on the user-interface thread only; other threads translate
// through the localiser's published snapshot (localiser.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/localisable_component.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TMemIniFile;
class TStored_Strings;

enum TStored_string_status : uint8_t {
  STS_NEW_STRING,
  STS_INVALID,
  STS_NEED_UPDATE,
  STS_NEED_KEY,
  STS_CHECK_UPDATE,
  STS_UP_TO_DATE,
  STS_OBSOLETE,
};
// Bit n = status n.
using TStored_string_statuses = uint8_t;
constexpr TStored_string_statuses StatusBit(TStored_string_status s) {
  return static_cast<TStored_string_statuses>(1u << s);
}

// What the collections ask of the localiser that owns them.
class IStoredStringsOwner {
 public:
  virtual ~IStoredStringsOwner() = default;
  // The revision that new and updated English texts take.
  virtual int32_t CurrentRevision() const = 0;
  virtual void SetModified() = 0;
  virtual void StoredStringNotify(class TStored_string& item, TCollectionNotification action) = 0;
};

class TStored_string : public TCollectionItem {
  ZEL_PERSISTENT(TStored_string, TCollectionItem)
  static void Publish(TPublisher<TStored_string>& p) {
    p.Prop("original", &TStored_string::Getoriginal, &TStored_string::Setoriginal)
        .Prop("comment", &TStored_string::Fcomment)
        .Prop("revision", &TStored_string::Frevision, 0)
        .Prop("obsolete", &TStored_string::Fobsolete, false)
        .Prop("ValidationRequired", &TStored_string::GetValidationRequired,
              &TStored_string::SetValidationRequired, false);
  }

  const std::string& Getoriginal() const { return Foriginal; }
  void Setoriginal(const std::string& value);
  const std::string& locale() const { return Flocale; }
  void Setlocale(const std::string& value);
  int32_t locale_rev() const { return Flocale_rev; }
  void Setlocale_rev(int32_t value);
  const std::string& key() const { return Fkey; }
  void Setkey(const std::string& value);
  bool GetValidationRequired() const { return FValidationRequired; }
  void SetValidationRequired(bool value);

  std::string Fcomment;
  int32_t Frevision = 0;
  bool Fobsolete = false;

  // The key of the string in its collection.
  virtual std::string StringForSorting() const = 0;
  virtual void SetStringForSorting(const std::string& value) = 0;

  TStored_string_status status() const;
  // The validation key of the current translation: 8 upper-case hexadecimal digits.
  std::string BuildKey() const;
  bool KeyValid() const;
  // Decides whether the translation is used (and, for component strings, puts the chosen
  // text on the component). Returns whether the translation is in use.
  virtual bool update_locale(bool force) = 0;
  // Sets a new English text with the current revision; false when it is the same.
  bool update_original(const std::string& s);
  void clear_localisation();

 protected:
  friend class TStored_Strings;
  TStored_Strings* Strings() const;
  // Tells the collection that the key changes from oldKey to the current one.
  void Rekeyed(const std::string& oldKey);
  void Modified();

  std::string Foriginal;
  std::string Flocale;
  int32_t Flocale_rev = 0;  // 0: no translation
  std::string Fkey;
  bool FValidationRequired = false;
};

class Tin_code_string : public TStored_string {
  ZEL_PERSISTENT(Tin_code_string, TStored_string)
  static void Publish(TPublisher<Tin_code_string>& p) { p.Prop("tag", &Tin_code_string::Ftag); }

  std::string Ftag;  // free grouping label such as "Main_Form"
  bool OkToApply() const { return FOktoApply; }

  std::string StringForSorting() const override { return Foriginal; }
  void SetStringForSorting(const std::string& value) override { Setoriginal(value); }
  bool update_locale(bool force) override;

 private:
  friend class Tin_code_strings;
  bool FOktoApply = false;
};

class Tin_comp_string : public TStored_string {
  ZEL_PERSISTENT(Tin_comp_string, TStored_string)
  static void Publish(TPublisher<Tin_comp_string>& p) {
    p.Prop("name", &Tin_comp_string::Getname, &Tin_comp_string::Setname)
        .Prop("prop_name", &Tin_comp_string::Getprop_name, &Tin_comp_string::Setprop_name)
        .Prop("prop_index", &Tin_comp_string::Getprop_index, &Tin_comp_string::Setprop_index, -1);
  }

  const std::string& Getname() const { return Fname; }
  void Setname(const std::string& value);
  const std::string& Getprop_name() const { return Fprop_name; }
  void Setprop_name(const std::string& value);
  int32_t Getprop_index() const { return Fprop_index; }
  void Setprop_index(int32_t value);
  // The component the text belongs to; null until a walk finds it.
  const TLocalisableComponentPtr& source() const { return Fsource; }
  void Setsource(TLocalisableComponentPtr value) { Fsource = std::move(value); }

  // "name.prop_name", with ".prop_index" when it is 0 or more; empty without a name.
  std::string StringForSorting() const override;
  // Splits a key back: a last part that is an integer is the index.
  void SetStringForSorting(const std::string& value) override;
  bool update_locale(bool force) override;
  // Puts the English text back on the component.
  void restore_original();

 private:
  void SetKeyParts(std::string name, std::string propName, int32_t propIndex);

  std::string Fname;  // component path
  std::string Fprop_name;
  int32_t Fprop_index = -1;  // line or item of a list property, -1 for the whole value
  TLocalisableComponentPtr Fsource;
};

// Maps keys to stored strings: 512 buckets, the bucket chosen by a rotate-and-xor hash over
// the UTF-16 code units of the key; exact, case-sensitive lookup.
class TStored_StringHash {
 public:
  explicit TStored_StringHash(size_t bucketCount = 512) : FBuckets(bucketCount) {}
  static uint32_t HashOf(std::string_view key);
  void Add(const std::string& key, TStored_string* value);
  // Unlinks the entry of this key and value.
  void Remove(const std::string& key, const TStored_string* value);
  TStored_string* Find(std::string_view key) const;
  void Clear();

 private:
  struct TEntry {
    std::unique_ptr<TEntry> Next;
    std::string Key;
    TStored_string* Value;  // borrowed: the collection owns it
  };
  std::vector<std::unique_ptr<TEntry>> FBuckets;
};

class TStored_Strings : public TOwnedCollection {
  ZEL_PERSISTENT(TStored_Strings, TOwnedCollection)

  TStored_Strings(IStoredStringsOwner* owner, const TClassInfo& itemClass)
      : TOwnedCollection(nullptr, itemClass), FStringsOwner(owner) {}
  ~TStored_Strings() override;

  IStoredStringsOwner* StringsOwner() const { return FStringsOwner; }
  TStored_string* Item(int index) const { return static_cast<TStored_string*>(GetItem(index)); }
  int nb_valid_locales() const { return Fnb_valid_locales; }

  TStored_string* Find(std::string_view s) const { return FHash_List.Find(s); }
  bool Find(std::string_view s, int& index) const;
  TStored_string* Find_original(std::string_view s) const;
  TStored_string* Find_or_add(const std::string& s, bool* found = nullptr);
  TStored_string* direct_add(const std::string& s);
  int remove_obsolete();
  void Set_obsolete(bool value);
  void clear_localisation();
  virtual void restore_original();
  int update_locale(bool force);
  int Getstatus_count(TStored_string_status status) const;
  int Getstatuses_count(TStored_string_statuses statuses) const;

  // Language-file form (with the translations when with_locale) and reference-file form.
  void Save(TMemIniFile& ini, bool with_locale) const;
  // Reads the translations of the strings this collection holds; texts it does not hold are
  // skipped.
  virtual void Load(const TMemIniFile& ini) = 0;
  void Save_original(TMemIniFile& ini) const;
  // Replaces the collection by the strings of a reference file.
  virtual void Load_original(const TMemIniFile& ini) = 0;

 protected:
  friend class TStored_string;
  void Notify(TCollectionItem* item, TCollectionNotification action) override;
  virtual const char* SectionSuffix() const = 0;
  virtual void SaveItem(TMemIniFile& ini, const std::string& section, const TStored_string& s,
                        bool with_locale) const = 0;
  virtual void SaveItemOriginal(TMemIniFile& ini, const std::string& section,
                                const TStored_string& s) const = 0;
  void LoadLocale(const TMemIniFile& ini, const std::string& section, TStored_string& s) const;
  int32_t ReadCount(const TMemIniFile& ini) const;
  std::string CountKey() const;

  TStored_StringHash FHash_List;
  int Fnb_valid_locales = 0;

 private:
  IStoredStringsOwner* FStringsOwner;  // borrowed: the localiser owns this collection
};

class Tin_code_strings : public TStored_Strings {
  ZEL_PERSISTENT(Tin_code_strings, TStored_Strings)
  static void Publish(TPublisher<Tin_code_strings>& p) { p.Items<Tin_code_string>(); }

  explicit Tin_code_strings(IStoredStringsOwner* owner = nullptr)
      : TStored_Strings(owner, Tin_code_string::StaticClassInfo()) {}
  Tin_code_string* Item(int index) const { return static_cast<Tin_code_string*>(GetItem(index)); }

  void Load(const TMemIniFile& ini) override;
  void Load_original(const TMemIniFile& ini) override;
  void restore_original() override;

 protected:
  const char* SectionSuffix() const override { return "_INCODE"; }
  void SaveItem(TMemIniFile& ini, const std::string& section, const TStored_string& s,
                bool with_locale) const override;
  void SaveItemOriginal(TMemIniFile& ini, const std::string& section, const TStored_string& s) const override;
};

class Tin_comps_strings : public TStored_Strings {
  ZEL_PERSISTENT(Tin_comps_strings, TStored_Strings)
  static void Publish(TPublisher<Tin_comps_strings>& p) { p.Items<Tin_comp_string>(); }

  explicit Tin_comps_strings(IStoredStringsOwner* owner = nullptr)
      : TStored_Strings(owner, Tin_comp_string::StaticClassInfo()) {}
  Tin_comp_string* Item(int index) const { return static_cast<Tin_comp_string*>(GetItem(index)); }

  void Load(const TMemIniFile& ini) override;
  void Load_original(const TMemIniFile& ini) override;
  // Puts every English text back on its component.
  void restore_original() override;
  bool find_component(std::string_view name) const;
  int Remove_component_ref(const ILocalisableComponent* c);

 protected:
  const char* SectionSuffix() const override { return "_INCOMP"; }
  void SaveItem(TMemIniFile& ini, const std::string& section, const TStored_string& s,
                bool with_locale) const override;
  void SaveItemOriginal(TMemIniFile& ini, const std::string& section, const TStored_string& s) const override;
};

// "0000_INCODE" ...: the section of the string at index.
std::string StoredStringSection(int index, std::string_view suffix);

}  // namespace zel
