#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <limits>

#include "ToolTestSupport.h"
#include "ZQFanBackdrop.h"
#include "ZQFanFrameSource.h"
#include "ZQFanPaintCounter.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQFanRotorMotion.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ZQFanRotorMotion, TargetsClampAndRefuseWhatCannotTurn) {
  struct Case { double rpm; bool animates; double target; };
  for (const Case& c : {Case{300, true, 40}, Case{1200, true, 100}, Case{4320, true, 360}, Case{10000, true, 360},
                        Case{479, true, 40}, Case{1200, false, 0}, Case{0, true, 0}, Case{-5, true, 0},
                        Case{nan, true, 0}, Case{inf, true, 0}, Case{-inf, true, 0},
                        Case{std::numeric_limits<double>::denorm_min(), true, 40}}) {
    EXPECT_EQ(ZQFanRotorMotion::targetFor(c.rpm, c.animates), c.target) << c.rpm << " " << c.animates;
  }
}

TEST(ZQFanRotorMotion, RampFromRestFollowsTheClosedForm) {
  ZQFanRotorMotion motion;
  motion.update(1200, true, 0);
  EXPECT_EQ(motion.initialVelocity, 0);
  EXPECT_EQ(motion.targetVelocity, 100);
  struct Case { double at, angle, velocity; };
  for (const Case& c : {Case{0, 0, 0}, Case{0.15, 2.8125, 50}, Case{0.3, 15, 100}, Case{1.3, 115, 100},
                        Case{4.0, 25, 100}, Case{-1, 0, 0}, Case{nan, 0, 0}, Case{inf, 0, 0}}) {
    EXPECT_NEAR(motion.angle(c.at), c.angle, 1e-9) << c.at;
    EXPECT_NEAR(motion.velocity(c.at), c.velocity, 1e-9) << c.at;
  }
}

TEST(ZQFanRotorMotion, SteadySpinWrapsAndEarlyQueriesGiveTheAnchor) {
  ZQFanRotorMotion motion{350, 10, 100, 100, 0.3};
  EXPECT_NEAR(motion.angle(10.2), 10, 1e-9);
  EXPECT_EQ(motion.angle(9), 350);
  EXPECT_EQ(motion.velocity(9), 100);
  ZQFanRotorMotion wrapped{725, 0, 0, 0, 0.3};
  EXPECT_EQ(wrapped.angle(0), 5);
}

TEST(ZQFanRotorMotion, UpdatesKeepTheAngleContinuousAndTimeForward) {
  ZQFanRotorMotion motion;
  motion.update(5000, true, 2);
  const ZQFanRotorMotion before = motion;
  motion.update(6000, true, 3);  // same 360 degrees per second: nothing moves, not even the anchor
  EXPECT_EQ(motion, before);

  // A new speed mid-ramp starts from the angle and speed of that instant.
  const double angle = motion.angle(2.1), speed = motion.velocity(2.1);
  motion.update(1200, true, 2.1);
  EXPECT_EQ(motion.anchorTime, 2.1);
  EXPECT_EQ(motion.anchorAngle, angle);
  EXPECT_EQ(motion.initialVelocity, speed);
  EXPECT_EQ(motion.targetVelocity, 100);

  // An update dated before the anchor re-anchors at the anchor; a stop halts at once.
  motion.update(0, true, 1);
  EXPECT_EQ(motion.anchorTime, 2.1);
  EXPECT_EQ(motion.anchorAngle, angle);
  EXPECT_EQ(motion.initialVelocity, 0);
  EXPECT_EQ(motion.targetVelocity, 0);
  EXPECT_EQ(motion.angle(50), angle);
}

TEST(ZQFanRotorMotion, FreezeHaltsAtTheReachedAngleAndLeavesARestingRotorAlone) {
  ZQFanRotorMotion motion;
  motion.update(1200, true, 0);
  motion.freeze(1.3);
  EXPECT_EQ(motion, (ZQFanRotorMotion{motion.angle(1.3), 1.3, 0, 0, 0.3}));
  EXPECT_NEAR(motion.anchorAngle, 115, 1e-9);
  const ZQFanRotorMotion resting = motion;
  motion.freeze(5);
  EXPECT_EQ(motion, resting);
  // Shown again: a ramp from rest at the frozen angle.
  motion.update(1200, true, 2);
  EXPECT_NEAR(motion.angle(2), 115, 1e-9);
  EXPECT_EQ(motion.initialVelocity, 0);
  EXPECT_NEAR(motion.angle(2.3), 130, 1e-9);
}

