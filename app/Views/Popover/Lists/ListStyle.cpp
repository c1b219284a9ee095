/*
 * Creates or restyles Qt widgets with the brand's fonts and colours for the popover's lists:
 * plain-text labels, icon labels, text recolouring, a frameless scroll area and a menu palette.
 * Each function works on its own, and the widgets it creates belong to the parent passed in.
 */
#include "app/Views/Popover/Lists/ListStyle.hpp"

#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScrollArea>
#include <cmath>

#include "app/Views/Brand/Brand.hpp"

namespace vesk::ListStyle {

QLabel* label(const QString& text, const char* face, qreal size, const QColor& color, bool wrap,
              QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps any markup characters in `text` shown as typed, never parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Brand::font(face, size));
    label->setWordWrap(wrap);
    setTextColor(label, color);
    return label;
}

QLabel* iconLabel(Icon icon, qreal size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedImage(icon, size, color));
    // The box is the size rounded up, so 12.5 gives 13 by 13, and scaled contents stretch the
    // pixmap to fill it.
    label->setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    label->setScaledContents(true);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Both roles are set because labels draw with WindowText while editable widgets draw with
    // Text.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget follows the viewport's width, so content never needs horizontal
    // scrolling.
    area->setWidgetResizable(true);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, Brand::surface());
    area->setPalette(palette);
    // Neither viewport nor content paints its own background, so what lies behind them shows
    // through.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

void styleMenu(QMenu* menu) {
    QPalette palette = menu->palette();
    // One fixed light grey serves every active text role of the menu.
    const QColor opaqueInk = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
    palette.setColor(QPalette::Window, Brand::surface().lighter(125));
    palette.setColor(QPalette::Base, Brand::surface().lighter(125));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, opaqueInk);
    // Disabled entries fall back to the dimmer ink3 so they read as unavailable.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Brand::ink3());
    palette.setColor(QPalette::Disabled, QPalette::Text, Brand::ink3());
    palette.setColor(QPalette::Highlight, Brand::pumpkin());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Mid, Brand::surface().lighter(170));
    menu->setPalette(palette);
    menu->setFont(Brand::font(Brand::textFace, 13));
}

}  // namespace vesk::ListStyle
