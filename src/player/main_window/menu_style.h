#pragma once
// The drawing of the player's pop-up menus: entries on a dark grey field, the entry under the
// mouse as a dark blue field in a light frame, checked entries bold (stream entries then in
// the highlight colour) with a check picture, language pictures in front of the stream
// entries, and the theme's icons in front of the main commands. User-interface thread only.
//
// What an entry shows comes from its action's properties: "zelPicture" (the resource path of
// its language picture), "zelStreamEntry" (a stream entry or a " Disable" entry of the stream
// menus: its picture and check go in the stream columns) and "zelHighlight" (checked, it takes
// the highlight colour). A menu with "zelActionPictures" draws only its entries'
// "zelActionPicture" in front of the captions.

#include <QColor>
#include <QProxyStyle>

class QMenu;

namespace zel {

class TMenuStyle : public QProxyStyle {
 public:
  // The colours of the entries.
  static inline const QColor kBackground{69, 69, 69};
  static inline const QColor kHighlightText{145, 188, 253};
  static inline const QColor kSelectedFrame{211, 228, 254};
  static inline const QColor kSelectedField{30, 69, 158};
  static inline const QColor kDisabledText{160, 160, 164};
  static inline const QColor kSeparator{192, 192, 192};
  static constexpr int kTextLeft = 39;                     // the caption's left edge
  static constexpr double kDisabledPictureOpacity = 0.35;  // of a disabled entry's action picture

  TMenuStyle();

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

// The one style of the player's menus; it lives as long as the application.
TMenuStyle* MenuStyle();

// Gives the menu and its sub-menus the style, the theme's icons by entry name and the
// same again for sub-menus added later (each time the menu shows).
void ApplyMenuStyle(QMenu* menu);

// The style for a menu of actions (the playlist tree's pop-up menu): each entry shows its
// action's full-colour picture ("zelActionPicture", by the action's name) in a small box in
// front of the caption, and nothing else there.
void ApplyActionMenuStyle(QMenu* menu);

}  // namespace zel
