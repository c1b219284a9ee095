#pragma once

#include <QIcon>
#include <QWidget>
#include <optional>
#include <string>

namespace vesk {

/// The icon of another application, `size` × `size`; an empty square of the
/// same size when it has none, so rows keep their alignment.
class AppIcon : public QWidget {
    Q_OBJECT

public:
    AppIcon(std::optional<std::string> bundleID, std::string appName, qreal size, QWidget* parent = nullptr);

    /// The icon of an application, looked up once per key and then served
    /// from a cache for the rest of the run (a miss is remembered too).
    ///
    /// With a desktop-file id (`bundleID`) the icon is that desktop file's
    /// "Icon" (no fallback by name). Without one, and only when the name is
    /// neither empty nor "Unknown", it is the "Icon" of the first desktop
    /// file with that "Name". An "Icon" is an absolute image file or a name
    /// in the icon theme.
    static std::optional<QIcon> icon(const std::optional<std::string>& bundleID, const std::string& appName);

    bool hasImage() const { return image_.has_value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QIcon> image_;
    qreal size_;
};

}  // namespace vesk
