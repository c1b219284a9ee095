#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

namespace vesk {

/// The tray item's capsule: an outline while idle, filled while recording,
/// drawn in the light tone that reads on the dark panels trays sit on, with a
/// dark rim so that it stays visible on light ones.
QIcon statusIcon(bool recording);

/// What the tray item says of itself: "Vesk", or "Vesk is listening".
QString statusDescription(bool recording);

/// The dark palette of the application's windows, whatever the desktop's theme.
QPalette darkPalette();

}  // namespace vesk
