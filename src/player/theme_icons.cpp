/*
 * Fetches a named icon from the desktop theme, first switching to Adwaita when the theme name is
 * empty or hicolor.
 */
#include "player/theme_icons.h"

namespace zel {

QIcon ThemeIcon(const char* name) {
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  return QIcon::fromTheme(QLatin1String(name));
}

}  // namespace zel