TEST(ZQFanRotorAnimation, RunsOnlyWhileShownAndMovingAndFreezesWhenHidden) {
  double now = 10;
  double painted = -1;
  // Steps fine enough to draw the exact angle.
  ZQFanRotorFrames frames([&](QPainter&, const QRectF&, double angle) { painted = angle; }, 360, 72000);
  QWidget window;
  auto* rotor = new ZQFanRotorAnimation(frames, &window, [&] { return now; });
  rotor->resize(20, 20);
  rotor->setAnimates(true);
  rotor->setRpm(1200);
  EXPECT_FALSE(rotor->isRunning());  // not on screen yet
  rotor->setRpm(2400);
  EXPECT_EQ(rotor->motion(), ZQFanRotorMotion{});  // changes off screen wait for the view to show
  rotor->setRpm(1200);
  ZQToolTest::settle(&window);
  EXPECT_TRUE(rotor->isRunning());
  EXPECT_EQ(rotor->motion().anchorTime, 10);

  now = 11.3;
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(painted - 115) < 1e-9; }, 2000));

  rotor->setAnimates(false);
  EXPECT_FALSE(rotor->isRunning());
  rotor->setAnimates(true);
  EXPECT_TRUE(rotor->isRunning());
  rotor->setRpm(nan);
  EXPECT_FALSE(rotor->isRunning());
  const ZQFanRotorMotion still = rotor->motion();
  rotor->setRpm(nan);  // not a change
  EXPECT_EQ(rotor->motion(), still);
  rotor->setRpm(1200);

  now = 12;
  const double angle = rotor->angle();
  window.hide();
  EXPECT_FALSE(rotor->isRunning());
  EXPECT_EQ(rotor->motion().targetVelocity, 0);
  now = 20;
  EXPECT_EQ(rotor->angle(), angle);
  window.show();
  QApplication::processEvents();
  EXPECT_TRUE(rotor->isRunning());
  EXPECT_EQ(rotor->motion().anchorAngle, angle);
  EXPECT_EQ(rotor->motion().initialVelocity, 0);
}

TEST(ZQFanRotorAnimation, AFrameRepaintsOnlyWhenTheAngleReachesAnotherStep) {
  double now = 10;
  ZQFanRotorFrames frames([](QPainter&, const QRectF&, double) {});  // 3-degree steps
  QWidget window;
  auto* rotor = new ZQFanRotorAnimation(frames, &window, [&] { return now; });
  rotor->resize(20, 20);
  rotor->setAnimates(true);
  rotor->setRpm(1200);  // 100 degrees a second once the ramp is over
  ZQToolTest::settle(&window);
  ASSERT_TRUE(rotor->isRunning());
  ZQFanPaintCounter counter;
  rotor->installEventFilter(&counter);
  // Frames far past anything the running timer delivers, so only these are due.
  double frameTime = 1e9;
  struct Case { double at; int paints; };
  // 115 degrees draws step 38 (114); 115.2 still 38; 116 and 117 step 39; 119 step 40.
  for (const Case& c : {Case{11.3, 1}, Case{11.302, 1}, Case{11.31, 2}, Case{11.32, 2}, Case{11.34, 3}}) {
    now = c.at;
    ZQFanFrameSource::shared().tick(frameTime += 1);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, c.paints) << c.at;
  }
  rotor->removeEventFilter(&counter);
}

// What lies under a turning rotor of the given artwork and side: a card that paints its palette's base
// colour, or a colour it is given, inside a window with a background of its own, the rotor on the card.
// The window's canvas is read as the screen shows it, and the regions the rotor repainted are kept.
struct RotorOnACard {
  struct Card : QWidget {
    QColor colour;
    int paintsBeneath = 0;  // paints that reached under the rotor
    QWidget* rotor = nullptr;
    void paintEvent(QPaintEvent* event) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setBrush(colour.isValid() ? colour : palette().color(QPalette::Base));
      painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
      if (rotor && event->region().intersects(rotor->geometry())) ++paintsBeneath;
    }
  };

  struct Repaints : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
      return false;
    }
  };

  double now = 10;
  ZQFanRotorFrames& frames;
  QWidget window;
  Card* card = new Card;
  ZQFanRotorAnimation* rotor;
  Repaints repaints;
  double frameTime = 1e9;  // far past anything the running timer delivers

  RotorOnACard(ZQFanRotorFrames& artwork, int side) : frames(artwork) {
    window.resize(side + 68, side + 48);
    card->setParent(&window);
    card->setGeometry(10, 10, side + 48, side + 28);
    rotor = new ZQFanRotorAnimation(frames, card, [this] { return now; });
    rotor->setGeometry(20, 14, side, side);
    rotor->installEventFilter(&repaints);
    card->rotor = rotor;
    QSizePolicy kept = rotor->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    rotor->setSizePolicy(kept);
    rotor->setAnimates(true);
    rotor->setRpm(1200);
    ZQToolTest::settle(&window);
  }
  // Lets the next frame due after `seconds` repaint the rotor.
  void turn(double seconds) {
    now += seconds;
    ZQFanFrameSource::shared().tick(frameTime += 1);
    QApplication::processEvents();
  }
  // Turns until frames repaint over kept pixels again (showing the rotor reads them afresh).
  void settleFrames() {
    for (int frame = 0; frame < 3; ++frame) turn(0.05);
    ASSERT_TRUE(rotor->backdrop().kept());
  }
  QImage canvas() { return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether the canvas shows what a transparent rotor would.
  bool showsTheFrameOverWhatLiesBeneath() {
    const QImage shown = canvas();
    return shown == transparentRotor();
  }
  // What a transparent rotor would show: Qt's picture of what lies beneath, the frame over it.
  QImage transparentRotor() {
    const double angle = rotor->angle();
    rotor->hide();
    QApplication::processEvents();
    QImage picture = canvas();
    rotor->show();
    QApplication::processEvents();
    QPainter painter(&picture);
    frames.draw(painter, QRectF(rotor->mapTo(&window, QPoint()), rotor->size()), angle);
    return picture;
  }
};

