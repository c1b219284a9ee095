#pragma once

#include <QColor>
#include <QStringView>

/// Colours from hexadecimal text, and the two named colours of the brand.
namespace vesk::Color {

/// The colour of a hexadecimal text; never fails.
///
/// Every leading and trailing character that is not a letter or a digit is
/// dropped ("#ff6602 " reads as "ff6602"); the value is read from the start
/// of what remains up to the first character that is not a hexadecimal digit
/// (an optional "0x" first is skipped; no digits give 0). The number of
/// characters of the trimmed text, not of the digits read, chooses the form:
/// 8 is AARRGGBB, 6 is RRGGBB, 3 is RGB with each digit doubled; any other
/// length gives opaque black. The components are sRGB.
QColor fromHex(QStringView hex);

/// "ff6602", the main accent.
const QColor& qfPumpkin();
/// "a83cf6", the second accent.
const QColor& qfElectricIndigo();

}  // namespace vesk::Color
