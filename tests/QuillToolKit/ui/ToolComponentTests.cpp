/*
 * Lays real widgets out, grabs them as images and compares chosen pixels, sizes and positions with
 * values worked out from the theme and the font metrics. A typical test builds a host widget with
 * a layout, sets the palette, direction or embedding, and lets ZQToolTest::settle run before it
 * measures, since geometry read earlier would not be the laid-out one. Expected colours are
 * composed with over wherever a translucent colour lies on another, and compared through near
 * where blending may round. Swatch stands in for content and controls, so that their size and
 * colour are known exactly. Tests that change something after the first layout process events
 * again before they look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "ToolTestSupport.h"
#include "ZQToolAlert.h"
#include "ZQToolButton.h"
#include "ZQToolCard.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSettings.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

using ZQToolTest::near;
using ZQToolTest::over;

namespace {

// The backdrop some tests render onto. A pixel that is still magenta afterwards was left
// unpainted, which is how a missing fill is told from a painted one.
const QColor magenta(255, 0, 255);

// A fixed-size block painted in one colour.
class Swatch : public QWidget {
 public:
  // An expanding swatch may grow in width but not in height: it has no size hint of its own, so
  // the fixed vertical policy holds it at its minimum height.
  Swatch(QSize size, QColor color, bool expanding = false) : color_(color) {
    if (expanding) {
      setMinimumSize(size);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
      setFixedSize(size);
    }
  }

 protected:
  // The painter is a temporary that ends with the statement, so nothing is left painting on the
  // widget when the handler returns.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

 private:
  QColor color_;
};

}  // namespace

// Both widgets are rendered over magenta in each mode. Embedded, the middle must let the magenta
// through; standalone, it must show the theme's fill. The border is expected in both modes and
// only the colour beneath it changes.
TEST(ToolSurface, FillsStepBackWhileEmbeddedButTheCardBorderStays) {
  for (bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "standalone");
    QWidget host;
    host.resize(400, 300);
    auto* column = new QVBoxLayout(&host);
    // The content is a bare widget that paints nothing, so the card's middle pixel shows the
    // card's own fill or the backdrop.
    auto* card = new ZQToolCard(20, new QWidget);
    card->setFixedHeight(80);
    auto* input = new ZQToolSurfaceView(ZQToolSurface::input, zqRoundedRectShape(12), nullptr);
    input->setFixedHeight(60);
    column->addWidget(card);
    column->addWidget(input);
    // The flag is set on the host alone, so the card and the input can only learn of it through
    // their parent. It is set before settling, so the first layout and painting already happen in
    // the mode under test.
    ZQToolEnvironment::setEmbedded(&host, embedded);
    ZQToolTest::settle(&host);

    const QImage cardImage = ZQToolTest::render(card, magenta);
    const QImage inputImage = ZQToolTest::render(input, magenta);
    const QPoint middle(card->width() / 2, card->height() / 2);
    EXPECT_TRUE(near(QColor(cardImage.pixel(middle)), embedded ? magenta : ZQToolTheme::card(card)));
    EXPECT_TRUE(near(QColor(inputImage.pixel(input->width() / 2, input->height() / 2)),
                     embedded ? magenta : ZQToolTheme::background(input)));
    // The top edge's middle pixel carries the 1-pt inside border over whatever lies below it.
    const QColor under = embedded ? magenta : ZQToolTheme::card(card);
    EXPECT_TRUE(near(QColor(cardImage.pixel(middle.x(), 0)), over(ZQToolTheme::border(card), under)))
        << QColor(cardImage.pixel(middle.x(), 0)).name().toStdString();
    // Outside the rounded corner nothing is painted.
    EXPECT_EQ(QColor(cardImage.pixel(0, 0)), magenta);
  }
}

// The card's border is masked to zqBorderReach: every pixel its stroke touches must lie in it, at any
// pixel ratio, while the inside of a card (where a rotor turns) stays out of it.
TEST(ToolSurface, TheBordersReachHoldsEveryPixelItsStrokeTouches) {
  // The sizes are in logical pixels. They range from a large card to one only 30 high with a
  // radius of 20, where the corner arcs would meet, and a square-cornered one with radius 0.
  struct Case {
    QSize size;
    qreal radius;
  };
  for (const Case& c : {Case{{277, 150}, 20}, Case{{360, 86}, 20}, Case{{40, 30}, 20}, Case{{120, 120}, 16}, Case{{60, 24}, 0}}) {
    // The reach is computed once, in logical pixels, and then held against strokes drawn at both
    // ratios.
    const QRegion reach = zqBorderReach(QRect(QPoint(), c.size), c.radius);
    for (const qreal ratio : {1.0, 2.0}) {
      SCOPED_TRACE(QStringLiteral("%1x%2 radius %3 at %4x").arg(c.size.width()).arg(c.size.height()).arg(c.radius).arg(ratio).toStdString());
      // The image is sized in device pixels: at ratio 2 a card of 277 x 150 needs 554 x 300.
      // Setting the ratio on it lets the painter go on using logical coordinates.
      QImage stroke(c.size * ratio, QImage::Format_ARGB32_Premultiplied);
      stroke.setDevicePixelRatio(ratio);
      // Starting from full transparency, an alpha other than 0 marks a pixel the stroke touched,
      // including the faint ones antialiasing leaves at its edges.
      stroke.fill(Qt::transparent);
      QPainter painter(&stroke);
      zqStrokeBorder(painter, QRectF(QPointF(), QSizeF(c.size)), c.radius, Qt::black);
      painter.end();
      int outside = 0;
      // Each device pixel is taken back to its logical one by dividing and cutting off the
      // fraction: at ratio 2, column 553 gives 276.5 and so 276, the last column of a card 277
      // wide. Touched pixels outside the reach are counted rather than asserted one by one, so a
      // failure reports a single number.
      for (int y = 0; y < stroke.height(); ++y)
        for (int x = 0; x < stroke.width(); ++x)
          if (qAlpha(stroke.pixel(x, y)) != 0 && !reach.contains(QPoint(int(x / ratio), int(y / ratio)))) ++outside;
      EXPECT_EQ(outside, 0);
    }
  }
  // A rotor's place in a window card, inset by the card's padding, is out of reach.
  EXPECT_FALSE(zqBorderReach(QRect(0, 0, 277, 150), ZQToolCard::cornerRadius).intersects(QRect(18, 18, 66, 66)));
}

// The content has a fixed size, so a card that stretched it or centred it would give a different
// geometry from the one expected.
TEST(ToolCard, PadsItsContentSpansTheWidthAndKeepsNarrowContentLeading) {
  struct Case {
    qreal padding;
    Qt::LayoutDirection direction;
  } cases[] = {{18, Qt::LeftToRight}, {18, Qt::RightToLeft}, {0, Qt::LeftToRight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "padding " << c.padding << (c.direction == Qt::RightToLeft ? " rtl" : " ltr"));
    QWidget page;
    page.setLayoutDirection(c.direction);
    page.resize(400, 300);
    auto* column = new QVBoxLayout(&page);
    // Without page margins the card gets the whole width of 400, which the expected positions are
    // counted from.
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new Swatch({50, 20}, Qt::red);
    auto* card = new ZQToolCard(c.padding, content);
    column->addWidget(card);
    // The stretch takes the height left over, so the card keeps the height its content and padding
    // ask for.
    column->addStretch(1);
    ZQToolTest::settle(&page);

    const int p = int(c.padding);
    EXPECT_EQ(card->width(), 400);
    EXPECT_EQ(card->height(), 20 + 2 * p);
    // With padding 18 the card is 20 + 36 = 56 high. The content starts at x = 18 from left to
    // right, and at 400 - 18 - 50 = 332 from right to left, so its trailing gap becomes the wide
    // one.
    EXPECT_EQ(content->geometry(), QRect(c.direction == Qt::RightToLeft ? 400 - p - 50 : p, p, 50, 20));
  }

  // Without padding the content reaches the edge and the border is drawn over it.
  QWidget page;
  page.resize(300, 100);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  // This content expands, unlike the one above, so it fills the card from edge to edge and lies
  // under the border as well.
  auto* content = new Swatch({10, 40}, Qt::red, true);
  auto* card = new ZQToolCard(0, content);
  column->addWidget(card);
  column->addStretch(1);
  ZQToolTest::settle(&page);
  EXPECT_EQ(content->geometry(), card->rect());
  const QImage image = ZQToolTest::render(card);
  // Row 0 in the middle of the width is the top border, blended over red. Row 20 of the 40 lies
  // well inside, where the red must come through unchanged.
  EXPECT_TRUE(near(QColor(image.pixel(150, 0)), over(ZQToolTheme::border(card), Qt::red)));
  EXPECT_EQ(QColor(image.pixel(150, 20)), QColor(Qt::red));
}

TEST(ToolButton, SizesToItsTextWithItsPadding) {
  // The title at 12 px semibold in whole pixels, and a pixel more, with 15 px on each side; the line
  // is 12 px high (Lato's), with 10 px above and below. Lato's digits are 6.953 px each, an ideograph
  // (Noto CJK) is one em.
  struct Case {
    QString title;
    QSize size;
  };
  // Four ideographs of 12 px make 48, and 48 + 1 + 30 = 79 wide. Four digits make 27.812, rounded
  // up to 28, and 28 + 1 + 30 = 59. The height is 12 + 20 = 32 for both, so the taller fallback
  // font must not raise the button.
  for (const Case& c : {Case{"应用曲线", {48 + 1 + 30, 32}}, Case{"1234", {28 + 1 + 30, 32}}}) {
    // The same size is expected for each prominence: a style may change the colours but not the
    // room a button takes.
    for (auto prominence : {ZQToolButton::Prominence::prominent, ZQToolButton::Prominence::plain,
                            ZQToolButton::Prominence::destructive}) {
      const QSize size = ZQToolButton(c.title, prominence).sizeHint();
      EXPECT_EQ(size, c.size) << c.title.toStdString() << ": " << size.width() << " x " << size.height();
    }
  }
}

// Each look is rendered over white, at rest and held down, and checked in two places: a pixel of
// bare fill and the pixels where the title is drawn.
TEST(ToolButton, ProminentPlainAndDestructiveColoursAndThePressedOpacity) {
  using Prominence = ZQToolButton::Prominence;
  struct Look {
    Prominence prominence;
    const char* name;
    QColor fill;
    QColor ink;
  };
  // The plain fill is translucent, so its expected colour is already composed over the white
  // backdrop. The two others are compared as they are.
  const Look looks[] = {{Prominence::prominent, "prominent", ZQToolTheme::blue(), Qt::white},
                        {Prominence::plain, "plain", over(ZQToolTheme::softBlue(), Qt::white), ZQToolTheme::blue()},
                        {Prominence::destructive, "destructive", QColor(255, 59, 48), Qt::white}};
  for (const Look& look : looks) {
    ZQToolButton button("应用曲线", look.prominence);
    button.resize(button.sizeHint());
    const QColor fill = look.fill;
    for (bool pressed : {false, true}) {
      SCOPED_TRACE(testing::Message() << look.name << (pressed ? " pressed" : ""));
      // Setting the down state directly shows the pressed look without a mouse event, so no click
      // is emitted.
      button.setDown(pressed);
      const QImage image = ZQToolTest::render(&button, Qt::white);
      // An alpha of 191 out of 255 is about 75 percent. Over white, the destructive fill of 255,
      // 59, 48 becomes about 255, 108, 100.
      const QColor expected = pressed ? over(QColor(fill.red(), fill.green(), fill.blue(), 191), Qt::white) : fill;
      // Row 3 lies within the 10 px above the title, so the sample holds fill only, whatever the
      // glyphs look like.
      EXPECT_TRUE(near(QColor(image.pixel(button.width() / 2, 3)), expected)) << QColor(image.pixel(button.width() / 2, 3)).name().toStdString();
      // Some text pixel is the foreground, dimmed together with the fill.
      const QColor ink = look.ink;
      // The pressed ink is blended over the fill that is already dimmed, not over white. White ink
      // on the pressed destructive fill therefore comes out at about 255, 218, 216.
      const QColor inkShown = pressed ? over(QColor(ink.red(), ink.green(), ink.blue(), 191), expected) : ink;
      bool found = false;
      // The search keeps to the area inside the padding and stops at the first match. Glyph edges
      // are antialiased, so one pixel close to the full ink is enough, with a tolerance of 6.
      for (int x = 15; x < button.width() - 15 && !found; ++x)
        for (int y = 10; y < button.height() - 10 && !found; ++y) found = near(QColor(image.pixel(x, y)), inkShown, 6);
      EXPECT_TRUE(found);
    }
  }
}

// One row is laid out at two page widths. The narrow one has to force the detail onto more lines,
// and the control's place is then checked against the row that has grown.
TEST(ToolSettings, RowDetailWrapsAndTheControlStaysCentredAtTheTrailingEdge) {
  const QString detail = "在菜单栏中显示所选的温度或转速；选择多项时每 3 秒轮播一次。A long detail wraps onto as many lines "
                         "as the width needs and the row grows, while the control stays centred on the whole row.";
  auto* control = new Swatch({60, 28}, Qt::blue);
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new ZQToolSettingsRow("菜单栏显示", detail, control);
  column->addWidget(row);
  column->addStretch(1);
  // The wide height is taken first as a reference. The same row is then squeezed to 320, so the
  // difference comes from wrapping alone.
  page.resize(900, 400);
  ZQToolTest::settle(&page);
  const int wide = row->height();
  page.resize(320, 400);
  ZQToolTest::settle(&page);
  const int narrow = row->height();

  const int line = QFontMetrics(ZQToolTheme::font(10)).height();
  EXPECT_GE(row->detailText()->height(), 3 * line);
  EXPECT_GT(narrow, wide);
  // Equality rules out both faults of a wrapped label: fewer pixels than its lines need, which
  // would cut it, and more, which would leave a gap.
  EXPECT_EQ(row->detailText()->height(), row->detailText()->heightForWidth(row->detailText()->width()));
  // One pixel of slack, because the centre of a QRect is rounded to whole pixels when the heights
  // differ in parity.
  EXPECT_NEAR(control->geometry().center().y(), row->rect().center().y(), 1);
  EXPECT_EQ(control->geometry().right(), row->width() - 1);
  // QRect::right() is the last column inside the rectangle, hence the extra 1. At a row width of
  // 320 the control covers 260 to 319, so the detail must end at 239 for a gap of 20.
  EXPECT_EQ(control->x() - row->detailText()->geometry().right() - 1, 20);
}

// Red is set as the foreground on the card alone. The row title has to pick it up by inheritance,
// while the heading must show the theme's blue and no red at all.
TEST(ToolSettings, HeadingStaysBlueWhileTheRowTitleFollowsTheForeground) {
  auto* row = new ZQToolSettingsRow("温度单位", "选择显示温度的单位。", new Swatch({40, 20}, Qt::gray));
  ZQToolSettingsCard card("显示与监测", "thermometer.medium", row);
  // Only WindowText differs from the test palette, so red among the rendered colours can only have
  // come from the foreground role.
  QPalette red = ZQToolTest::palette(false);
  red.setColor(QPalette::WindowText, Qt::red);
  card.setPalette(red);
  card.resize(500, 200);
  ZQToolTest::settle(&card);

  const auto colours = [](QWidget* widget) { return ZQToolTest::colours(widget); };
  EXPECT_TRUE(colours(card.heading()).contains(ZQToolTheme::blue().rgb()));
  EXPECT_FALSE(colours(card.heading()).contains(QColor(Qt::red).rgb()));
  EXPECT_TRUE(colours(row->titleText()).contains(QColor(Qt::red).rgb()));
  EXPECT_EQ(row->detailText()->text(), "选择显示温度的单位。");
}

TEST(ToolText, AColourForEachAppearanceFollowsALaterChangeOfAppearance) {
  const QColor light(255, 0, 0), dark(0, 200, 0);
  // Both colours are handed over once, at construction. Afterwards only the palette changes, so
  // the label itself has to choose again between them.
  ZQToolLabel label("exclamationmark.circle", "Error", ZQToolTheme::font(14), ZQToolForeground::color(light, dark));
  label.setPalette(ZQToolTest::palette(false));
  ZQToolTest::settle(&label);
  EXPECT_TRUE(ZQToolTest::colours(&label).contains(light.rgb()));
  label.setPalette(ZQToolTest::palette(true));
  // Lets events posted by the palette change run before the label is rendered again.
  QApplication::processEvents();
  EXPECT_TRUE(ZQToolTest::colours(&label).contains(dark.rgb()));
  EXPECT_FALSE(ZQToolTest::colours(&label).contains(light.rgb()));
}

// A text that wraps only once it would be cut takes the place and the pixels of a one-line text while
// it fits (Chinese included, whose fallback font has taller lines, and in a row taller than its lines),
// and those of a wrapping text beyond.
TEST(ToolText, WrappingAsNeededLooksLikeOneLineWhileItFitsAndWrapsOnceItWouldBeCut) {
  // The width is that of the whole row. The swatch takes 30 of it, so at 110 the text has at most
  // 80 left. The wraps flag names which plain mode the text must match.
  struct Case {
    const char* text;
    int width;
    bool wraps;
  } cases[] = {
      {"可多选，每 3 秒轮播", 200, false},
      {"يمكن اختيار عدة عناصر، تبديل كل 3 ثوانٍ", 150, true},
      {"Select several to rotate every 3 s", 110, true},
  };
  // Builds the same row for each wrap mode, so that the mode of the detail text is the only
  // difference between the images compared.
  const auto page = [](const QString& detail, int width, ZQToolText::Wrap wrap) {
    auto widget = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(widget.get());
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new ZQToolText("Title", ZQToolTheme::font(12), ZQToolForeground::primary(), ZQToolText::Wrap::none));
    texts->addWidget(new ZQToolText(detail, ZQToolTheme::font(10), ZQToolForeground::secondary(), wrap));
    // The stretch factor gives the texts the width the swatch leaves over. The detail is thus laid
    // out in the room available, not at the width it would like.
    row->addLayout(texts, 1);
    row->addWidget(new Swatch({30, 40}, Qt::blue), 0, Qt::AlignVCenter);  // taller than the two lines
    widget->setFixedWidth(width);
    ZQToolTest::settle(widget.get());
    return widget;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    const auto asNeeded = page(text, c.width, ZQToolText::Wrap::asNeeded);
    // The reference is the mode the text should be indistinguishable from: words when it has to
    // wrap, none while it fits.
    const auto reference = page(text, c.width, c.wraps ? ZQToolText::Wrap::words : ZQToolText::Wrap::none);
    // The opposite mode must give a different image. If both modes looked alike at this width,
    // matching the reference would prove nothing.
    const auto other = page(text, c.width, c.wraps ? ZQToolText::Wrap::none : ZQToolText::Wrap::words);
    const QImage shown = ZQToolTest::render(asNeeded.get());
    EXPECT_EQ(asNeeded->height(), reference->height());
    EXPECT_TRUE(shown == ZQToolTest::render(reference.get())) << "painted as the reference";
    EXPECT_FALSE(shown == ZQToolTest::render(other.get())) << "the case tells the two apart";
    // The children come in the order they joined the row: title, detail, swatch. Index 1 is the
    // detail, and the checked cast with the assertion after it stops the test if that order
    // changes.
    auto* detail = dynamic_cast<ZQToolText*>(asNeeded->findChildren<QWidget*>().at(1));
    ASSERT_NE(detail, nullptr);
    const int line = QFontMetrics(detail->font()).height();
    // Two line heights or more at the width actually given, exactly in the cases marked as
    // wrapping.
    EXPECT_EQ(detail->heightForWidth(detail->width()) >= 2 * line, c.wraps);
  }
}

// A one-line text whose new text is as wide (a new reading of as many digits) asks for no layout; one
// whose width changes, or a text that may wrap, does, and the layout follows.
TEST(ToolText, ANewTextAsWideOnOneLineLaysNothingOutAgain) {
  // The first pair swaps digits for as many others, the second adds one, and the third repeats the
  // first with a text that may wrap.
  struct Case {
    ZQToolText::Wrap wrap;
    const char* before;
    const char* after;
    bool laysOut;
  } cases[] = {
      {ZQToolText::Wrap::none, "1,200 rpm", "1,340 rpm", false},
      {ZQToolText::Wrap::none, "1,200 rpm", "11,200 rpm", true},
      {ZQToolText::Wrap::asNeeded, "1,200 rpm", "1,340 rpm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    auto* text = new ZQToolText(QString::fromUtf8(c.before), ZQToolTheme::font(12), ZQToolForeground::primary(), c.wrap);
    row->addWidget(text);
    row->addStretch(1);
    page.resize(300, 40);
    ZQToolTest::settle(&page);
    // Counts the layout requests that arrive at the page. Returning false lets each one go on to
    // the page, so the layout still runs and the width checked at the end is the updated one.
    struct Requests : QObject {
      int layouts = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        layouts += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
      }
    } requests;
    // Installed only after the page has settled, so the requests of the first layout are not
    // counted.
    page.installEventFilter(&requests);
    const QFontMetrics metrics(text->font());
    // A precondition, not the behaviour under test: if the font gave the two readings different
    // widths, a layout would be right and the case would mean nothing.
    if (!c.laysOut) {  // the interface font's digits share one width
      ASSERT_EQ(metrics.horizontalAdvance(QString::fromUtf8(c.before)), metrics.horizontalAdvance(QString::fromUtf8(c.after)));
    }
    text->setText(QString::fromUtf8(c.after));
    // Layout requests are posted, not sent at once, so they have to be delivered before the count
    // is read.
    QApplication::processEvents();
    EXPECT_EQ(requests.layouts > 0, c.laysOut);
    // The stretch beside the text takes the spare width, so the text sits at its size hint. Where
    // no layout ran, this also shows that the hint did not change.
    EXPECT_EQ(text->width(), text->sizeHint().width());
  }
}

// The size hint alone tells the two readings apart, so nothing has to be shown or rendered.
TEST(ToolText, ShowsMarkupAsWritten) {
  // As written, the text is 146 px wide at 12 px in Lato (and a pixel more); read as markup it would
  // show "CPU & sensor", 73 px.
  ZQToolText text("<b>CPU</b> &amp; sensor", ZQToolTheme::font(12), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  EXPECT_EQ(text.sizeHint().width(), 146 + 1);
}

TEST(ToolText, AToolTipShowsItsTextAsWritten) {
  // One plain text, then three that Qt may take for rich text: one with a tag, one with an image,
  // an entity and two spaces in a row, and one with an entity and a line break. The double space
  // and the break would be lost if they were merely read as HTML.
  for (const QString& text : {QString("CPU 核心 · TC0P"), QString("T<b>"), QString("<img src=\"/tmp/x.png\"> &amp; a  b"),
                             QString("a &lt; b\nline two")}) {
    const QString tip = zqPlainToolTip(text);
    EXPECT_EQ(ZQToolTest::shownToolTip(tip), text) << text.toStdString();
    // A text Qt would show as plain anyway must come back untouched. Escaping it would put the
    // escapes themselves on screen.
    if (!Qt::mightBeRichText(text)) {
      EXPECT_EQ(tip, text);
    }
  }
}

// The short and the long message share one set of checks. They differ in what sets the alert's
// width: its widest part, or the fixed most.
TEST(ToolAlert, IsAsWideAsItsTextUpToTheMostAndWrapsBeyond) {
  struct Case {
    const char* title;
    const char* message;
    bool wraps;
  };
  const Case cases[] = {
      {"确认退出 Ventora？", "退出后将停止温度监测，并交还系统调速。", false},
      {"Quit Ventora?",
       "Quitting stops temperature monitoring and returns the fans to system control, which takes a moment and "
       "needs no further action.",
       true},
  };
  const int padding = ZQToolAlert::padding;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ZQToolAlert alert(QString::fromUtf8(c.title), QString::fromUtf8(c.message));
    QAbstractButton* cancel = alert.addButton(QStringLiteral("取消"), ZQToolAlert::Role::cancel);
    QAbstractButton* quit = alert.addButton(QStringLiteral("退出 Ventora"), ZQToolAlert::Role::destructive);
    ZQToolTest::settle(&alert);
    auto* title = alert.findChild<QWidget*>(QStringLiteral("alertTitle"));
    auto* shown = alert.findChild<QWidget*>(QStringLiteral("alertMessage"));
    ASSERT_TRUE(title && shown);
    // The alert's area without its padding. The later checks of width and of the trailing and
    // bottom edges are measured against it.
    const QRect content = alert.rect().adjusted(padding, padding, -padding, -padding);
    for (const QWidget* part : {title, shown, static_cast<QWidget*>(cancel), static_cast<QWidget*>(quit)})
      EXPECT_TRUE(content.contains(part->geometry())) << part->objectName().toStdString() << " reaches into the padding";
    // A text lower than its height for the width it was given would lose its last line.
    for (const QWidget* text : {title, shown})
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->objectName().toStdString() << " is cut off";

    // One line as long as it fits, and then the alert is as wide as the widest of its texts and its row
    // of buttons; a longer message wraps at the most.
    EXPECT_EQ(shown->height() > shown->heightForWidth(1 << 20), c.wraps) << "the message wraps only when it must";
    EXPECT_EQ(shown->width(), content.width()) << "the message spans the alert";
    // From the left edge of the first button to the right edge of the second, the gap included.
    // The 1 is there because right() names the last column inside.
    const int row = quit->geometry().right() - cancel->x() + 1;
    EXPECT_EQ(content.width(), c.wraps ? ZQToolAlert::maximumTextWidth
                                       : std::max({title->sizeHint().width(), shown->sizeHint().width(), row}));
    EXPECT_EQ(title->heightForWidth(1 << 20), title->heightForWidth(title->width())) << "the title stays on one line";

    // The buttons at the trailing end, 10 apart, 18 below the text, at their own size; nothing below.
    EXPECT_EQ(cancel->size(), cancel->sizeHint()) << "the buttons keep their size below the text";
    EXPECT_EQ(quit->geometry().right(), content.right());
    EXPECT_EQ(quit->x() - cancel->geometry().right() - 1, 10);
    EXPECT_EQ(cancel->y() - shown->geometry().bottom() - 1, 18);
    EXPECT_EQ(cancel->geometry().bottom(), content.bottom());
    EXPECT_EQ(alert.title(), QString::fromUtf8(c.title));
    EXPECT_EQ(alert.message(), QString::fromUtf8(c.message));
  }
}

// The alert is a window of its own, so its shadow has to be painted by the window below. The test
// therefore looks at two images: the alert's for the rounded corner, its parent's for the shadow.
TEST(ToolAlert, IsRoundedAndCastsASoftShadowOnTheWindowItOpensOver) {
  QWidget window;
  window.resize(520, 420);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  // On plain white, darkness other than 0 in the window's image can only be the shadow.
  palette.setColor(QPalette::Window, Qt::white);
  window.setPalette(palette);
  ZQToolTest::settle(&window);
  auto* alert = new ZQToolAlert(QStringLiteral("Quit Ventora?"), QStringLiteral("The fans go back to the system."), &window);
  // With this attribute the dialog is deleted once it closes, which is why it is created with new
  // and not deleted by the test.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->addButton(QStringLiteral("Cancel"), ZQToolAlert::Role::cancel);
  alert->open();
  ZQToolTest::settle(alert);

  const QImage face = alert->grab().toImage();
  EXPECT_LT(face.pixelColor(0, 0).alpha(), 128) << "a square corner";
  EXPECT_EQ(face.pixelColor(face.width() / 2, face.height() / 2).alpha(), 255);

  // The window below shows the shadow around the alert, darkest just below it, fading outwards.
  const QRect place(window.mapFromGlobal(alert->mapToGlobal(QPoint(0, 0))), alert->size());
  // The grab paints the window and its child widgets but not dialogs opened over it, so the alert
  // does not hide the samples.
  const QImage below = window.grab().toImage();
  // 0 for white up to 255 for black.
  const auto darkness = [&](int x, int y) { return 255 - qGray(below.pixel(x, y)); };
  const int x = place.center().x();
  EXPECT_GT(darkness(x, place.bottom() + 3), 10) << "no shadow below the alert";
  EXPECT_GT(darkness(x, place.bottom() + 3), darkness(x, place.bottom() + 12)) << "the shadow does not fade";
  // The window has to be tall enough for this sample, 40 px under the alert, to lie inside the
  // image. Together with the two samples above it bounds the shadow from both sides.
  EXPECT_EQ(darkness(x, place.bottom() + 40), 0) << "the shadow reaches too far";
  EXPECT_EQ(darkness(5, 5), 0);

  // Closing deletes the alert, so the pointer must not be used from here on. The last sample works
  // with the place computed while it was open.
  alert->reject();
  ZQToolTest::settle(&window);
  const QImage after = window.grab().toImage();
  EXPECT_EQ(255 - qGray(after.pixel(x, place.bottom() + 3)), 0) << "the shadow stays after the alert closed";
}

TEST(ToolAlert, CancelHoldsTheFocusAndRejectsTheDestructiveChoiceIsRedAndAcceptsInEitherDirection) {
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
    QWidget parent;
    parent.setLayoutDirection(direction);
    parent.resize(400, 300);
    ZQToolTest::settle(&parent);
    // One way to end the alert, the dialog code it must give, and whether the destructive button
    // must have reported a click.
    struct Press {
      const char* name;
      std::function<void(ZQToolAlert&, QAbstractButton* cancel, QAbstractButton* destructive)> press;
      QDialog::DialogCode result;
      bool destructiveClicked;
    };
    // Escape and Return are sent to the alert and not to a button, so the dialog has to decide
    // what they mean. Return must reject too: a stray Enter may not carry out the destructive
    // choice.
    const Press presses[] = {
        {"cancel", [](ZQToolAlert&, QAbstractButton* cancel, QAbstractButton*) { cancel->click(); }, QDialog::Rejected, false},
        {"destructive", [](ZQToolAlert&, QAbstractButton*, QAbstractButton* destructive) { destructive->click(); },
         QDialog::Accepted, true},
        {"escape", [](ZQToolAlert& alert, QAbstractButton*, QAbstractButton*) { QTest::keyClick(&alert, Qt::Key_Escape); },
         QDialog::Rejected, false},
        {"return", [](ZQToolAlert& alert, QAbstractButton*, QAbstractButton*) { QTest::keyClick(&alert, Qt::Key_Return); },
         QDialog::Rejected, false},
    };
    // Each way of closing gets an alert of its own, because the press ends it and its result and
    // clicks are read afterwards.
    for (const Press& press : presses) {
      SCOPED_TRACE(press.name);
      ZQToolAlert alert(QStringLiteral("确认退出 Ventora？"), QStringLiteral("退出后将停止温度监测，并交还系统调速。"), &parent);
      // Added first, the destructive choice would have the focus if the alert did not give it away.
      QAbstractButton* destructive = alert.addButton(QStringLiteral("退出 Ventora"), ZQToolAlert::Role::destructive);
      QAbstractButton* cancel = alert.addButton(QStringLiteral("取消"), ZQToolAlert::Role::cancel);
      std::vector<QAbstractButton*> clicked;
      QObject::connect(&alert, &ZQToolAlert::clicked, [&](QAbstractButton* button) { clicked.push_back(button); });
      // open() returns at once, where exec() would block until the dialog closed and the test
      // could not press anything.
      alert.open();
      QApplication::processEvents();
      EXPECT_EQ(alert.layoutDirection(), direction) << "a window takes its parent's direction only when told";
      EXPECT_TRUE(alert.isModal());
      EXPECT_EQ(alert.focusWidget(), cancel);
      EXPECT_EQ(alert.role(destructive), ZQToolAlert::Role::destructive);
      EXPECT_EQ(alert.role(cancel), ZQToolAlert::Role::cancel);
      // The buttons stand at the trailing end in the order they were added; the destructive one is
      // drawn white on red.
      EXPECT_EQ(cancel->x() > destructive->x(), direction == Qt::LeftToRight);
      const QImage image = ZQToolTest::render(destructive, Qt::white);
      EXPECT_TRUE(near(QColor(image.pixel(destructive->width() / 2, 3)), ZQToolTheme::red()));
      press.press(alert, cancel, destructive);
      QApplication::processEvents();
      EXPECT_FALSE(alert.isVisible());
      EXPECT_EQ(alert.result(), press.result);
      // Only clicks of the destructive button are counted. It must have reported exactly one when
      // pressed and none on the other three ways out.
      EXPECT_EQ(std::count(clicked.begin(), clicked.end(), destructive), press.destructiveClicked ? 1 : 0);
    }
  }
}
