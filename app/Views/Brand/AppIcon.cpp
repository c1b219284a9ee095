/*
 * Looks up another application's icon through the "Icon" entry of its desktop file, resolving
 * either an absolute image file or an icon-theme name. Results are cached by key, misses included.
 * The widget fixes its square size at construction and paints the icon into that square, or
 * nothing when there is none.
 */
#include "app/Views/Brand/AppIcon.hpp"

#include <QFileInfo>
#include <QPainter>
#include <cmath>
#include <unordered_map>

#include "platform/desktop/Workspace.hpp"

namespace vesk {

namespace {

std::optional<QIcon> iconOfDesktopFile(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    const auto value = platform::desktop::desktopFileValue(*file, "Icon");
    if (!value || value->empty()) return std::nullopt;
    const QString name = QString::fromStdString(*value);
    // An absolute path must be an existing file that loads to a non-null icon; any other name must
    // exist in the current icon theme.
    if (QFileInfo(name).isAbsolute()) {
        if (!QFileInfo(name).isFile()) return std::nullopt;
        QIcon image(name);
        if (image.isNull()) return std::nullopt;
        return image;
    }
    if (!QIcon::hasThemeIcon(name)) return std::nullopt;
    return QIcon::fromTheme(name);
}

}  // namespace

AppIcon::AppIcon(std::optional<std::string> bundleID, std::string appName, qreal size, QWidget* parent)
    : QWidget(parent), image_(icon(bundleID, appName)), size_(size) {
    setFixedSize(sizeHint());
}

std::optional<QIcon> AppIcon::icon(const std::optional<std::string>& bundleID, const std::string& appName) {
    static std::unordered_map<std::string, std::optional<QIcon>> cache;
    // The "name:" prefix keeps name keys apart from desktop-file ids.
    const std::string key = bundleID ? *bundleID : "name:" + appName;
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    std::optional<QIcon> image;
    if (bundleID)
        image = iconOfDesktopFile(platform::desktop::desktopFileForClass(*bundleID));
    else if (!appName.empty() && appName != "Unknown")
        image = iconOfDesktopFile(platform::desktop::desktopFileWithName(appName));
    // Misses are stored as nullopt too, so they are not looked up again.
    cache.emplace(key, image);
    return image;
}

QSize AppIcon::sizeHint() const {
    // Rounds up, so a size of 20.5 gives a 21 × 21 square.
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void AppIcon::paintEvent(QPaintEvent*) {
    if (!image_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales the icon to the full square.
    image_->paint(&painter, QRect(QPoint(0, 0), sizeHint()));
}

}  // namespace vesk
