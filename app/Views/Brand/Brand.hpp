#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "app/Views/Brand/Icon.hpp"

/// The interface's colours and typefaces. The interface is dark in every
/// desktop theme; views take their colours and faces from here and never
/// restate the values. GUI thread only.
namespace vesk::Brand {

/// The popover's background and the pill's (42, 42, 42).
const QColor& surface();
/// Primary text and icons: white at 0.92.
const QColor& ink();
/// Secondary text and icons: white at 0.68.
const QColor& ink2();
/// Tertiary text: white at 0.5.
const QColor& ink3();
/// Dividers: white at 0.09.
const QColor& rule();
/// The main accent: level bars, highlighted actions and states.
const QColor& pumpkin();
/// The second accent: live dots.
const QColor& indigo();

/// The PostScript names of the two faces shipped with the application.
inline constexpr const char* textFace = "RMNeueVF-Regular";
inline constexpr const char* monoFace = "RMMonoVF-Regular";

/// Registers every OpenType face among the application's resources (the
/// ".otf" files of ":/Fonts") for this process, each under the name of its
/// file (its PostScript name), so that `font()` finds it by that name. Called
/// once at launch before any view is built; calling it again changes nothing.
/// A face that cannot be registered is skipped silently: views naming it get
/// the system's substitute.
void registerFonts();

/// The face with this PostScript name at `size` points (device-independent
/// pixels).
QFont font(const char* postScriptName, qreal size);

/// The family a registered face resolved to (empty when it is not registered).
QString registeredFamily(const char* postScriptName);

/// Makes the application's resources (faces, icon drawings) available; the
/// resource file lives in a static library whose initialiser the linker may
/// drop. Called by everything here that reads them.
void ensureResources();

}  // namespace vesk::Brand
