/*
 * Checks how the status lines are laid out: font size, line height, total width, and the text runs
 * with their frames. A geometry is built from the lines and a measuring function, and rows() then
 * places the runs in a rectangle. Most tests pass a measuring function with fixed character
 * widths, so the results can be worked out by hand; the last one measures with the real font and
 * is skipped after its first check if that font is missing.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include <cmath>

#include "ZQFanStatusGeometry.h"
#include "ZQToolTheme.h"

namespace {

// Every user-perceived character is 6 units wide at 12 px and 4.5 at 9 px, so expected numbers are exact.
double fixedWidth(const QString& text, const QFont& font) {
  // size() counts UTF-16 units. For the lines measured here that equals the number of characters,
  // as none of them has a character outside the basic plane.
  return double(text.size()) * (font.pixelSize() == 12 ? 6 : 4.5);
}

ZQFanStatusGeometry geometry(const QStringList& lines) { return ZQFanStatusGeometry(lines, fixedWidth); }

TEST(ZQFanStatusGeometry, FontWidthAndColumnFollowTheLines) {
  struct Case {
    QStringList lines;
    int pixelSize;
    double lineHeight;
    bool rpmColumn;
    double numberWidth;
    double width;
  };
  const QString dot = QStringLiteral(" \u00B7 ");
  // In the expected widths, 31 is the 25 before the text plus the right margin of 6, and 3 is the
  // gap between number and unit. The column needs every line to be one speed ending in a lower
  // case " rpm"; otherwise the widest whole line counts. "52°C" and "1200 rpm" give 8 * 4.5 = 36,
  // so 67. The number width is measured either way, from each line without its last four
  // characters.
  const std::vector<Case> cases = {
      {{}, 12, 17, false, 0, 22},
      // ceil(24) + 3 + ceil(18) + 31
      {{"1200 rpm"}, 12, 17, true, 24, 76},
      // 9 px: "1200" 18, "rpm" 13.5 -> 18 + 3 + 14 + 31
      {{"1200 rpm", "980 rpm"}, 9, 10, true, 18, 66},
      {{"1200 rpm", "980 rpm", "700 rpm"}, 9, 10, true, 18, 66},
      // Joined speeds: whole lines, ceil(19 * 4.5) + 31
      {{"1200 rpm" + dot + "1300 rpm", "1250 rpm"}, 9, 10, false, 15 * 4.5, 117},
      {{"52°C", "1200 rpm"}, 9, 10, false, 18, 31 + 36},
      {{"1200 RPM"}, 12, 17, false, 24, 31 + 48},
      {{" rpm"}, 12, 17, true, 0, 52},
      {{"52.5°C"}, 12, 17, false, 12, 31 + 36},
  };
  for (const Case& c : cases) {
    const ZQFanStatusGeometry g = geometry(c.lines);
    SCOPED_TRACE(c.lines.join("|").toStdString());
    EXPECT_EQ(g.font.pixelSize(), c.pixelSize);
    EXPECT_EQ(g.font.weight(), QFont::Light);
    EXPECT_EQ(g.lineHeight, c.lineHeight);
    EXPECT_EQ(g.rpmColumn, c.rpmColumn);
    EXPECT_EQ(g.numberWidth, c.numberWidth);
    EXPECT_EQ(g.width, c.width);
  }
}

TEST(ZQFanStatusGeometry, RowsFormColumnsAndCentreTheBlock) {
  const ZQFanStatusGeometry two = geometry({"1200 rpm", "980 rpm"});
  // Two lines of 10 in a height of 22 leave 1 above and below, so the rows start at 1 and 11. The
  // units start at 25 + 18 + 3 = 46, even after the shorter "980".
  const auto rows = two.rows(QRectF(0, 0, two.width, 22));
  ASSERT_EQ(rows.size(), 4u);
  // AlignAbsolute keeps the text on the left in a right to left layout as well.
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignAbsolute;
  struct Expected { QString text; QRectF frame; };
  const Expected expected[] = {{"1200", {25, 1, 18, 10}}, {"rpm", {46, 1, 14, 10}},
                               {"980", {25, 11, 18, 10}}, {"rpm", {46, 11, 14, 10}}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, expected[i].text) << i;
    EXPECT_EQ(rows[i].frame, expected[i].frame) << i;
    EXPECT_EQ(rows[i].alignment, left) << i;
  }

  // Whole lines run to the right margin; a rectangle moved right moves every run and narrows them.
  const ZQFanStatusGeometry mixed = geometry({"52°C", "1200 rpm"});
  // With m at 0 a run starts at 25 and is 67 - 25 - 6 = 36 wide; with m at 8 it starts at 33 and
  // is 28 wide.
  for (double m : {0.0, 8.0}) {
    const auto runs = mixed.rows(QRectF(m, 0, mixed.width, 24));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "52°C");
    EXPECT_EQ(runs[0].frame, QRectF(m + 25, 2, mixed.width - 25 - m - 6, 10));
    EXPECT_EQ(runs[1].frame.top(), 12);
  }

  const ZQFanStatusGeometry one = geometry({"1200 rpm"});
  const auto single = one.rows(QRectF(0, 0, one.width, 24));
  ASSERT_EQ(single.size(), 2u);
  // One line uses the larger font: (24 - 17) / 2 = 3.5 from the top.
  EXPECT_EQ(single[0].frame, QRectF(25, 3.5, 24, 17));
  EXPECT_EQ(single[1].frame.left(), 25 + 24 + 3);

  EXPECT_TRUE(geometry({}).rows(QRectF(0, 0, 22, 24)).empty());
  // A line with nothing before " rpm" still yields two runs, the first one empty, whereas no lines
  // yield no runs at all.
  const auto bare = geometry({" rpm"}).rows(QRectF(0, 0, 52, 24));
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].text, "");
}

TEST(ZQFanStatusGeometry, NumbersDropTheLastFourUserPerceivedCharacters) {
  // A waving hand with a skin tone is one character of four UTF-16 units.
  const QString hand = QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD");
  struct Case { QString line; QString number; };
  // A line of fewer than four characters gives an empty number. In the last case the hand counts
  // as one character, so hand, r, p and m go and "12" stays; cutting four UTF-16 units would leave
  // part of the hand behind.
  for (const Case& c : {Case{"1200 rpm", "1200"}, Case{"rpm", ""}, Case{"", ""}, Case{" rpm", ""},
                        Case{hand + hand + " rpm", hand + hand}, Case{"12" + hand + "rpm", "12"}}) {
    EXPECT_EQ(ZQFanStatusGeometry::droppingLast(c.line, 4), c.number) << c.line.toStdString();
  }
}

TEST(ZQFanStatusGeometry, RealFontMeasuresWithTheApplicationFamilyAndEvenDigits) {
  const ZQFanStatusGeometry g({"1200 rpm", "980 rpm"});
  EXPECT_EQ(g.font.pixelSize(), 9);
  // QFontInfo tells which font was really chosen, which may be a substitute for the requested
  // family. The widths below hold for one font only.
  if (QFontInfo(g.font).family() != ZQToolTheme::applicationFontFamily)
    GTEST_SKIP() << "the application font is not installed (scripts/setup installs it)";
  // Lato Light: every digit 6.953 px at 12 px (5.219 px at 9 px); "rpm" 20.5 px at 12 px and 15.36 px at
  // 9 px; "52.5°C" 36.72 px at 12 px.
  struct Case {
    QStringList lines;
    double numberWidth, unitWidth, width;
  };
  // The number and unit widths stay unrounded, 4 * 5.219 being about 20.875, and are compared with
  // a tolerance. The total adds parts rounded up, so it is a whole number and compared exactly.
  // The unit is measured even for "52.5°C", which has no unit column.
  const Case cases[] = {
      {{"1200 rpm", "980 rpm"}, 20.875, 15.359, 71},  // 21 + 3 + 16 + 31
      {{"8888 rpm", "1111 rpm"}, 20.875, 15.359, 71},  // digits of one width
      {{"1200 rpm"}, 27.813, 20.5, 83},               // 28 + 3 + 21 + 31
      {{"52.5°C"}, 13.906, 20.5, 68},                 // the whole line: 37 + 31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.join("|").toStdString());
    const ZQFanStatusGeometry measured(c.lines);
    EXPECT_NEAR(measured.numberWidth, c.numberWidth, 0.01);
    EXPECT_NEAR(measured.unitWidth, c.unitWidth, 0.01);
    EXPECT_EQ(measured.width, c.width);
  }
}

}  // namespace
