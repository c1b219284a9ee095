#pragma once

#include <QWidget>
#include <array>

class QPainter;

namespace vesk {

/// The brand mark: five vertical bars in the accent colour, `height` tall.
/// Hidden from accessibility.
class BarsMark : public QWidget {
    Q_OBJECT

public:
    explicit BarsMark(qreal height, QWidget* parent = nullptr);

    /// Five bars, 3 wide with 2 between them, each `height × fractions[i]`
    /// tall with rounded corners (radius 1), filled with the accent at 0.8,
    /// centred vertically on `middleY`, starting at `left`. Shared with the
    /// recording pill's level bars.
    static void paintBars(QPainter& painter, qreal left, qreal middleY, qreal height,
                          const std::array<qreal, 5>& fractions);
    static constexpr qreal barsWidth = 5 * 3 + 4 * 2;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr std::array<qreal, 5> levels{0.45, 0.8, 0.55, 1.0, 0.65};
    qreal height_;
};

}  // namespace vesk
