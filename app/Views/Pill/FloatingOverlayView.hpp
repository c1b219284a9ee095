#pragma once

#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>

namespace vesk {

/// The recording pill's content: five bars that move like a level meter (they
/// are decorative and do not follow the audio), a blinking dot, the time
/// since `startedAt`, an arrow and the name of the application that will get
/// the text, on a dark capsule. It redraws five times a second while it shows
/// something; `clear()` makes it an empty view that stops its clock.
class FloatingOverlayView : public QWidget {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit FloatingOverlayView(Now now = Clock::now, QWidget* parent = nullptr);

    /// Shows this application's name and restarts the clock from `startedAt`.
    void present(const QString& appName, Clock::time_point startedAt);
    /// Shows one short line (what became of a press) in place of the
    /// recording: a pumpkin dot and the line, no clock.
    void presentNotice(const QString& line);
    /// Shows nothing and stops the clock.
    void clear();
    bool isPresenting() const { return presenting_; }
    /// The line shown by `presentNotice`; empty while the recording (or nothing) shows.
    const QString& noticeText() const { return notice_; }

    /// Reads the clock and moves the bars, the dot and the time along; run
    /// every 0.2 s while presenting.
    void refresh();

    const QString& appName() const { return appName_; }
    /// The time as shown.
    QString elapsedText() const { return format(elapsed_); }
    /// Where the bars and the dot are heading (fractions of 14; opacity).
    const std::array<qreal, 5>& barTargets() const { return barsTo_; }
    qreal dotTarget() const { return dotTo_; }

    /// The five bar heights of a tick (0.2 s steps), as fractions between 0.3
    /// and 1.0; the same tick always gives the same heights.
    static std::array<qreal, 5> bars(int64_t tick);
    /// The running clock of the pill (ClockText): "mm:ss", minutes not capped (100:00).
    static QString format(double seconds);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr qreal horizontalPadding = 22;
    static constexpr qreal verticalPadding = 12;
    static constexpr qreal spacing = 12;
    static constexpr qreal barsHeight = 14;
    static constexpr qreal dotSize = 8;
    static constexpr qreal arrowWidth = 10;

    QFont timeFont() const;
    QFont nameFont() const;

    Now now_;
    QString appName_;
    QString notice_;
    Clock::time_point startedAt_{};
    bool presenting_ = false;
    double elapsed_ = 0;
    int64_t tick_ = -1;
    int64_t dotPhase_ = -1;
    std::array<qreal, 5> barsFrom_{};
    std::array<qreal, 5> barsTo_{};
    qreal dotFrom_ = 1.0;
    qreal dotTo_ = 1.0;
    QTimer timer_;
    QVariantAnimation barsAnimation_;
    QVariantAnimation dotAnimation_;
};

}  // namespace vesk
