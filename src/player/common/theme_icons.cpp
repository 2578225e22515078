#include "player/common/theme_icons.h"

#include <QStandardPaths>

namespace zel {

namespace {

// Without a desktop Qt searches only its resources: add the icon folders of the XDG data
// folders and take Adwaita.
void EnsureIconTheme() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor")) return;
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& dir : QStandardPaths::locateAll(
           QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
    if (!paths.contains(dir)) paths << dir;
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(QStringLiteral("Adwaita"));
}

}  // namespace

QIcon ThemeIcon(const char* name) {
  EnsureIconTheme();
  return QIcon::fromTheme(QLatin1String(name));
}

}  // namespace zel
