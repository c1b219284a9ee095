/*
 * Supplies the interface's fixed colours, each built once on first use, and its typefaces. Fonts
 * are read from the compiled-in resources, whose initialiser is forced to run once. registerFonts
 * maps each ".otf" file's base name to the family Qt reports, and font() looks that family up and
 * converts pixel sizes to points.
 */
#include "app/Views/Brand/Brand.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <map>
#include <string>

#include "app/Extensions/Color+Hex.hpp"

// Kept outside any namespace because Q_INIT_RESOURCE must be called from the global namespace.
static void initVeskResources() {
    Q_INIT_RESOURCE(Vesk);
}

namespace vesk::Brand {

namespace {

QColor white(double opacity) {
    QColor color(255, 255, 255);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

std::map<std::string, QString>& registered() {
    static std::map<std::string, QString> families;
    return families;
}

}  // namespace

const QColor& surface() {
    static const QColor color = Color::fromHex(u"2a2a2a");
    return color;
}
const QColor& ink() {
    static const QColor color = white(0.92);
    return color;
}
const QColor& ink2() {
    static const QColor color = white(0.68);
    return color;
}
const QColor& ink3() {
    static const QColor color = white(0.5);
    return color;
}
const QColor& rule() {
    static const QColor color = white(0.09);
    return color;
}
const QColor& pumpkin() {
    return Color::qfPumpkin();
}
const QColor& indigo() {
    return Color::qfElectricIndigo();
}

void ensureResources() {
    // The lambda runs once, on the first call, through static initialisation.
    static const bool done = [] {
        initVeskResources();
        return true;
    }();
    (void)done;
}

void registerFonts() {
    ensureResources();
    const QDir folder(QStringLiteral(":/Fonts"));
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.otf")}, QDir::Files, QDir::Name)) {
        const std::string name = file.completeBaseName().toStdString();
        // Names already registered are skipped, which makes repeated calls do nothing.
        if (registered().count(name)) continue;
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        // addApplicationFont returns -1 when the file cannot be loaded.
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) continue;
        registered()[name] = families.first();
        // A view that names the face by its PostScript name gets it.
        QFont::insertSubstitution(file.completeBaseName(), families.first());
    }
}

QString registeredFamily(const char* postScriptName) {
    const auto found = registered().find(postScriptName);
    return found == registered().end() ? QString() : found->second;
}

QFont font(const char* postScriptName, qreal size) {
    const QString family = registeredFamily(postScriptName);
    // An unregistered name is passed on as the family, left for Qt's substitution or the system to
    // resolve.
    QFont font(family.isEmpty() ? QString::fromUtf8(postScriptName) : family);
    // Sizes are device-independent pixels; fonts take points (1/72 inch).
    qreal dpi = 96.0;
    // Without a screen, 96 dpi is assumed.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    // Example: 14 px at 96 dpi gives 10.5 pt; at 144 dpi it gives 7 pt.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace vesk::Brand
