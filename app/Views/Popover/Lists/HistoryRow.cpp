/*
 * Paints one history entry as a clickable button. It shows up to two lines of text, then a line
 * with the application's icon and name on the left and the time on the right. The time becomes
 * Copy while hovered and Copied for a while after a click. layoutText is the only place that
 * breaks the text into lines; heightForWidth (through textHeight) and paintEvent both use it, so
 * the measured height matches what is drawn. A click and the context menu's Copy both call
 * onCopy_, and Delete calls onDelete_. setActions may replace these callbacks when the list reuses
 * the row.
 */
#include "app/Views/Popover/Lists/HistoryRow.hpp"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/Views/Brand/AppIcon.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"

namespace vesk {

namespace {

constexpr int verticalPadding = 12;
constexpr int textToMeta = 7;
constexpr qreal lineSpacing = 3;
// Text past this many lines is not drawn; the last line gets an ellipsis instead.
constexpr int maximumLines = 2;
constexpr qreal textSize = 14;
constexpr qreal metaSize = 12;
constexpr qreal appIconSize = 14;
constexpr qreal metaSpacing = 6;
constexpr qreal minimumSpacer = 12;
constexpr qreal actionIconSize = 11;
constexpr qreal actionSpacing = 4;

QFont textFont() {
    return Brand::font(Brand::textFace, textSize);
}

QFont metaFont() {
    return Brand::font(Brand::textFace, metaSize);
}

/// The lines of `text` at `width`, at most two, the second ending in an
/// ellipsis when the text goes on.
struct TextLines {
    QStringList lines;
    // The font's full line height; the gap between lines is added separately as lineSpacing.
    qreal lineHeight = 0;
};

TextLines layoutText(const QString& text, qreal width) {
    TextLines result;
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    result.lineHeight = metrics.height();
    QString flat = text;
    // Turns hard breaks into line separators, so the layout starts a new line there inside a
    // single paragraph.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    // Wraps at word boundaries, breaking inside a word only when that word is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int index = 0; index < maximumLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        // The last allowed line takes all the remaining text, with breaks flattened to spaces, and
        // elides it. "one\ntwo\nthree" gives "one" and then "two three", cut with an ellipsis if
        // too wide.
        if (index == maximumLines - 1) {
            QString rest = flat.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            result.lines << metrics.elidedText(rest, Qt::ElideRight, width);
        } else {
            QString piece = flat.mid(start, line.textLength());
            // The separator ending a line is removed so it is not drawn as a glyph.
            piece.remove(QChar::LineSeparator);
            result.lines << piece;
        }
    }
    layout.endLayout();
    // Empty text still counts as one line, so the row never collapses below one line of height.
    if (result.lines.isEmpty()) result.lines << QString();
    return result;
}

}  // namespace

HistoryRow::HistoryRow(TranscriptHistoryItem item, int inset, std::function<void()> onCopy,
                       std::function<void()> onDelete, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), inset_(inset) {
    setActions(std::move(onCopy), std::move(onDelete));
    // Hover events plus mouse tracking keep hovering_ current for the Copy label and the white
    // text.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on how the text wraps, so the layout must ask heightForWidth at the row's
    // real width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, &HistoryRow::clicked);
}

void HistoryRow::setItem(TranscriptHistoryItem item) {
    // Only the text affects the height, so geometry is recomputed only when the text changes; a
    // repaint is always needed.
    const bool textChanged = item.text != item_.text;
    item_ = std::move(item);
    if (textChanged) updateGeometry();
    update();
}

void HistoryRow::setActions(std::function<void()> onCopy, std::function<void()> onDelete) {
    onCopy_ = std::move(onCopy);
    onDelete_ = std::move(onDelete);
}

void HistoryRow::clicked() {
    if (onCopy_) onCopy_();
    copied_ = true;
    update();
    // Every click schedules its own reset; a later click does not prolong the first.
    QPointer<HistoryRow> self(this);
    // The QPointer check means a row gone before the timer fires is left alone.
    QTimer::singleShot(copiedMilliseconds, this, [self] {
        if (!self) return;
        self->copied_ = false;
        self->update();
    });
}

QString HistoryRow::trailingText() const {
    // Copied wins over the hover label, which wins over the time.
    if (copied_) return QStringLiteral("Copied");
    if (hovering_) return QStringLiteral("Copy");
    return DayLabel::timeString(item_.timestamp);
}

QMenu* HistoryRow::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    ListStyle::styleMenu(menu);
    QPointer<HistoryRow> self(this);
    // The menu keeps only a guarded pointer, so an action chosen after the row is gone does
    // nothing.
    menu->addAction(QStringLiteral("Copy"), [self] {
        if (self && self->onCopy_) self->onCopy_();
    });
    menu->addAction(QStringLiteral("Delete"), [self] {
        if (self && self->onDelete_) self->onDelete_();
    });
    return menu;
}

void HistoryRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup returns at once; WA_DeleteOnClose frees the menu when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

