/*
 * Lets a test build components by hand and pass them to code that knows only
 * ILocalisableComponent. Text, Lines and Ordinal fill a property and return the component, so
 * calls can be chained; Get and GetLines read back what the code under test wrote. Property names
 * are lower-cased on every access, so their case never matters.
 */
#pragma once
// A component tree in memory for the localiser tests: named properties of a given kind, text
// values, line lists and ordinals.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/localisable_component.h"
#include "foundation/rtl/unicode.h"

namespace zel::testing {

class TFakeComponent : public ILocalisableComponent {
 public:
  TFakeComponent(std::string name, bool form = false) : FName(std::move(name)), FForm(form) {}

  // The parent and the caller share ownership, so a test can keep the child to inspect it while
  // the parent lists it among its owned components.
  std::shared_ptr<TFakeComponent> Add(std::string name) {
    auto c = std::make_shared<TFakeComponent>(std::move(name));
    FOwned.push_back(c);
    return c;
  }
  // Replaces the whole property, kind included, if the name was already set; Lines and Ordinal do
  // the same.
  TFakeComponent& Text(const std::string& prop, std::string value) {
    FProps[AsciiLowerCase(prop)] = {PROP_TEXT, std::move(value), {}, 0};
    return *this;
  }
  TFakeComponent& Lines(const std::string& prop, std::vector<std::string> lines) {
    FProps[AsciiLowerCase(prop)] = {PROP_STRINGS, {}, std::move(lines), 0};
    return *this;
  }
  TFakeComponent& Ordinal(const std::string& prop, int64_t value) {
    FProps[AsciiLowerCase(prop)] = {PROP_ORDINAL, {}, {}, value};
    return *this;
  }
  // An unknown property throws std::out_of_range here, so a misspelt name fails the test, whereas
  // GetValueText answers with an empty string.
  std::string Get(const std::string& prop) const { return FProps.at(AsciiLowerCase(prop)).Text; }
  const std::vector<std::string>& GetLines(const std::string& prop) const {
    return FProps.at(AsciiLowerCase(prop)).Items;
  }
  // Only marks the component as gone. Writes then return false and change nothing, while reads
  // still work, so a test can check that nothing was written.
  void Kill() { FAlive = false; }

  std::string Name() const override { return FName; }
  bool IsForm() const override { return FForm; }
  std::vector<TLocalisableComponentPtr> OwnedComponents() const override {
    return {FOwned.begin(), FOwned.end()};
  }
  bool Alive() const override { return FAlive; }
  std::optional<TPropKind> PropertyKind(std::string_view prop) const override {
    const auto it = FProps.find(AsciiLowerCase(prop));
    return it == FProps.end() ? std::nullopt : std::optional(it->second.Kind);
  }
  std::optional<int64_t> GetOrdinal(std::string_view prop) const override {
    const auto it = FProps.find(AsciiLowerCase(prop));
    if (it == FProps.end() || it->second.Kind != PROP_ORDINAL) return std::nullopt;
    return it->second.Ordinal;
  }
  std::string GetValueText(std::string_view prop) const override {
    const auto it = FProps.find(AsciiLowerCase(prop));
    return it == FProps.end() ? std::string() : it->second.Text;
  }
  bool SetValueText(std::string_view prop, std::string_view text) override {
    const auto it = FProps.find(AsciiLowerCase(prop));
    if (it == FProps.end() || !FAlive) return false;
    it->second.Text = std::string(text);
    return true;
  }
  int ItemCount(std::string_view prop) const override {
    const auto it = FProps.find(AsciiLowerCase(prop));
    return it == FProps.end() ? 0 : int(it->second.Items.size());
  }
  std::string GetItemText(std::string_view prop, int index) const override {
    return FProps.at(AsciiLowerCase(prop)).Items.at(size_t(index));
  }
  // The check for a dead component comes first, so such a write is refused without looking up the
  // property. Otherwise a bad name or index throws; a negative index becomes a huge size_t and
  // throws too.
  bool SetItemText(std::string_view prop, int index, std::string_view text) override {
    if (!FAlive) return false;
    FProps.at(AsciiLowerCase(prop)).Items.at(size_t(index)) = std::string(text);
    return true;
  }

 private:
  // Kind tells which of the other fields holds the value; the rest are left empty or 0.
  struct TProp {
    TPropKind Kind;
    std::string Text;
    std::vector<std::string> Items;
    int64_t Ordinal;
  };
  std::string FName;
  bool FForm;
  bool FAlive = true;
  std::map<std::string, TProp> FProps;
  std::vector<std::shared_ptr<TFakeComponent>> FOwned;
};

}  // namespace zel::testing
