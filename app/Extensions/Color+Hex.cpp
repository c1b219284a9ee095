/*
 * Turns hexadecimal colour text into a QColor. Characters that are not letters or digits are
 * trimmed from both ends, judged by whole code point. Hex digits are then read into a 64-bit
 * value, and the trimmed text's grapheme count picks the layout. The two brand colours are parsed
 * once and kept in function-local statics.
 */
#include <QString>
#include <QTextBoundaryFinder>
#include <cstdint>

#include "app/Extensions/Color+Hex.hpp"

namespace vesk::Color {

namespace {

// Gives -1 for anything that is not a hex digit, which ends the scan.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Judges a UTF-16 unit by its full code point: either half of a surrogate pair is combined with
// its neighbour. A lone surrogate is judged as the unit itself.
bool isLetterOrDigit(const QString& text, qsizetype index) {
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size())
        return QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, text.at(index + 1)));
    if (c.isLowSurrogate() && index > 0)
        return QChar::isLetterOrNumber(QChar::surrogateToUcs4(text.at(index - 1), c));
    return c.isLetterOrNumber();
}

/// The number of user-perceived characters (grapheme clusters).
qsizetype characterCount(const QString& text) {
    // Counts the boundaries after the start, so "ff6602" gives 6, while a letter with a combining
    // mark counts once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

uint64_t scanHex(const QString& text) {
    qsizetype i = 0;
    // "0x" is skipped only when a hex digit follows it, so "0x" alone stops at the x and gives 0.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        i = 2;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) break;
        // Shifting a value above this limit would lose high bits, so 17 or more digits give all
        // ones.
        if (value > (UINT64_MAX >> 4)) return UINT64_MAX;  // the scanner's overflow value
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

QColor fromHex(QStringView hex) {
    const QString text = hex.toString();
    qsizetype begin = 0, end = text.size();
    while (begin < end && !isLetterOrDigit(text, begin))
        ++begin;
    while (end > begin && !isLetterOrDigit(text, end - 1))
        --end;
    const QString trimmed = text.mid(begin, end - begin);
    const uint64_t value = scanHex(trimmed);
    uint64_t a = 255, r = 0, g = 0, b = 0;
    // The count is of the trimmed text, not of the digits read. "12zz56" counts 6 but reads only
    // 0x12, giving r=0, g=0, b=18. "ABC" counts 3, giving r=10×17=170, g=187, b=204.
    switch (characterCount(trimmed)) {
        case 8:
            a = (value >> 24) & 0xFF;
            r = (value >> 16) & 0xFF;
            g = (value >> 8) & 0xFF;
            b = value & 0xFF;
            break;
        case 6:
            r = (value >> 16) & 0xFF;
            g = (value >> 8) & 0xFF;
            b = value & 0xFF;
            break;
        case 3:
            r = ((value >> 8) & 0xF) * 17;
            g = ((value >> 4) & 0xF) * 17;
            b = (value & 0xF) * 17;
            break;
        default:
            break;
    }
    return QColor(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), static_cast<int>(a));
}

const QColor& qfPumpkin() {
    // Parsed on the first call only; the returned reference stays valid for the whole process.
    static const QColor color = fromHex(u"ff6602");
    return color;
}

const QColor& qfElectricIndigo() {
    static const QColor color = fromHex(u"a83cf6");
    return color;
}

}  // namespace vesk::Color
