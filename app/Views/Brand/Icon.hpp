#pragma once

#include <QColor>
#include <QPixmap>
#include <optional>
#include <string_view>

#include "platform/sys/RawValue.hpp"

namespace vesk {

/// The interface's icons; the raw value names the drawing (":/Icons/icon-<raw value>.svg").
enum class Icon {
    gear,
    soundOn,
    soundOff,
    folder,
    more,
    history,
    warning,
    search,
    mic,
    upDown,
    copy,
    check,
    retry,
    trash,
    stop,
    download,
    caretDown,
    keyboard,
    plus,
};

std::string_view rawValue(Icon icon);

/// A square template image of the icon, `size` points wide: the drawing's
/// shape in opaque black on transparent, to be tinted with the colour of the
/// view that shows it. Shared through a cache keyed by raw value and size
/// ("copy@15.0"); a missing drawing gives a transparent image of the size,
/// cached like any other. GUI thread only.
const QPixmap& nsImage(Icon icon, qreal size);

/// The icon at `size` points in `color` (the template image tinted), cached
/// as well.
const QPixmap& tintedImage(Icon icon, qreal size, const QColor& color);

}  // namespace vesk

namespace platform {
template <>
std::optional<vesk::Icon> fromRawValue<vesk::Icon>(std::string_view raw);
template <>
std::span<const vesk::Icon> allCases<vesk::Icon>();
}  // namespace platform
