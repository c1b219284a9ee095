/*
 * Maps each icon to the name of its SVG resource and back, and renders icons into pixmaps kept for
 * the rest of the run. A render draws the SVG at the device pixel ratio and recolours its shape to
 * opaque black. A tinted request copies that cached template and recolours it again. Both caches
 * are function-local statics keyed by name and size, plus colour for tints, so repeated requests
 * return a reference to the same pixmap.
 */
#include "app/Views/Brand/Icon.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "app/Views/Brand/Brand.hpp"
#include "platform/text/SwiftNumberText.hpp"

namespace vesk {

namespace {

// Every enumerator in declaration order; fromRawValue searches it and allCases hands it out.
constexpr std::array<Icon, 19> cases{
    Icon::gear,   Icon::soundOn,  Icon::soundOff,  Icon::folder,   Icon::more,  Icon::history, Icon::warning,
    Icon::search, Icon::mic,      Icon::upDown,    Icon::copy,     Icon::check, Icon::retry,   Icon::trash,
    Icon::stop,   Icon::download, Icon::caretDown, Icon::keyboard, Icon::plus,
};

std::string cacheKey(Icon icon, qreal size) {
    return std::string(rawValue(icon)) + "@" + platform::text::swiftDescription(static_cast<double>(size));
}

QPixmap render(Icon icon, qreal size) {
    Brand::ensureResources();
    // Without an application object the ratio falls back to 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixel size is rounded up and kept at least 1: 15 points at ratio 1.5 gives ceil(22.5) =
    // 23 pixels.
    const int pixels = std::max(1, static_cast<int>(std::ceil(size * ratio)));
    QPixmap image(pixels, pixels);
    // Lets painters on the pixmap work in points, so the drawing below spans size × size points
    // over all of its pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QSvgRenderer drawing(QStringLiteral(":/Icons/icon-%1.svg")
                             .arg(QString::fromUtf8(rawValue(icon).data(), rawValue(icon).size())));
    // An unreadable or missing drawing leaves the pixmap fully transparent, and it is cached like
    // any other.
    if (drawing.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter, QRectF(0, 0, size, size));
        // A template: only the shape counts, in opaque black.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, size, size), Qt::black);
    }
    return image;
}

}  // namespace

std::string_view rawValue(Icon icon) {
    switch (icon) {
        case Icon::gear:
            return "gear-six";
        case Icon::soundOn:
            return "speaker-high";
        case Icon::soundOff:
            return "speaker-slash";
        case Icon::folder:
            return "folder-simple";
        case Icon::more:
            return "dots-three";
        case Icon::history:
            return "clock-counter-clockwise";
        case Icon::warning:
            return "warning-circle";
        case Icon::search:
            return "magnifying-glass";
        case Icon::mic:
            return "microphone";
        case Icon::upDown:
            return "caret-up-down";
        case Icon::copy:
            return "copy";
        case Icon::check:
            return "check";
        case Icon::retry:
            return "arrow-clockwise";
        case Icon::trash:
            return "trash";
        case Icon::stop:
            return "stop-circle";
        case Icon::download:
            return "arrow-circle-down";
        case Icon::caretDown:
            return "caret-down";
        case Icon::keyboard:
            return "keyboard";
        case Icon::plus:
            return "plus";
    }
    // Reached only for values outside the listed enumerators.
    return "";
}

const QPixmap& nsImage(Icon icon, qreal size) {
    // Elements of an unordered_map keep their address when the map grows, so references returned
    // earlier stay valid after later insertions.
    static std::unordered_map<std::string, QPixmap> cache;
    const std::string key = cacheKey(icon, size);
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.emplace(key, render(icon, size)).first;
    return found->second;
}

const QPixmap& tintedImage(Icon icon, qreal size, const QColor& color) {
    static std::unordered_map<std::string, QPixmap> cache;
    // The colour joins the key as its 32-bit ARGB value, so one icon in two colours gets two
    // entries.
    const std::string key = cacheKey(icon, size) + "#" + std::to_string(color.rgba());
    auto found = cache.find(key);
    if (found == cache.end()) {
        // Copied so that tinting does not change the shared template.
        QPixmap image = nsImage(icon, size).copy();
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, size, size), color);
        // Ends painting before the pixmap is stored, so the stored image holds the finished tint.
        painter.end();
        found = cache.emplace(key, image).first;
    }
    return found->second;
}

}  // namespace vesk

namespace platform {

template <>
std::optional<vesk::Icon> fromRawValue<vesk::Icon>(std::string_view raw) {
    // A linear search over the cases; an unknown name gives nullopt.
    for (vesk::Icon icon : vesk::cases)
        if (vesk::rawValue(icon) == raw) return icon;
    return std::nullopt;
}

template <>
std::span<const vesk::Icon> allCases<vesk::Icon>() {
    return vesk::cases;
}

}  // namespace platform
