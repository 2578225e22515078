#pragma once
// The localiser's view of a window and what it owns: a tree of named components, each with
// properties read and written as texts. The localiser walks this tree to collect the English
// texts and to put translations back; a toolkit adapter (the Qt one lives in platform/qt)
// presents its widgets through it. Used on the user-interface thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// How a localisable property holds its value.
enum TPropKind : uint8_t {
  PROP_ORDINAL,
  PROP_FLOAT,
  PROP_TEXT,
  PROP_STRINGS,           // a list of lines, translated line by line
  PROP_STRINGS_ASSTRING,  // a list of lines, translated as one text
  PROP_FONT,
  PROP_CLASS,  // an object, as "name=value" pairs joined by "|"
  PROP_COLLECTION,
  PROP_SET,
};

class ILocalisableComponent {
 public:
  virtual ~ILocalisableComponent() = default;

  // Empty for a component without a name, which is never localised.
  virtual std::string Name() const = 0;
  // A window owned by the application: the paths of the components below it start with its
  // name, so a button "Button1" on the main window is "frmMain.Button1".
  virtual bool IsForm() const = 0;
  // The components this one owns, in order.
  virtual std::vector<std::shared_ptr<ILocalisableComponent>> OwnedComponents() const = 0;
  // False once the toolkit object behind it is gone; texts set then change nothing.
  virtual bool Alive() const { return true; }

  // The kind of a published property; nothing when the component has no property of that
  // name (compared without regard to case).
  virtual std::optional<TPropKind> PropertyKind(std::string_view prop) const = 0;
  // Ordinal properties (used by the checks, "ShowHint" = 1).
  virtual std::optional<int64_t> GetOrdinal(std::string_view prop) const { return std::nullopt; }
  // The whole value as text: text kinds as they are, line lists as lines joined by line
  // breaks, objects as their pairs text.
  virtual std::string GetValueText(std::string_view prop) const = 0;
  // False when the text is not a valid value (the property keeps its value).
  virtual bool SetValueText(std::string_view prop, std::string_view text) = 0;
  // Line lists and collections: their items.
  virtual int ItemCount(std::string_view prop) const { return 0; }
  virtual std::string GetItemText(std::string_view prop, int index) const { return {}; }
  virtual bool SetItemText(std::string_view prop, int index, std::string_view text) { return false; }
};

using TLocalisableComponentPtr = std::shared_ptr<ILocalisableComponent>;

}  // namespace zel
