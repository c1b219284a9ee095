#pragma once

#include <QColor>
#include <QString>

#include "app/Views/Brand/Icon.hpp"

class QLabel;
class QMenu;
class QScrollArea;
class QWidget;

/// Small helpers the popover's lists share: labels in the brand's faces and
/// colours, and the scroll area every list sits in.
namespace vesk::ListStyle {

/// A label in the face `face` at `size` points, coloured `color`; wraps over
/// as many lines as it needs when `wrap` is set.
QLabel* label(const QString& text, const char* face, qreal size, const QColor& color, bool wrap = false,
              QWidget* parent = nullptr);

/// A label showing the icon at `size` points in `color`.
QLabel* iconLabel(Icon icon, qreal size, const QColor& color, QWidget* parent = nullptr);

/// Recolours a label's text.
void setTextColor(QWidget* widget, const QColor& color);

/// A vertical scroll area without visible scroll bars or frame, on the
/// popover's background, holding `content` at its full width.
QScrollArea* scrollArea(QWidget* content, QWidget* parent = nullptr);

/// Gives a menu the interface's dark look: the popover's surface, its ink,
/// the accent behind the entry under the pointer, the text face at 13.
void styleMenu(QMenu* menu);

}  // namespace vesk::ListStyle
