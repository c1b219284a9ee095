/*
 * Paints the pill's content in one of two modes: a recording row of five moving bars, a pulsing
 * dot, the elapsed time, an arrow and the application name; or a notice with a steady dot and one
 * line. present starts a 200 ms timer whose refresh recomputes the elapsed time from the injected
 * clock and advances two schedules. Every 0.2 s tick gives the bars new target heights, and every
 * 0.8 s phase swaps the dot's target opacity. Two 0-to-1 animations carry each change, and
 * paintEvent interpolates from stored start values by their progress. clear stops everything and
 * empties the size hint.
 */
#include "app/Views/Pill/FloatingOverlayView.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/Views/Brand/BarsMark.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/DayLabel.hpp"

namespace vesk {

namespace {

QColor white(double opacity) {
    QColor color(255, 255, 255);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

qreal fract(qreal x) {
    // Returns the fractional part, which lies in [0, 1) for negative x as well.
    return x - std::floor(x);
}

/// The pill's background: the dark surface, clipped to a capsule.
void paintPillBackground(QPainter& painter, const QRectF& rect) {
    QPainterPath capsule;
    capsule.addRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    painter.fillPath(capsule, Brand::surface());
}

}  // namespace

FloatingOverlayView::FloatingOverlayView(Now now, QWidget* parent) : QWidget(parent), now_(std::move(now)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The interval equals the 0.2 s tick length.
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &FloatingOverlayView::refresh);
    barsAnimation_.setDuration(200);
    barsAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    barsAnimation_.setStartValue(0.0);
    barsAnimation_.setEndValue(1.0);
    // Each animation frame only triggers a repaint; paintEvent reads the animation values itself.
    connect(&barsAnimation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    dotAnimation_.setDuration(400);
    dotAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    dotAnimation_.setStartValue(0.0);
    dotAnimation_.setEndValue(1.0);
    connect(&dotAnimation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void FloatingOverlayView::present(const QString& appName, Clock::time_point startedAt) {
    notice_.clear();
    appName_ = appName;
    startedAt_ = startedAt;
    presenting_ = true;
    // -1 marks the first refresh, which sets the bars and the dot without animating them.
    tick_ = -1;
    dotPhase_ = -1;
    // Runs before the timer starts so the elapsed time, bars and dot are already set for the first
    // paint and for the size hint.
    refresh();
    timer_.start();
    updateGeometry();
}

void FloatingOverlayView::presentNotice(const QString& line) {
    timer_.stop();
    barsAnimation_.stop();
    dotAnimation_.stop();
    appName_.clear();
    notice_ = line;
    presenting_ = true;
    // The notice changes the width, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

void FloatingOverlayView::clear() {
    presenting_ = false;
    notice_.clear();
    timer_.stop();
    barsAnimation_.stop();
    dotAnimation_.stop();
    appName_.clear();
    updateGeometry();
    update();
}

void FloatingOverlayView::refresh() {
    // Nothing moves while cleared or while a notice is shown.
    if (!presenting_ || !notice_.isEmpty()) return;
    elapsed_ = std::chrono::duration<double>(now_() - startedAt_).count();
    // tick = floor(elapsed / 0.2), so at 1.05 s the tick is 5.
    const auto tick = static_cast<int64_t>(elapsed_ / 0.2);
    if (tick != tick_) {
        const bool first = tick_ < 0;
        // From where the bars are now, so that a change mid-way stays smooth.
        const qreal progress = first ? 1.0 : barsAnimation_.currentValue().toReal();
        for (size_t i = 0; i < 5; ++i)
            barsFrom_[i] = first ? bars(tick)[i] : barsFrom_[i] + (barsTo_[i] - barsFrom_[i]) * progress;
        tick_ = tick;
        barsTo_ = bars(tick);
        if (!first) {
            barsAnimation_.stop();
            // Restarted from 0, so the bars travel to the new targets over 0.2 s.
            barsAnimation_.start();
        }
    }
    const auto phase = static_cast<int64_t>(elapsed_ / 0.8);
    if (phase != dotPhase_) {
        const bool first = dotPhase_ < 0;
        dotFrom_ = first ? 1.0 : dotFrom_ + (dotTo_ - dotFrom_) * dotAnimation_.currentValue().toReal();
        dotPhase_ = phase;
        // Even phases head to full opacity and odd ones to 0.3: from 0.8 s the phase is 1, so the
        // dot fades to 0.3 over 0.4 s and rests until phase 2 begins at 1.6 s.
        dotTo_ = phase % 2 == 0 ? 1.0 : 0.3;
        if (first)
            dotFrom_ = dotTo_;
        else {
            dotAnimation_.stop();
            dotAnimation_.start();
        }
    }
    update();
}

std::array<qreal, 5> FloatingOverlayView::bars(int64_t tick) {
    std::array<qreal, 5> heights{};
    for (int64_t i = 0; i < 5; ++i) {
        const double seed = static_cast<double>(tick * 17 + i * 31);
        // fract keeps the result in [0, 1), so each height lies in [0.3, 1.0); the same tick
        // always yields the same five heights.
        heights[static_cast<size_t>(i)] = fract(std::sin(seed * 12.9898) * 43758.5453) * 0.7 + 0.3;
    }
    return heights;
}

QString FloatingOverlayView::format(double seconds) {
    return ClockText::string(seconds);
}

QFont FloatingOverlayView::timeFont() const {
    // A fixed-pitch face, so replacing one digit with another keeps the time's width.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

QFont FloatingOverlayView::nameFont() const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

QSize FloatingOverlayView::sizeHint() const {
    if (!presenting_) return QSize(0, 0);
    const QFontMetricsF time(timeFont());
    const QFontMetricsF name(nameFont());
    if (!notice_.isEmpty()) {
        const qreal width = horizontalPadding * 2 + dotSize + spacing + name.horizontalAdvance(notice_);
        const qreal height = verticalPadding * 2 + std::max(barsHeight, name.height());
        return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    }
    // Four spacings separate the five pieces: bars, dot, time, arrow and name.
    const qreal width = horizontalPadding * 2 + BarsMark::barsWidth + dotSize +
                        time.horizontalAdvance(format(elapsed_)) + arrowWidth +
                        name.horizontalAdvance(appName_) + spacing * 4;
    // The height is the padding plus the tallest of the bars and the two fonts' line heights.
    const qreal height = verticalPadding * 2 + std::max({barsHeight, time.height(), name.height()});
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void FloatingOverlayView::paintEvent(QPaintEvent*) {
    if (!presenting_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    paintPillBackground(painter, bounds);
    const qreal middle = bounds.height() / 2.0;
    qreal x = horizontalPadding;

    if (!notice_.isEmpty()) {
        // A press's answer: a steady pumpkin dot and the line.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Brand::pumpkin());
        painter.drawEllipse(QRectF(x, middle - dotSize / 2.0, dotSize, dotSize));
        x += dotSize + spacing;
        const QFontMetricsF metrics(nameFont());
        painter.setFont(nameFont());
        painter.setPen(white(0.9));
        painter.drawText(QPointF(x, middle + (metrics.ascent() - metrics.descent()) / 2.0), notice_);
        return;
    }

    // The bars, on their way from the last tick's heights to this tick's.
    const qreal progress =
        barsAnimation_.state() == QAbstractAnimation::Running ? barsAnimation_.currentValue().toReal() : 1.0;
    std::array<qreal, 5> shown{};
    for (size_t i = 0; i < 5; ++i)
        shown[i] = barsFrom_[i] + (barsTo_[i] - barsFrom_[i]) * progress;
    BarsMark::paintBars(painter, x, middle, barsHeight, shown);
    x += BarsMark::barsWidth + spacing;

    // The dot.
    const qreal dotProgress =
        dotAnimation_.state() == QAbstractAnimation::Running ? dotAnimation_.currentValue().toReal() : 1.0;
    // Saved and restored so the dot's opacity does not carry over to the text and the arrow.
    painter.save();
    painter.setOpacity(dotFrom_ + (dotTo_ - dotFrom_) * dotProgress);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::indigo());
    painter.drawEllipse(QRectF(x, middle - dotSize / 2.0, dotSize, dotSize));
    painter.restore();
    x += dotSize + spacing;

    auto drawText = [&](const QFont& font, const QString& text, const QColor& color) {
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(x, middle + (metrics.ascent() - metrics.descent()) / 2.0), text);
        // Advances past the text and one spacing, ready for the next piece.
        x += metrics.horizontalAdvance(text) + spacing;
    };
    drawText(timeFont(), format(elapsed_), white(0.9));

    // The arrow towards the application.
    painter.save();
    painter.setPen(QPen(white(0.5), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Draws a shaft across arrowWidth and a head whose two arms reach 4 back and 4 up and down
    // from the tip.
    painter.drawLine(QPointF(x + 0.5, middle), QPointF(x + arrowWidth - 0.5, middle));
    painter.drawPolyline(
        QPolygonF({QPointF(x + arrowWidth - 4.5, middle - 4), QPointF(x + arrowWidth - 0.5, middle),
                   QPointF(x + arrowWidth - 4.5, middle + 4)}));
    painter.restore();
    x += arrowWidth + spacing;

    drawText(nameFont(), appName_, white(0.9));
}

}  // namespace vesk
