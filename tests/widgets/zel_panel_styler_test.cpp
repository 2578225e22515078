#include "widgets/zel_panel_styler.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <functional>
#include <map>
#include <string>

#include "support/state_wait.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// Counts the paint events of the widgets it watches.
class TPaintCounter : public QObject {
 public:
  void Watch(QWidget& w) { w.installEventFilter(this); }
  int Count(QWidget& w) { return FCount[&w]; }
  void Reset() { FCount.clear(); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++FCount[o];
    return false;
  }

 private:
  std::map<QObject*, int> FCount;
};

QImage Solid(QColor c) {
  QImage i(8, 8, QImage::Format_RGB32);
  i.fill(c);
  return i;
}

// A form with a styler and three panels: a and b (b inside a frame of the form) use the styler,
// c does not; a sentinel beside them tells when a round of painting is over.
struct TStyledForm {
  TStyledForm() {
    form.resize(600, 400);
    styler = new TZELPanelStyler(&form);
    a = new TZELPanel(&form);
    auto* frame = new QWidget(&form);
    frame->setGeometry(260, 0, 260, 160);
    b = new TZELPanel(frame);
    c = new TZELPanel(&form);
    c->move(0, 160);
    sentinel = new QWidget(&form);
    sentinel->setGeometry(560, 300, 20, 20);
    a->SetStyler(styler);
    b->SetStyler(styler);
    for (QWidget* w :
         {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(c), sentinel})
      paints.Watch(*w);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, test::kStateDeadlineMs));
    Settle();
  }
  // Waits until everything asked to repaint so far has painted, then forgets the counts.
  void Settle() {
    Flush();
    paints.Reset();
  }
  // Everything asked to repaint so far has painted once the sentinel has.
  void Flush() {
    const int before = paints.Count(*sentinel);
    sentinel->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.Count(*sentinel) > before; }, test::kStateDeadlineMs));
  }

  bool app = (TestApp(), true);  // before any widget
  QWidget form;
  TZELPanelStyler* styler;
  TZELPanel *a, *b, *c;
  QWidget* sentinel;
  TPaintCounter paints;
};