int HistoryRow::textHeight(int width) const {
    // Lays the text out at the width between the two insets, at least 1. A width of 480 with an
    // inset of 20 lays it out at 440.
    const auto lines = layoutText(QString::fromStdString(item_.text), std::max(1, width - 2 * inset_));
    const auto count = lines.lines.size();
    // Lines times line height plus the gaps between them. Two lines of height 17 give 17 × 2 + 3 =
    // 37, rounded up.
    return int(std::ceil(count * lines.lineHeight + (count - 1) * lineSpacing));
}

int HistoryRow::metaHeight() const {
    // The meta line is at least as tall as the 14-pixel application icon.
    return int(std::ceil(std::max<qreal>(appIconSize, QFontMetricsF(metaFont()).height())));
}

int HistoryRow::heightForWidth(int width) const {
    return verticalPadding + textHeight(width) + textToMeta + metaHeight() + verticalPadding;
}

QSize HistoryRow::sizeHint() const {
    const int width = 480;
    return {width, heightForWidth(width)};
}

QSize HistoryRow::minimumSizeHint() const {
    // The narrowest the row allows is its two insets. Before the row has a width, the height is
    // taken at 480, the same as sizeHint.
    return {2 * inset_, heightForWidth(width() > 0 ? width() : 480)};
}

void HistoryRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HistoryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal left = inset_;
    const qreal right = width() - inset_;
    // Kept at least 1 so a row narrower than its insets still lays out text without a zero or
    // negative width.
    const qreal contentWidth = std::max<qreal>(1, right - left);

    // The text.
    const auto lines = layoutText(QString::fromStdString(item_.text), contentWidth);
    painter.setFont(textFont());
    painter.setPen(hovering_ ? QColor(Qt::white) : Brand::ink());
    const QFontMetricsF textMetrics(textFont());
    qreal y = verticalPadding;
    for (const auto& line : lines.lines) {
        painter.drawText(QPointF(left, y + textMetrics.ascent()), line);
        // Each line is placed at its ascent from the current top, then moves down by one line
        // height plus the spacing.
        y += lines.lineHeight + lineSpacing;
    }
    // The meta line starts from the measured text height rather than the loop's y, which has
    // overshot by one lineSpacing, so drawing matches heightForWidth.
    y = verticalPadding + textHeight(width()) + textToMeta;

    // The application, and the time or the action at the end.
    const qreal rowHeight = metaHeight();
    const QFont meta = metaFont();
    const QFontMetricsF metaMetrics(meta);
    // Centers the meta font's height within the meta line and then moves down by the ascent to
    // reach the baseline.
    const qreal baseline = y + (rowHeight - metaMetrics.height()) / 2 + metaMetrics.ascent();

    // The three trailing labels share one place as wide as the widest; the
    // application name ends before it whatever shows.
    const QString time = DayLabel::timeString(item_.timestamp);
    const qreal actionExtra = actionIconSize + actionSpacing;
    // The widest of the time, Copy and Copied (the last two including their icon). Reserving it
    // keeps the application name from shifting as hover changes the label.
    const qreal overlayWidth =
        std::max({metaMetrics.horizontalAdvance(time),
                  metaMetrics.horizontalAdvance(QStringLiteral("Copy")) + actionExtra,
                  metaMetrics.horizontalAdvance(QStringLiteral("Copied")) + actionExtra});
    const QString trailing = trailingText();
    qreal trailingWidth = metaMetrics.horizontalAdvance(trailing);
    const bool isAction = copied_ || hovering_;
    if (isAction) trailingWidth += actionExtra;
    const QColor trailingColor = copied_ ? Brand::ink2() : hovering_ ? Brand::pumpkin() : Brand::ink3();
    // The trailing label is right-aligned at the content edge; an icon, when shown, comes first
    // and pushes the text right by its width and spacing.
    qreal x = right - trailingWidth;
    painter.setFont(meta);
    if (isAction) {
        const QPixmap& icon = tintedImage(copied_ ? Icon::check : Icon::copy, actionIconSize, trailingColor);
        painter.drawPixmap(QRectF(x, y + (rowHeight - actionIconSize) / 2, actionIconSize, actionIconSize),
                           icon, QRectF(icon.rect()));
        x += actionIconSize + actionSpacing;
    }
    painter.setPen(trailingColor);
    painter.drawText(QPointF(x, baseline), trailing);

    // The icon is drawn only when AppIcon finds one, but the name always starts after the icon's
    // slot.
    if (const auto appIcon = AppIcon::icon(item_.bundleID, item_.appName)) {
        appIcon->paint(&painter, QRect(int(left), int(y + (rowHeight - appIconSize) / 2), int(appIconSize),
                                       int(appIconSize)));
    }
    const qreal nameLeft = left + appIconSize + metaSpacing;
    const qreal nameWidth = right - overlayWidth - minimumSpacer - nameLeft;
    // When the row is too narrow to leave room before the trailing area, the application name is
    // not drawn at all.
    if (nameWidth > 0) {
        painter.setPen(Brand::ink3());
        painter.drawText(
            QPointF(nameLeft, baseline),
            metaMetrics.elidedText(QString::fromStdString(item_.appName), Qt::ElideRight, nameWidth));
    }
}

}  // namespace vesk
