/*
 * Gives the player settings their starting values and copies them between objects. Copying walks
 * the published property table, so a plain setting added there needs no change here; the text
 * styles are an owned list and are handled apart.
 */
#include "player/settings/qar_settings.h"
#include "foundation/rtl/exception_fwd.h"

#include <fmt/format.h>

namespace zel {

TqarSettings::TqarSettings(const std::string& iFullRegistryPath)
    : TZelSettings(iFullRegistryPath), FTypeSettings(std::make_unique<TTypeSettingList>(TSU_SUBTITLE)) {
  // The plain fields have no initialisers, so they get their values here. The style list must
  // already exist, because SetDefaults fills it.
  TqarSettings::SetDefaults();
}

TqarSettings::~TqarSettings() = default;

void TqarSettings::SetDefaults() {
  RestorePropertyDefaults(*this);
  FTypeSettings->Clear();
  FTypeSettings->Add()->SetDefault_style(true);
}

void TqarSettings::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TqarSettings*>(&dest);
  if (!d) Raise<EConvertError>(fmt::format("Cannot assign a {} to a {}", dest.ClassName(), ClassName()));
  TZelSettings::AssignTo(dest);
  const TClassInfo& base = TZelSettings::StaticClassInfo();
  for (const TPropInfo& prop : StaticClassInfo().Properties()) {
    if (base.FindProperty(prop.Name())) continue;  // the base's own settings are its business
    // Only the contents are assigned, so each object keeps the list it owns.
    if (prop.Kind() == TPropertyKind::pkCollection)
      d->FTypeSettings->Assign(*FTypeSettings);
    else if (!prop.IsReadOnly())
      SetPropValue(*d, prop, GetPropValue(*this, prop));
  }
}

}  // namespace zel