// Each writer of the styler against three panels: a takes the new value and, where the
// panel's writer redraws, repaints; b, whose own value already is the new one, is left alone;
// c, without the styler, keeps its own. Writing the value the styler already holds does nothing,
// even to a panel that has since taken another value of its own.
TEST(ZelPanelStyler, EachWriterReachesThePanelsOfItsStylerWhoseValueDiffers) {
  TStyledForm f;
  struct TCase {
    const char* name;
    std::function<void(TZELPanelStyler&, bool)> write;  // the first or the second value
    std::function<void(TZELPanel&, bool)> own;          // the same values in the panel's own settings
    std::function<std::string(const TZELPanel&)> read;
    bool redraws;  // the panel's writer repaints it
  };
  const auto caption = [](auto set) {
    return [set](TZELPanel& p, bool second) { set(static_cast<TZELCustomCaption&>(p.Caption()), second); };
  };
  const auto styled = [](auto set) {
    return [set](TZELPanelStyler& s, bool second) {
      set(static_cast<TZELCustomCaption&>(s.CaptionSettings()), second);
    };
  };
  const auto text = [](auto v) { return std::to_string(int(v)); };
  const auto setBorderColor = [](auto& o, bool s) { o.SetBorderColor(s ? clRed : clBlue); };
  const auto setBorderSize = [](auto& o, bool s) { o.SetBorderSize(s ? 6 : 4); };
  const auto setCanCollaps = [](auto& o, bool s) { o.SetCanCollaps(!s); };
  const auto setCanMove = [](auto& o, bool s) { o.SetCanMove(!s); };
  const auto setCanSize = [](auto& o, bool s) { o.SetCanSize(!s); };
  const auto setColor = [](auto& o, bool s) { o.SetColor(s ? clYellow : clSilver); };
  const auto setCtl3D = [](auto& o, bool s) { o.SetCtl3D(!s); };
  const auto setCursor = [](auto& o, bool s) { o.SetCursor(s ? Qt::CrossCursor : Qt::PointingHandCursor); };
  const auto setShowButton = [](auto& o, bool s) { o.SetShowButton(!s); };
  const auto setAlignment = [](TZELCustomCaption& o, bool s) {
    o.SetAlignment(s ? TAlignment::taCenter : TAlignment::taRightJustify);
  };
  const auto setButtonColor = [](TZELCustomCaption& o, bool s) { o.SetButtonColor(s ? clLime : clMaroon); };
  const auto setButtonHover = [](TZELCustomCaption& o, bool s) {
    o.SetButtonColorOnHover(s ? clOlive : clGreen);
  };
  const auto setBarColor = [](TZELCustomCaption& o, bool s) { o.SetColor(s ? clFuchsia : clGray); };
  const auto setCollapsed = [](TZELCustomCaption& o, bool s) { o.SetColorCollapsed(s ? clWhite : clGray); };
  const auto setUnfocused = [](TZELCustomCaption& o, bool s) { o.SetColorUnfocused(s ? clRed : clLime); };
  const auto setHeight = [](TZELCustomCaption& o, bool s) { o.SetHeight(s ? 30 : 18); };
  const auto setVisible = [](TZELCustomCaption& o, bool s) { o.SetVisible(s); };
  const auto setFont = [](TZELCustomCaption& o, bool s) {
    QFont font = o.Font();
    font.setPointSize(s ? 11 : 7);
    o.SetFont(font);
  };
  const auto setEdges = [](TZELSizeableDirection& d, bool s) { d.SetSdRight(s); };
  const TCase cases[] = {
      {"BorderColor", [&](auto& s, bool v) { setBorderColor(s.BodySettings(), v); },
       [&](auto& p, bool v) { setBorderColor(p, v); }, [&](auto& p) { return text(p.BorderColor()); }, true},
      {"BorderSize", [&](auto& s, bool v) { setBorderSize(s.BodySettings(), v); },
       [&](auto& p, bool v) { setBorderSize(p, v); }, [&](auto& p) { return text(p.BorderSize()); }, true},
      {"CanCollaps", [&](auto& s, bool v) { setCanCollaps(s.BodySettings(), v); },
       [&](auto& p, bool v) { setCanCollaps(p, v); }, [&](auto& p) { return text(p.CanCollaps()); }, true},
      {"CanMove", [&](auto& s, bool v) { setCanMove(s.BodySettings(), v); },
       [&](auto& p, bool v) { setCanMove(p, v); }, [&](auto& p) { return text(p.CanMove()); }, false},
      {"CanSize", [&](auto& s, bool v) { setCanSize(s.BodySettings(), v); },
       [&](auto& p, bool v) { setCanSize(p, v); }, [&](auto& p) { return text(p.CanSize()); }, false},
      {"Color", [&](auto& s, bool v) { setColor(s.BodySettings(), v); },
       [&](auto& p, bool v) { setColor(p, v); }, [&](auto& p) { return text(p.Color()); }, true},
      {"Ctl3D", [&](auto& s, bool v) { setCtl3D(s.BodySettings(), v); },
       [&](auto& p, bool v) { setCtl3D(p, v); }, [&](auto& p) { return text(p.Ctl3D()); }, true},
      {"Cursor", [&](auto& s, bool v) { setCursor(s.BodySettings(), v); },
       [&](auto& p, bool v) { setCursor(p, v); }, [&](auto& p) { return text(p.Cursor()); }, false},
      {"Enabled", [](auto& s, bool v) { s.BodySettings().SetEnabled(!v); },
       [](auto& p, bool v) { p.setEnabled(!v); }, [&](auto& p) { return text(p.isEnabled()); }, true},
      {"ShowButton", [&](auto& s, bool v) { setShowButton(s.BodySettings(), v); },
       [&](auto& p, bool v) { setShowButton(p, v); }, [&](auto& p) { return text(p.ShowButton()); }, true},
      {"SizeableDirections", [&](auto& s, bool v) { setEdges(s.BodySettings().SizeableDirections(), v); },
       [&](auto& p, bool v) { setEdges(p.SizeableDirections(), v); },
       [&](auto& p) {
         const TZELSizeableDirection& d = p.SizeableDirections();
         return text(d.SdUp()) + text(d.SdDown()) + text(d.SdLeft()) + text(d.SdRight());
       },
       true},
      {"Caption.Alignment", styled(setAlignment), caption(setAlignment),
       [&](auto& p) { return text(p.Caption().Alignment()); }, true},
      {"Caption.ButtonColor", styled(setButtonColor), caption(setButtonColor),
       [&](auto& p) { return text(p.Caption().ButtonColor()); }, true},
      {"Caption.ButtonColorOnHover", styled(setButtonHover), caption(setButtonHover),
       [&](auto& p) { return text(p.Caption().ButtonColorOnHover()); }, true},
      {"Caption.Color", styled(setBarColor), caption(setBarColor),
       [&](auto& p) { return text(p.Caption().Color()); }, true},
      {"Caption.ColorCollapsed", styled(setCollapsed), caption(setCollapsed),
       [&](auto& p) { return text(p.Caption().ColorCollapsed()); }, true},
      {"Caption.ColorUnfocused", styled(setUnfocused), caption(setUnfocused),
       [&](auto& p) { return text(p.Caption().ColorUnfocused()); }, true},
      {"Caption.Height", styled(setHeight), caption(setHeight),
       [&](auto& p) { return text(p.Caption().Height()); }, true},
      {"Caption.Visible", styled(setVisible), caption(setVisible),
       [&](auto& p) { return text(p.Caption().Visible()); }, true},
      {"Caption.Font", styled(setFont), caption(setFont),
       [&](auto& p) { return text(p.Caption().Font().pointSize()); }, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    k.write(*f.styler, false);
    k.own(*f.b, true);
    const std::string cBefore = k.read(*f.c);
    f.Settle();

    k.write(*f.styler, true);
    f.Flush();
    const std::string value = k.read(*f.b);
    EXPECT_EQ(k.read(*f.a), value);
    EXPECT_EQ(k.read(*f.c), cBefore);
    EXPECT_EQ(f.paints.Count(*f.a) > 0, k.redraws);
    EXPECT_EQ(f.paints.Count(*f.b), 0);
    EXPECT_EQ(f.paints.Count(*f.c), 0);

    // The value the styler holds, written again, reaches nobody.
    k.own(*f.a, false);
    const std::string own = k.read(*f.a);
    ASSERT_NE(own, value);
    f.Settle();
    k.write(*f.styler, true);
    f.Flush();
    EXPECT_EQ(k.read(*f.a), own);
    EXPECT_EQ(f.paints.Count(*f.a), 0);
    EXPECT_EQ(f.paints.Count(*f.b), 0);
  }
}

// The backgrounds of a panel with a styler are the styler's: its own writers do nothing, and
// the styler's background writers repaint the panels that use it (and only those).
TEST(ZelPanelStyler, BackgroundsAreReadFromTheStylerAndItsWritersRepaint) {
  TStyledForm f;
  f.a->Caption().SetVisible(true);
  f.a->Caption().SetHeight(16);
  f.c->SetBackgroundImage(Solid(Qt::blue));
  ASSERT_EQ(f.c->BackgroundType(), TBackgroundType::btImage);
  // A styled panel's own writers change nothing.
  f.a->SetBackgroundImage(Solid(Qt::blue));
  f.a->Caption().SetBackgroundImage(Solid(Qt::blue));
  EXPECT_EQ(f.a->BackgroundType(), TBackgroundType::btSolid);
  EXPECT_TRUE(f.a->BackgroundImage().isNull());
  EXPECT_EQ(f.a->Caption().BackgroundType(), TBackgroundType::btSolid);
  f.Settle();

  struct TCase {
    const char* name;
    std::function<void(TZELPanelStyler&)> write;
    std::function<bool(const TZELPanel&)> took;
  };
  const QImage red = Solid(Qt::red), green = Solid(Qt::green);
  const TCase cases[] = {
      {"body image", [&](auto& s) { s.BodySettings().SetBackgroundImage(red); },
       [&](auto& p) { return p.BackgroundImage() == red; }},
      {"body type", [](auto& s) { s.BodySettings().SetBackgroundType(TBackgroundType::btImage); },
       [](auto& p) { return p.BackgroundType() == TBackgroundType::btImage; }},
      {"caption image", [&](auto& s) { s.CaptionSettings().SetBackgroundImage(green); },
       [&](auto& p) { return p.Caption().BackgroundImage() == green; }},
      {"caption type", [](auto& s) { s.CaptionSettings().SetBackgroundType(TBackgroundType::btImage); },
       [](auto& p) { return p.Caption().BackgroundType() == TBackgroundType::btImage; }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    k.write(*f.styler);
    f.Flush();
    EXPECT_TRUE(k.took(*f.a));
    EXPECT_TRUE(k.took(*f.b));
    EXPECT_GT(f.paints.Count(*f.a), 0);
    EXPECT_GT(f.paints.Count(*f.b), 0);
    EXPECT_EQ(f.paints.Count(*f.c), 0);
    f.Settle();
    k.write(*f.styler);  // unchanged: no repaint
    f.Flush();
    EXPECT_EQ(f.paints.Count(*f.a) + f.paints.Count(*f.b), 0);
    f.Settle();
  }
  // What the panel draws: the styler's pictures in the bar and in the client area.
  const QImage shot = f.a->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(100, 10)), QColor(Qt::green));
  EXPECT_EQ(QColor(shot.pixel(100, 80)), QColor(Qt::red));
  EXPECT_EQ(QColor(f.c->grab().toImage().pixel(100, 80)), QColor(Qt::blue));

  // Without the styler the panel and its caption are solid, with no pictures of their own.
  f.a->SetStyler(nullptr);
  EXPECT_EQ(f.a->BackgroundType(), TBackgroundType::btSolid);
  EXPECT_TRUE(f.a->BackgroundImage().isNull());
  EXPECT_EQ(f.a->Caption().BackgroundType(), TBackgroundType::btSolid);
  EXPECT_TRUE(f.a->Caption().BackgroundImage().isNull());
  // A styler that goes away does the same to the panels still using it.
  delete f.styler;
  EXPECT_EQ(f.b->Styler(), nullptr);
  EXPECT_EQ(f.b->BackgroundType(), TBackgroundType::btSolid);
  EXPECT_EQ(f.b->Caption().BackgroundType(), TBackgroundType::btSolid);
  f.b->SetBackgroundImage(red);  // its own writers work again
  EXPECT_EQ(f.b->BackgroundType(), TBackgroundType::btImage);
}