TEST(ZQFanRotorAnimation, AFrameRepaintsTheRotorAloneOverWhatQtPaintedBeneathIt) {
  // The popover's artwork may draw anywhere in its square; the window's turns inside a smaller one.
  struct Case {
    const char* name;
    ZQFanRotorFrames& frames;
    int side;
  };
  for (const Case& c : {Case{"popover", ZQFanRotorArtwork::frames(), 52}, Case{"window", ZQFanWindowRotorArtwork::frames(), 66}}) {
    SCOPED_TRACE(c.name);
    RotorOnACard scene(c.frames, c.side);
    ASSERT_TRUE(scene.rotor->isRunning());
    scene.turn(1.3);
    ASSERT_TRUE(scene.rotor->backdrop().kept());
    const int reads = scene.rotor->backdrop().reads();
    scene.card->paintsBeneath = 0;
    scene.repaints.regions.clear();
    for (int frame = 0; frame < 4; ++frame) scene.turn(0.05);
    EXPECT_EQ(scene.card->paintsBeneath, 0) << "nothing beneath the rotor repaints with its frames";
    EXPECT_EQ(scene.rotor->backdrop().reads(), reads) << "what lies beneath was read once";
    EXPECT_EQ(scene.repaints.regions,
              std::vector<QRegion>(4, QRegion(c.frames.turningArea(scene.rotor->rect()))))
        << "each frame repaints what turns";
    // Angles far apart, so that the pixels a frame leaves alone were drawn by another step.
    for (int frame = 0; frame < 3; ++frame) scene.turn(0.37);
    EXPECT_TRUE(scene.showsTheFrameOverWhatLiesBeneath());

    // A new appearance with a frame in the same repaint: the frame is drawn over the new pixels.
    scene.settleFrames();
    scene.window.setPalette(ZQToolTest::palette(true));
    scene.turn(0.05);
    EXPECT_TRUE(scene.showsTheFrameOverWhatLiesBeneath());

    // A change beneath that comes with a frame shows once over the old pixels, then over the new ones.
    scene.settleFrames();
    scene.card->colour = QColor(40, 90, 200);
    scene.card->update();
    const int readsBefore = scene.rotor->backdrop().reads();
    scene.turn(0.05);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene.rotor->backdrop().reads() > readsBefore; }, 2000));
    EXPECT_TRUE(scene.showsTheFrameOverWhatLiesBeneath());
    scene.turn(0.05);
    EXPECT_TRUE(scene.showsTheFrameOverWhatLiesBeneath());
  }
}

// A frame's repaint is whole once Qt has delivered it: the rotor is plain again for any other paint
// at once, without a call left for the event loop.
TEST(ZQFanRotorAnimation, AFramesRepaintEndsWithinItsOwnDelivery) {
  RotorOnACard scene(ZQFanWindowRotorArtwork::frames(), 66);
  scene.turn(1.3);
  scene.settleFrames();
  scene.card->paintsBeneath = 0;
  scene.now += 0.05;
  ZQFanFrameSource::shared().tick(scene.frameTime += 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);  // the frame's repaint, nothing else
  EXPECT_EQ(scene.card->paintsBeneath, 0) << "the frame was drawn over the kept pixels";
  EXPECT_FALSE(scene.rotor->testAttribute(Qt::WA_OpaquePaintEvent));
}

}  // namespace
