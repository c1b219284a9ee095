#pragma once

#include <QWidget>

class QSequentialAnimationGroup;

namespace vesk {

/// An 8 × 8 dot in `Brand::indigo()` that pulses between full and 0.3
/// opacity while it is on screen: after 0.4 s it eases to 0.3 over 0.4 s,
/// then back, forever. Leaving the screen stops it; coming back starts it
/// again from full.
class LiveDot : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal pulse READ pulse WRITE setPulse)

public:
    explicit LiveDot(QWidget* parent = nullptr);

    /// The pulse's current opacity (1 at rest, down to 0.3).
    qreal pulse() const { return pulse_; }
    void setPulse(qreal pulse);
    bool isPulsing() const;

    QSize sizeHint() const override { return QSize(8, 8); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal pulse_ = 1.0;
    QSequentialAnimationGroup* animation_;
};

}  // namespace vesk
