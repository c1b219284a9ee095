/*
 * Tests the brand layer of the views: hex colour parsing and the fixed palette, the drawn icon set
 * and its per-size pixmap cache, the two registered font faces, the day and duration labels, the
 * text and icon action buttons, application icon lookup from desktop files, and the pulsing live
 * dot. Each test builds its widgets directly and checks them through accessors such as
 * isUnderlined, drawnOpacity or hasImage rather than by painting. The icon tests are the
 * exception: they rasterise each drawing and count its covered pixels. The application icon test
 * points the XDG data variables at a temporary directory, so only the desktop files it writes
 * there can be found.
 */
#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "app/Extensions/Color+Hex.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

// Each case pairs an input with the colour fromHex must give. The cases cover the six-digit form,
// the three-digit form where each digit is doubled (so a1c becomes aa11cc), and the eight-digit
// form whose first pair is alpha. They also allow a leading #, surrounding spaces and a trailing
// semicolon, and fall back to opaque black for a length such as five or for text with no hex
// digits.
TEST(ColorHexTest, ReadsTheThreeFormsAndFallsBackToBlack) {
    struct Case {
        QString text;
        QColor expected;
    };
    const Case cases[] = {
        {"#FF6602", QColor(255, 102, 2)},
        {"ff6602", QColor(255, 102, 2)},
        {" ff6602 ", QColor(255, 102, 2)},
        {"#ff6602;", QColor(255, 102, 2)},
        {"fff", QColor(255, 255, 255)},
        {"#a1c", QColor(0xaa, 0x11, 0xcc)},
        {"80ff0000", QColor(255, 0, 0, 128)},
        {"12345", QColor(0, 0, 0)},
        {"", QColor(0, 0, 0)},
        {"#", QColor(0, 0, 0)},
        {"zzzzzz", QColor(0, 0, 0)},
        // A valid length with a tail that is not hexadecimal: the digits read.
        {"12zzzz", QColor(0, 0, 0x12)},
        {"0x12ab", QColor(0, 0x12, 0xab)},
    };
    for (const auto& c : cases) {
        const QColor color = Color::fromHex(c.text);
        // Comparing rgba() instead of the QColor values also checks alpha, and the message prints
        // the colour that was produced in #AARRGGBB form so the failing input is easy to spot.
        EXPECT_EQ(color.rgba(), c.expected.rgba())
            << c.text.toStdString() << " gave " << color.name(QColor::HexArgb).toStdString();
        // QColor equality also compares the colour spec, so this holds only when fromHex returns a
        // colour that is already in the RGB spec.
        EXPECT_EQ(color, color.toRgb()) << "an RGB colour";
    }
    // The named palette colours are pinned to exact values. Ink and rule are translucent, so they
    // are checked within half a percent, since alphaF only takes 8-bit steps.
    EXPECT_EQ(Color::qfPumpkin().rgba(), Color::fromHex(u"#FF6602").rgba());
    EXPECT_EQ(Color::qfElectricIndigo().rgba(), QColor(168, 60, 246).rgba());
    EXPECT_EQ(Brand::surface().rgba(), QColor(42, 42, 42).rgba());
    EXPECT_NEAR(Brand::ink().alphaF(), 0.92, 0.005);
    EXPECT_NEAR(Brand::rule().alphaF(), 0.09, 0.005);
}

/// Share of the image's pixels that are not fully transparent.
double coverage(const QImage& image) {
    // Any pixel with nonzero alpha counts, so antialiased edges count as drawn; an image with no
    // pixels gives NaN because the division is in double.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    return static_cast<double>(drawn) / (image.width() * image.height());
}

