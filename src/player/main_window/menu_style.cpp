#include "player/main_window/menu_style.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <algorithm>
#include <cstring>

#include "player/common/theme_icons.h"

namespace zel {

namespace {

// The main commands' icons from the theme, by entry name (full-colour names: the symbolic
// ones are dark on the dark field).
struct TMenuIcon {
  const char* Entry;
  const char* Icon;
};
constexpr TMenuIcon kMenuIcons[] = {
    {"mnOpenBluRay", "folder-open"},
    {"mnLoadVideoFile", "document-open"},
    {"mnSettings", "preferences-system"},
    {"mnExit", "application-exit"},
    {"mnAbout", "help-about"},
    {"Addsubtitle", "list-add"},
    {"mnBackup", "media-optical"},
    {"mnConvert", "document-save-as"},
};

// The pictures of the actions of the tree's pop-up menu, by action name.
constexpr TMenuIcon kActionPictures[] = {
    {"ActPopUpPlay", "media-playback-start"}, {"ActPopUpPlayFromTheBegining", "media-seek-backward"},
    {"actOpenFile", "document-open"},         {"actLoadPlaylist", "folder-open"},
    {"actSavePlayList", "document-save-as"},  {"actToolBarMoveUp", "go-up"},
    {"actToolBarMoveDown", "go-down"},        {"actDelete", "edit-delete"},
};

const QIcon& CheckPicture() {
  static const QIcon icon(QStringLiteral(":/player/menu_check.svg"));
  return icon;
}

// The entry an option draws: the menu's action under the middle of its rectangle.
const QAction* ActionOf(const QStyleOption* option, const QWidget* widget) {
  const auto* menu = qobject_cast<const QMenu*>(widget);
  return menu ? menu->actionAt(option->rect.center()) : nullptr;
}

bool Flag(const QAction* a, const char* name) {
  return a && a->property(name).toBool();
}

// A picture in a box given by its left and right edges and insets from the entry's top and
// bottom, kept in its proportions and centred.
void PaintInBox(QPainter* p, const QIcon& icon, const QRect& entry, int left, int right, int top, int bottom,
                bool enabled) {
  const QRect box(entry.left() + left, entry.top() + top, right - left, entry.height() - top - bottom);
  if (box.width() <= 0 || box.height() <= 0 || icon.isNull()) return;
  icon.paint(p, box, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace

TMenuStyle::TMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                             const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (element == CE_MenuEmptyArea) {
    p->fillRect(option->rect, kBackground);
    return;
  }
  if (element != CE_MenuItem || !item) return QProxyStyle::drawControl(element, option, p, widget);

  const QRect r = item->rect;
  p->save();
  p->fillRect(r, kBackground);
  if (item->menuItemType == QStyleOptionMenuItem::Separator) {
    p->setPen(kSeparator);
    p->drawLine(r.left() + 1, r.top() + r.height() / 2, r.right() - 1, r.top() + r.height() / 2);
    p->restore();
    return;
  }
  const QAction* a = ActionOf(option, widget);
  const bool enabled = item->state & State_Enabled;
  const bool selected = enabled && (item->state & State_Selected);
  const bool checked = item->checked;
  if (selected) {
    p->fillRect(r.adjusted(1, 1, -1, -1), kSelectedFrame);
    p->fillRect(r.adjusted(2, 2, -2, -2), kSelectedField);
  }

  // Pictures: in a menu of actions, the action's picture in its box; a stream entry's
  // language picture with the check over its right half; the other entries the check or their
  // icon.
  if (widget && widget->property("zelActionPictures").toBool()) {
    // A disabled entry's picture is faded into the dark field (the toolkit's greyed pictures
    // are made for light ones).
    p->setOpacity(enabled ? 1.0 : kDisabledPictureOpacity);
    if (a) PaintInBox(p, a->property("zelActionPicture").value<QIcon>(), r, 8, 22, 4, 4, true);
    p->setOpacity(1.0);
  } else if (Flag(a, "zelStreamEntry")) {
    const QString picture = a->property("zelPicture").toString();
    if (!picture.isEmpty()) PaintInBox(p, QIcon(picture), r, 4, 28, 4, 4, enabled);
    if (checked) PaintInBox(p, CheckPicture(), r, 14, 38, 3, 3, enabled);
  } else if (checked) {
    PaintInBox(p, CheckPicture(), r, 14, 38, 3, 3, enabled);
  } else if (!item->icon.isNull()) {
    PaintInBox(p, item->icon, r, 5, 26, 4, 5, enabled);
  }

  QColor text = enabled ? QColor(Qt::white) : kDisabledText;
  if (checked && Flag(a, "zelHighlight")) text = kHighlightText;
  QFont f = item->font;
  f.setBold(checked);
  p->setFont(f);
  p->setPen(text);
  QString caption = item->text;
  QString shortcut;
  if (const int tab = caption.indexOf(QLatin1Char('\t')); tab >= 0) {
    shortcut = caption.mid(tab + 1);
    caption.truncate(tab);
  }
  // One pixel higher when the entry is not under the mouse.
  const QRect textRect = r.adjusted(kTextLeft, selected ? 0 : -1, -8, selected ? 0 : -1);
  p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic | Qt::TextSingleLine,
              caption);
  if (!shortcut.isEmpty())
    p->drawText(textRect.adjusted(0, 0, -item->reservedShortcutWidth / 4, 0),
                Qt::AlignVCenter | Qt::AlignRight, shortcut);
  if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
    // A small arrow at the right end.
    const int h = std::max(4, r.height() / 5);
    const QPoint tip(r.right() - 8, r.center().y());
    const QPoint pts[] = {tip, tip + QPoint(-h, -h), tip + QPoint(-h, h)};
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(text);
    p->drawPolygon(pts, 3);
  }
  p->restore();
}

void TMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                               const QWidget* widget) const {
  if (element == PE_PanelMenu || element == PE_FrameMenu) {
    p->save();
    if (element == PE_PanelMenu) p->fillRect(option->rect, kBackground);
    p->setPen(QColor(110, 110, 110));
    p->setBrush(Qt::NoBrush);
    p->drawRect(option->rect.adjusted(0, 0, -1, -1));
    p->restore();
    return;
  }
  QProxyStyle::drawPrimitive(element, option, p, widget);
}

