/*
 * Tests for the floating recording pill: the static helpers format (the elapsed clock) and bars
 * (bar heights for each tick), the screen choice in chooseScreen, and the controller's show and
 * hide cycle. A ManualAnimationDriver runs the fades, so animation time moves only when a test
 * calls advance. The fixture injects the clock, the window-frame lookup (which records each
 * process id asked about and always finds no frame) and whether windows can be translucent. The
 * panel's placement, its timer and its shape therefore depend only on the test.
 */
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Pill/FloatingOverlayController.hpp"
#include "tests/views/Support/ManualAnimationDriver.hpp"
#include "tests/views/Support/Screenshots.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(FloatingOverlayViewTest, TheClockReadsMinutesAndSecondsWithoutACap) {
    // Fractions of a second are dropped (0.99 gives 00:00, 75.9 gives 01:15), and minutes are not
    // capped at 59 or at two digits (3725 gives 62:05, 6000 gives 100:00).
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {0.99, "00:00"}, {5, "00:05"}, {75.9, "01:15"}, {3725, "62:05"}, {6000, "100:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FloatingOverlayView::format(seconds).toStdString(), text) << seconds;
}

TEST(FloatingOverlayViewTest, BarsAreTheSameForATickAndStayWithinTheirRange) {
    // fract(sin((tick × 17 + i × 31) × 12.9898) × 43758.5453) × 0.7 + 0.3
    const auto zero = FloatingOverlayView::bars(0);
    // At tick 0 the first bar's argument is 0, and sin 0 has no fractional part, so its height is
    // exactly the 0.3 floor.
    EXPECT_DOUBLE_EQ(zero[0], 0.3);
    const double x = std::sin(31 * 12.9898) * 43758.5453;
    EXPECT_DOUBLE_EQ(zero[1], (x - std::floor(x)) * 0.7 + 0.3);
    int changed = 0;
    // Across 200 ticks each set of heights repeats for the same tick, stays within [0.3, 1], and
    // differs from the next tick's set every time.
    for (int64_t tick = 0; tick < 200; ++tick) {
        const auto heights = FloatingOverlayView::bars(tick);
        EXPECT_EQ(heights, FloatingOverlayView::bars(tick));
        for (qreal f : heights) {
            EXPECT_GE(f, 0.3);
            EXPECT_LE(f, 1.0);
        }
        changed += heights != FloatingOverlayView::bars(tick + 1);
    }
    EXPECT_EQ(changed, 200);
}

TEST(FloatingOverlayControllerTest, ChoosesTheScreenHoldingMostOfTheWindowElseTheMouse) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        const char* what;
        std::optional<QRect> window;
        QPoint mouse;
        int expected;
    };
    // Traces: 1800–2200 puts 120 px on the first screen and 280 on the second, so the answer is 1;
    // 1720–2120 puts 200 on each, and the tie goes to the earlier screen. With no window and the
    // mouse outside every screen, -1 selects the primary screen.
    const Case cases[] = {
        {"inside the second", QRect(2000, 100, 400, 300), QPoint(10, 10), 1},
        {"mostly on the second", QRect(1800, 100, 400, 300), QPoint(10, 10), 1},
        {"mostly on the first", QRect(1600, 100, 400, 300), QPoint(2500, 10), 0},
        {"equal parts: the earlier", QRect(1720, 100, 400, 300), QPoint(2500, 10), 0},
        {"off every screen: the mouse", QRect(5000, 100, 400, 300), QPoint(2500, 10), 1},
        {"no window: the mouse", std::nullopt, QPoint(100, 100), 0},
        {"no window, mouse nowhere: the primary", std::nullopt, QPoint(-50, -50), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatingOverlayController::chooseScreen(c.window, screens, c.mouse), c.expected) << c.what;
}

class FloatingOverlayControllerFixture : public ::testing::Test {
protected:
    FloatingOverlayControllerFixture() {
        Brand::registerFonts();
        FloatingOverlayController::Dependencies deps;
        // The lambdas read the fixture's fields when called, so a test moves time, or switches
        // translucency, by changing those fields.
        deps.now = [this] { return now; };
        // Records each process id asked about and reports no frame, so placement always falls back
        // to the mouse or the primary screen.
        deps.windowFrame = [this](pid_t pid) {
            asked.push_back(pid);
            return std::optional<QRect>();
        };
        deps.translucentWindows = [this] { return translucent; };
        controller = std::make_unique<FloatingOverlayController>(deps);
    }

    testing::ManualAnimationDriver animations;
    FloatingOverlayView::Clock::time_point now{1000s};
    std::vector<pid_t> asked;
    bool translucent = true;
    std::unique_ptr<FloatingOverlayController> controller;
};