// ApplyStyle copies the body and the caption settings but the caption's visibility; setting
// a styler applies it and drops the panel's own pictures. The panels a styler reaches are
// those of its owner.
TEST(ZelPanelStyler, ApplyStyleCopiesTheSettingsAndTheStylerReachesItsOwnersPanels) {
  TestApp();
  QWidget form, other;
  TZELPanelStyler styler(&form);
  TZELBodyStyler& body = styler.BodySettings();
  // What a new styler holds.
  EXPECT_EQ(body.BorderSize(), 2);
  EXPECT_EQ(body.BorderColor(), clActiveCaption);
  EXPECT_EQ(body.Color(), clBtnFace);
  EXPECT_EQ(body.BackgroundType(), TBackgroundType::btSolid);
  EXPECT_TRUE(body.CanCollaps() && body.CanMove() && body.CanSize() && body.Ctl3D() && body.Enabled() &&
              body.ShowButton());

  body.SetBorderSize(6);
  body.SetBorderColor(clRed);
  body.SetColor(clYellow);
  body.SetCanMove(false);
  body.SetShowButton(false);
  body.SetCtl3D(false);
  body.SetCursor(Qt::CrossCursor);
  body.SetBackgroundImage(Solid(Qt::red));
  body.SetBackgroundType(TBackgroundType::btImage);
  body.SizeableDirections().SetSdLeft(true);
  TZELCaptionStyler& cap = styler.CaptionSettings();
  cap.SetHeight(20);
  cap.SetColor(clLime);
  cap.SetColorUnfocused(clGray);
  cap.SetColorCollapsed(clSilver);
  cap.SetButtonColor(clWhite);
  cap.SetButtonColorOnHover(clOlive);
  cap.SetAlignment(TAlignment::taCenter);
  cap.SetVisible(true);

  TZELPanel plain(&form);
  plain.SizeableDirections().SetSdUp(true);
  styler.ApplyStyle(plain);
  EXPECT_EQ(plain.Styler(), nullptr);
  EXPECT_EQ(plain.BorderSize(), 6);
  EXPECT_EQ(plain.BorderColor(), clRed);
  EXPECT_EQ(plain.Color(), clYellow);
  EXPECT_FALSE(plain.CanMove());
  EXPECT_FALSE(plain.ShowButton());
  EXPECT_FALSE(plain.Ctl3D());
  EXPECT_EQ(plain.Cursor(), Qt::CrossCursor);
  EXPECT_EQ(plain.BackgroundType(), TBackgroundType::btImage);  // a panel of its own takes the pictures
  EXPECT_EQ(QColor(plain.BackgroundImage().pixel(0, 0)), QColor(Qt::red));
  EXPECT_TRUE(plain.SizeableDirections() == body.SizeableDirections());  // all four edges
  EXPECT_EQ(plain.Caption().Height(), 20);
  EXPECT_EQ(plain.Caption().Color(), clLime);
  EXPECT_EQ(plain.Caption().ColorUnfocused(), clGray);
  EXPECT_EQ(plain.Caption().ColorCollapsed(), clSilver);
  EXPECT_EQ(plain.Caption().ButtonColor(), clWhite);
  EXPECT_EQ(plain.Caption().ButtonColorOnHover(), clOlive);
  EXPECT_EQ(plain.Caption().Alignment(), TAlignment::taCenter);
  EXPECT_FALSE(plain.Caption().Visible());  // not copied

  // Setting the styler applies it; the panel's own pictures are dropped.
  TZELPanel styled(&form);
  styled.SetBackgroundImage(Solid(Qt::blue));
  styled.Caption().SetBackgroundImage(Solid(Qt::blue));
  styled.SetStyler(&styler);
  EXPECT_EQ(styled.BorderSize(), 6);
  EXPECT_EQ(styled.Caption().Height(), 20);
  EXPECT_EQ(QColor(styled.BackgroundImage().pixel(0, 0)), QColor(Qt::red));
  styled.SetStyler(nullptr);
  EXPECT_TRUE(styled.BackgroundImage().isNull());
  EXPECT_TRUE(styled.Caption().BackgroundImage().isNull());

  // Only panels of the owner that use the styler are reached.
  styled.SetStyler(&styler);
  TZELPanel elsewhere(&other);
  elsewhere.SetStyler(&styler);
  EXPECT_EQ(styler.Panels(), std::vector<TZELPanel*>{&styled});

  // A change of one edge copies all four: styled's own upper edge goes.
  styled.SizeableDirections().SetSdUp(true);
  body.SizeableDirections().SetSdRight(true);
  EXPECT_TRUE(styled.SizeableDirections().SdRight());
  EXPECT_TRUE(styled.SizeableDirections().SdLeft());
  EXPECT_FALSE(styled.SizeableDirections().SdUp());
}

// A caption font change raises the styler's caption height to at least twice the point size
// first; the panels take both.
TEST(ZelPanelStyler, ACaptionFontRaisesTheCaptionHeight) {
  TestApp();
  QWidget form;
  TZELPanelStyler styler(&form);
  TZELPanel panel(&form);
  panel.SetStyler(&styler);
  styler.CaptionSettings().SetVisible(true);
  styler.CaptionSettings().SetHeight(16);
  const struct { int points, height; } steps[] = {{12, 24}, {6, 24}, {15, 30}};
  for (const auto& s : steps) {
    QFont font = styler.CaptionSettings().Font();
    font.setPointSize(s.points);
    styler.CaptionSettings().SetFont(font);
    EXPECT_EQ(styler.CaptionSettings().Height(), s.height) << s.points;
    EXPECT_EQ(panel.Caption().Height(), s.height) << s.points;
    EXPECT_EQ(panel.Caption().Font().pointSize(), s.points);
    EXPECT_EQ(panel.contentsRect().top(), 2 + s.height) << s.points;  // the border and the bar
  }
}

}  // namespace
}  // namespace zel