TEST(IconTest, RawValuesNameEveryDrawingAndImagesAreCachedPerSize) {
    EXPECT_EQ(platform::fromRawValue<Icon>("speaker-high"), Icon::soundOn);
    EXPECT_EQ(platform::fromRawValue<Icon>("gear"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<Icon>(""), std::nullopt);

    // There are exactly 19 icons; the set of raw values must also have 19 entries, so no two icons
    // share a string, and each string maps back to its icon.
    const auto all = platform::allCases<Icon>();
    ASSERT_EQ(all.size(), 19u);
    std::set<std::string_view> names;
    for (Icon icon : all) {
        names.insert(rawValue(icon));
        EXPECT_EQ(platform::fromRawValue<Icon>(rawValue(icon)), icon);
        // Every icon has a drawing: some of the square is covered, not all of it.
        const QImage image = nsImage(icon, 15).toImage();
        // The size is given in device-independent pixels, so the backing image is 15 times the
        // device pixel ratio on each side.
        EXPECT_EQ(image.size(), QSize(15, 15) * image.devicePixelRatio());
        const double covered = coverage(image);
        // Coverage must fall between 3% and 90%, so an empty drawing fails and so does one that
        // fills the whole square.
        EXPECT_GT(covered, 0.03) << rawValue(icon);
        EXPECT_LT(covered, 0.9) << rawValue(icon);
    }
    EXPECT_EQ(names.size(), 19u);

    // One image per icon and size, served from the cache.
    const QPixmap& first = nsImage(Icon::copy, 15);
    // nsImage returns a reference into its cache, so a second call with the same icon and size
    // gives the very same object; a different size or a different icon gives another pixmap.
    EXPECT_EQ(&first, &nsImage(Icon::copy, 15));
    EXPECT_EQ(first.cacheKey(), nsImage(Icon::copy, 15).cacheKey());
    EXPECT_NE(first.cacheKey(), nsImage(Icon::copy, 13).cacheKey());
    EXPECT_NE(first.cacheKey(), nsImage(Icon::check, 15).cacheKey());

    // A template is black; tinting keeps the shape and takes the colour.
    const QImage plain = nsImage(Icon::plus, 32).toImage();
    // The tinted image is rendered at the same 32-pixel size, so pixels can be compared one to one
    // with the black template.
    const QImage tinted = tintedImage(Icon::plus, 32, Brand::pumpkin()).toImage();
    ASSERT_EQ(plain.size(), tinted.size());
    const QPoint middle(plain.width() / 2, plain.height() / 2);
    // Asserting full alpha at the centre of the plus first ensures that the colour checks below
    // look at a painted pixel; the corner stays transparent after tinting.
    ASSERT_EQ(qAlpha(plain.pixel(middle)), 255);
    EXPECT_EQ(QColor(plain.pixel(middle)).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(QColor(tinted.pixel(middle)).rgb(), Brand::pumpkin().rgb());
    EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0);
}

TEST(FontsTest, TheTwoFacesResolveByTheirPostScriptNames) {
    // Registering twice must leave the same two families. They must be non-empty and distinct, and
    // the mono face must also be fixed-pitch.
    Brand::registerFonts();
    Brand::registerFonts();  // again: nothing changes
    const QString text = Brand::registeredFamily(Brand::textFace);
    const QString mono = Brand::registeredFamily(Brand::monoFace);
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(mono.isEmpty());
    EXPECT_NE(text, mono);
    EXPECT_EQ(QFontInfo(Brand::font(Brand::textFace, 14)).family(), text);
    EXPECT_EQ(QFontInfo(Brand::font(Brand::monoFace, 15)).family(), mono);
    EXPECT_TRUE(QFontInfo(Brand::font(Brand::monoFace, 15)).fixedPitch());
    // By name alone too, as a view that builds its own font would.
    EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(Brand::textFace))).family(), text);
    // Sizes are device-independent pixels.
    EXPECT_NEAR(QFontInfo(Brand::font(Brand::textFace, 26)).pixelSize(), 26, 1);
}

// Builds the time in local time, at noon unless an hour is given, so day boundaries in the label
// tests follow the local zone.
QDateTime local(int year, int month, int day, int hour = 12) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

