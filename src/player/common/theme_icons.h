#pragma once
// Icons of the freedesktop icon theme by their standard names. Without a desktop (the
// offscreen platform of the tests, a bare window manager) Qt knows no theme; the player then
// uses Adwaita, which the packages install, so its windows look the same everywhere.

#include <QIcon>

namespace zel {

QIcon ThemeIcon(const char* name);

}  // namespace zel
