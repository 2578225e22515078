#pragma once
// Attributes of an interactive-graphics (menu) stream: its language.

#include <string>

#include "bluray/stream_attribute_type.h"

namespace zel {

class TStreamAttributeMenu : public TStreamAttributeType {
  ZEL_PERSISTENT(TStreamAttributeMenu, TStreamAttributeType)
  static void Publish(TPublisher<TStreamAttributeMenu>& p) {
    p.Prop("MBLanguageCode", &TStreamAttributeMenu::MBLanguageCode);
  }

  TStreamAttributeMenu() = default;

  std::string MBLanguageCode;
};

}  // namespace zel
