#pragma once

#include <QAbstractButton>
#include <QWidget>

class QActionGroup;
class QLabel;
class QMenu;

namespace vesk {

class AppStateObserver;
class PopoverViewStateObject;

/// The footer's microphone button: the microphone icon, the current choice's
/// name and an up-down caret; a click opens the microphone menu.
class MicrophoneMenuButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit MicrophoneMenuButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The bottom strip of the popover: which microphone dictation uses, as a
/// menu from which the user picks another (bound to the state's
/// `selectedMicUID`), and the running count of transcribed words.
class PopoverFooter : public QWidget {
    Q_OBJECT

public:
    PopoverFooter(AppStateObserver& observer, PopoverViewStateObject& viewState, QWidget* parent = nullptr);

    /// The microphone menu: the state's microphone choices, the devices set
    /// apart by a divider.
    QMenu* micMenu() const { return menu_; }
    MicrophoneMenuButton* micButton() const { return button_; }
    /// The word count as shown; empty when hidden.
    QString wordCountText() const;

    /// The word count's text: the number with the locale's grouping and " words".
    static QString wordCountString(int64_t words);

    /// The microphone row's action: opens the desktop's sound settings;
    /// returns false when none is installed (say what to check instead).
    static bool openMicrophoneSettings();

private:
    void refresh();

    AppStateObserver& observer_;
    MicrophoneMenuButton* button_;
    QMenu* menu_;
    QActionGroup* choices_;
    QLabel* words_;
};

}  // namespace vesk
