#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace vesk::testing {

/// Drives Qt's animations (fades, pulses) by a clock the test moves, so that
/// no test waits for an animation in real time. Installed for its lifetime.
class ManualAnimationDriver : public QAnimationDriver {
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    /// Moves the animation clock on and lets every running animation step.
    void advance(qint64 milliseconds) {
        // Animations started since the last step take their start time here
        // (the timer starts them from a queued call).
        for (int settle = 0; settle < 2; ++settle) {
            QCoreApplication::processEvents();
            QAnimationDriver::advance();
        }
        for (qint64 step = 0; step < milliseconds; step += 10) {
            elapsed_ += std::min<qint64>(10, milliseconds - step);
            QAnimationDriver::advance();
        }
        QCoreApplication::processEvents();
    }

    qint64 elapsed() const override { return elapsed_; }

private:
    qint64 elapsed_ = 0;
};

}  // namespace vesk::testing