QSize TMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (type != CT_MenuItem || !item) return QProxyStyle::sizeFromContents(type, option, size, widget);
  if (item->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), 5);
  QFont bold = item->font;
  bold.setBold(true);  // checked entries are bold: room for that whatever the state
  const QFontMetrics fm(bold);
  QString caption = item->text;
  caption.replace(QLatin1Char('\t'), QStringLiteral("    "));
  const int w = kTextLeft + fm.horizontalAdvance(caption) + 32;
  const int h = std::max(fm.height() + 10, 26);
  return QSize(w, h);
}

int TMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
      return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return 1;
    case PM_SubMenuOverlap:
      return 0;
    case PM_SmallIconSize:
      return 21;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

TMenuStyle* MenuStyle() {
  static TMenuStyle* style = [] {
    auto* s = new TMenuStyle();
    s->setParent(qApp);  // freed with the application
    return s;
  }();
  return style;
}

void ApplyMenuStyle(QMenu* menu) {
  if (!menu) return;
  if (menu->style() != MenuStyle()) menu->setStyle(MenuStyle());
  for (QAction* a : menu->actions()) {
    for (const TMenuIcon& i : kMenuIcons)
      if (a->objectName() == QLatin1String(i.Entry) && a->icon().isNull()) a->setIcon(ThemeIcon(i.Icon));
    if (QMenu* sub = a->menu()) ApplyMenuStyle(sub);
  }
  if (!menu->property("zelStyled").toBool()) {
    menu->setProperty("zelStyled", true);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { ApplyMenuStyle(menu); });
  }
}

void ApplyActionMenuStyle(QMenu* menu) {
  if (!menu) return;
  ApplyMenuStyle(menu);
  menu->setProperty("zelActionPictures", true);
  for (QAction* a : menu->actions())
    for (const TMenuIcon& i : kActionPictures)
      if (a->objectName() == QLatin1String(i.Entry) && a->property("zelActionPicture").isNull())
        a->setProperty("zelActionPicture", QVariant::fromValue(ThemeIcon(i.Icon)));
}

}  // namespace zel