DayLabel::Date dateOf(const QDateTime& time) {
    // The label's Date is built from milliseconds since the epoch, the same instant that the
    // QDateTime denotes.
    return DayLabel::Date(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// The reference time is a morning. Any hour earlier on the same local day, even midnight, reads
// Today, and any hour of the previous day reads Yesterday.
TEST(DayLabelTest, NamesTheDayByHowLongAgoItWas) {
    const QDateTime now = local(2026, 6, 15, 9);
    auto label = [&](const QDateTime& date) {
        return DayLabel::string(dateOf(date), dateOf(now)).toStdString();
    };
    EXPECT_EQ(label(local(2026, 6, 15, 0)), "Today");
    EXPECT_EQ(label(local(2026, 6, 15, 23)), "Today");
    EXPECT_EQ(label(local(2026, 6, 14, 23)), "Yesterday");
    EXPECT_EQ(label(local(2026, 6, 14, 0)), "Yesterday");

    // 2 to 6 days ago, and days ahead: the weekday's name, a word without digits.
    std::set<std::string> weekdays;
    // The five days from two to six days back must give five different weekday names, none
    // containing a digit, so none of them uses a date form.
    for (int day : {13, 12, 11, 10, 9}) {
        const std::string name = label(local(2026, 6, day, 20));
        EXPECT_EQ(name.find_first_of("0123456789"), std::string::npos) << name;
        EXPECT_NE(name, "Today");
        weekdays.insert(name);
    }
    EXPECT_EQ(weekdays.size(), 5u);
    // The day three days ahead and the day four days back are a week apart, so they share a
    // weekday and must get the same label.
    const std::string ahead = label(local(2026, 6, 18, 8));
    // Days ahead are named by their weekday as well (the 18th is a Thursday like the 11th).
    EXPECT_EQ(ahead, label(local(2026, 6, 11, 8)));

    // 7 days ago in the current year: month and day, no year.
    const std::string weekAgo = label(local(2026, 6, 8, 20));
    // At seven days back the weekday form no longer applies: the label carries the day number but
    // not the current year.
    EXPECT_NE(weekAgo.find("8"), std::string::npos) << weekAgo;
    EXPECT_EQ(weekAgo.find("2026"), std::string::npos) << weekAgo;
    // Earlier years: month, day and year.
    const std::string longAgo = label(local(2025, 5, 11));
    // A day in an earlier year shows both the day number and the year.
    EXPECT_NE(longAgo.find("11"), std::string::npos) << longAgo;
    EXPECT_NE(longAgo.find("2025"), std::string::npos) << longAgo;
    // An early day in the current year is past the weekday range, yet it still omits the year.
    EXPECT_EQ(label(local(2026, 1, 2)).find("2026"), std::string::npos);

    // The clock time carries the hour and minutes.
    const std::string time =
        DayLabel::timeString(dateOf(QDateTime(QDate(2026, 6, 15), QTime(14, 37)))).toStdString();
    // Only the minutes are checked, so the test holds whatever hour format is used.
    EXPECT_NE(time.find("37"), std::string::npos) << time;
}

TEST(DurationTextTest, RoundsToWholeSeconds) {
    // Rounding goes to the nearest whole second with halves rounded up: 59.5 gives 1:00, 59.49
    // gives 0:59 and 0.5 gives 0:01. Minutes are not capped at 60, so 3725 seconds gives 62:05.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},     {600, "10:00"},  {95.4, "1:35"}, {59.5, "1:00"},
        {59.49, "0:59"}, {3725, "62:05"}, {0.5, "0:01"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(DurationText::string(seconds).toStdString(), text) << seconds;
}

TEST(ActionsTest, TextActionUnderlinesOnHoverOnlyWhileEnabledAndRunsItsAction) {
    int runs = 0;
    TextAction action("Allow", std::nullopt, Brand::pumpkin(), 13, [&] { ++runs; });
    action.resize(action.sizeHint());
    action.show();
    // Sending an enter event directly marks the widget as hovered without moving the real pointer.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&action, &enter);
    EXPECT_TRUE(action.isUnderlined());
    EXPECT_DOUBLE_EQ(action.drawnOpacity(), 1.0);
    QTest::mouseClick(&action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // While disabled, the widget still tracks hover but is not underlined, draws at 0.4 opacity
    // and ignores clicks, so runs stays at one.
    action.setEnabled(false);
    QApplication::sendEvent(&action, &enter);
    EXPECT_TRUE(action.isHovering());
    EXPECT_FALSE(action.isUnderlined());
    EXPECT_DOUBLE_EQ(action.drawnOpacity(), 0.4);
    QTest::mouseClick(&action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    // With an icon the label is wider by the icon and the spacing.
    TextAction withIcon("Allow", Icon::check, Brand::pumpkin(), 13, {});
    // The icon widens the size hint by 13, the same as the size argument, plus 5 pixels of
    // spacing.
    EXPECT_EQ(withIcon.sizeHint().width(), action.sizeHint().width() + 13 + 5);

    int presses = 0;
    IconAction icon(Icon::gear, "Settings", [&] { ++presses; });
    // IconAction has a fixed 28 by 24 size, uses its label as both tooltip and accessible name,
    // and fires on a click near its corner.
    EXPECT_EQ(icon.size(), QSize(28, 24));
    EXPECT_EQ(icon.toolTip(), "Settings");
    EXPECT_EQ(icon.accessibleName(), "Settings");
    icon.show();
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(presses, 1);
}

TEST(AppIconTest, LooksUpDesktopFilesOnceAndNeverForUnknownApplications) {
    tessaphone::testing::TemporaryDirectory dir;
    // The desktop files cover a match by file id, a match by the Name entry, a file named Unknown,
    // and an Icon entry that names no findable image.
    std::filesystem::create_directories(dir / "data/applications");
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const auto png = dir / "editor.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    auto write = [&](const std::string& file, const std::string& name, const std::string& icon) {
        std::ofstream(dir / "data/applications" / file)
            << "[Desktop Entry]\nName=" << name << "\nIcon=" << icon << "\n";
    };
    write("org.example.IconEditor.desktop", "Icon Test Editor", png.string());
    write("unknown.desktop", "Unknown", png.string());
    write("org.example.NoIcon.desktop", "Icon Test Plain", "no-such-icon-name-anywhere");
    platform::sys::ScopedEnvironmentValue home("XDG_DATA_HOME", (dir / "data").string());
    // XDG_DATA_DIRS points at a directory that does not exist, so no system desktop files take
    // part in the lookup.
    platform::sys::ScopedEnvironmentValue dirs("XDG_DATA_DIRS", (dir / "none").string());

    // A bundle id is matched against the desktop file's base name. Without a bundle id, the Name
    // entry is matched instead.
    EXPECT_TRUE(AppIcon::icon(std::string("org.example.IconEditor"), "whatever").has_value());
    EXPECT_TRUE(AppIcon::icon(std::nullopt, "Icon Test Editor").has_value());
    // The name Unknown gives no icon even though a file with that Name and a readable icon exists;
    // an empty name also gives none.
    EXPECT_FALSE(AppIcon::icon(std::nullopt, "Unknown").has_value());
    EXPECT_FALSE(AppIcon::icon(std::nullopt, "").has_value());
    EXPECT_FALSE(AppIcon::icon(std::string("org.example.NoIcon"), "Icon Test Plain").has_value());
    // A bundle id that is not found is not looked up by name.
    EXPECT_FALSE(AppIcon::icon(std::string("org.example.Missing"), "Icon Test Editor").has_value());

    // Looked up once: later changes of the files are not seen.
    std::filesystem::remove(dir / "data/applications/org.example.IconEditor.desktop");
    // Lookups are cached: the removed file still yields its icon, and a file written after a
    // failed lookup is still not found.
    EXPECT_TRUE(AppIcon::icon(std::string("org.example.IconEditor"), "").has_value());
    write("org.example.Missing.desktop", "Missing", png.string());
    EXPECT_FALSE(AppIcon::icon(std::string("org.example.Missing"), "").has_value());

    // The view keeps its square either way.
    AppIcon shown(std::nullopt, "Icon Test Editor", 16);
    AppIcon empty(std::nullopt, "Unknown", 16);
    EXPECT_TRUE(shown.hasImage());
    EXPECT_FALSE(empty.hasImage());
    // Without an image, the widget still keeps the 16 by 16 size it was given.
    EXPECT_EQ(empty.size(), QSize(16, 16));
}

TEST(LiveDotTest, PulsesWhileOnScreenAndStartsAgainWhenItComesBack) {
    LiveDot dot;
    EXPECT_FALSE(dot.isPulsing());
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    dot.setPulse(0.3);
    dot.hide();
    EXPECT_FALSE(dot.isPulsing());
    // Showing the dot again restarts the pulse at 1.0 instead of keeping the 0.3 set before it was
    // hidden.
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.pulse(), 1.0);
}

}  // namespace
}  // namespace vesk