TEST_F(FloatingOverlayControllerFixture, FadesInNearTheBottomOfTheScreenAndOutAgain) {
    // With an empty name and no process, the window-frame lookup is never called.
    controller->show("", std::nullopt);
    EXPECT_TRUE(asked.empty()) << "no process: no window list";
    QWidget* panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The panel starts fully transparent and reaches full opacity after 160 ms of animation.
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 0.0);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    animations.advance(160);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    EXPECT_EQ(controller->panel(), panel) << "on screen: not replaced";

    // Centred, its lower edge a tenth of the visible height above the bottom.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen->availableGeometry();
    EXPECT_NEAR(panel->geometry().center().x(), screen->geometry().center().x(), 1);
    // The bottom edge is the panel's bottom() plus one. With a visible area 1040 px high starting
    // at 0, that edge lands at 1040 − 104 = 936.
    EXPECT_NEAR(panel->geometry().bottom() + 1, visible.bottom() + 1 - 0.1 * visible.height(), 1);

    EXPECT_EQ(controller->hosting().elapsedText(), "00:00");
    now += 75900ms;
    // The text changes only when refresh reads the injected clock again; 75.9 s reads 01:15.
    controller->hosting().refresh();
    EXPECT_EQ(controller->hosting().elapsedText(), "01:15");

    controller->hide();
    EXPECT_FALSE(controller->isShowing());
    EXPECT_TRUE(panel->isVisible()) << "fading out";
    // The fade-out finishes within 130 ms, after which the panel is hidden and the clock stops.
    animations.advance(130);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(controller->hosting().isPresenting()) << "the clock stops";

    // Hiding again while hidden changes nothing but the flag.
    const uint64_t generation = controller->generation();
    // A second hide leaves generation unchanged.
    controller->hide();
    EXPECT_EQ(controller->generation(), generation);
}

TEST_F(FloatingOverlayControllerFixture, AShowDuringTheFadeOutKeepsThePillAndRestartsItsClock) {
    controller->show("Editor", 4242);
    EXPECT_EQ(asked, std::vector<pid_t>{4242});
    animations.advance(160);
    now += 30s;
    controller->hosting().refresh();
    EXPECT_EQ(controller->hosting().elapsedText(), "00:30");

    controller->hide();
    // The show comes 60 ms into the fade-out; the panel fades in again from zero opacity, and the
    // clock restarts for the new application.
    animations.advance(60);
    controller->show("Terminal", 5151);
    EXPECT_EQ(asked, (std::vector<pid_t>{4242, 5151})) << "the screen is chosen again";
    QWidget* panel = controller->panel();
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 0.0) << "fades in again from transparent";
    animations.advance(200);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    EXPECT_TRUE(controller->isShowing());
    EXPECT_EQ(controller->hosting().appName(), "Terminal");
    EXPECT_EQ(controller->hosting().elapsedText(), "00:00");

    // Two shows in a row restart the clock too.
    now += 12s;
    controller->hosting().refresh();
    EXPECT_EQ(controller->hosting().elapsedText(), "00:12");
    // A show while already showing resets the clock at once, with no refresh needed.
    controller->show("Terminal", 5151);
    EXPECT_EQ(controller->hosting().elapsedText(), "00:00");
}

TEST_F(FloatingOverlayControllerFixture, ScreenshotOfThePill) {
    controller->show("Text Editor", std::nullopt);
    now += 83s;
    controller->hosting().refresh();
    animations.advance(500);
    const QImage image = testing::saveScreenshot(controller->hosting(), "pill");
    EXPECT_GT(image.width(), 180);
    EXPECT_LT(image.width(), 400);
    EXPECT_GT(image.height(), 30);
    EXPECT_GT(testing::distinctColours(image), 8);
    // The capsule's middle is the dark surface; its corners are transparent.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    // A wider name makes a wider pill.
    const int width = controller->hosting().sizeHint().width();
    controller->show("A Much Longer Application Name", std::nullopt);
    EXPECT_GT(controller->hosting().sizeHint().width(), width + 50);
    EXPECT_EQ(controller->panel()->width(), controller->hosting().sizeHint().width());
    EXPECT_TRUE(controller->panel()->mask().isEmpty());

    // Where nothing composites translucent windows, the window takes the
    // capsule's shape: the middle is in, the corners are out.
    translucent = false;
    controller->show("Text Editor", std::nullopt);
    // Without translucency the panel's mask is the capsule: its centre is inside, while points
    // near the top-left and bottom-right corners are outside.
    const QRegion shape = controller->panel()->mask();
    const QSize size = controller->panel()->size();
    EXPECT_TRUE(shape.contains(QPoint(size.width() / 2, size.height() / 2)));
    EXPECT_FALSE(shape.contains(QPoint(1, 1)));
    EXPECT_FALSE(shape.contains(QPoint(size.width() - 2, size.height() - 2)));
}

}  // namespace
}  // namespace vesk
