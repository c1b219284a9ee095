#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace vesk::testing {

/// Renders a widget (laid out and polished, as on screen) into
/// "<build>/tests/screenshots/<name>.png" and returns the image, so that a
/// test can check it and a person can look at it.
inline QImage saveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VESK_SCREENSHOT_DIR));
    const QImage image = widget.grab().toImage();
    image.save(QStringLiteral(VESK_SCREENSHOT_DIR "/%1.png").arg(name));
    return image;
}

/// The number of distinct colours in the image: a blank render has one.
inline int distinctColours(const QImage& image, int limit = 64) {
    QList<QRgb> seen;
    for (int y = 0; y < image.height(); y += 1)
        for (int x = 0; x < image.width(); x += 1) {
            const QRgb pixel = image.pixel(x, y);
            if (!seen.contains(pixel)) {
                seen.append(pixel);
                if (seen.size() >= limit) return limit;
            }
        }
    return static_cast<int>(seen.size());
}

}  // namespace vesk::testing
