#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vesk {

class AppStateObserver;
class PopoverViewStateObject;
class TextAction;

/// The Shortcuts tab of the popover: the global dictation shortcuts with
/// Change and Remove, "Add a shortcut", and the prompt that stands in a
/// line's place while the next shortcut pressed is awaited. The keys are
/// taken by the shortcut listener; this only starts and cancels the capture
/// through the application state and follows its shortcuts and capture.
class ShortcutsList : public QWidget {
    Q_OBJECT

public:
    ShortcutsList(AppStateObserver& observer, PopoverViewStateObject& viewState, QWidget* parent = nullptr);

    /// One line of the list as shown: a shortcut (or, when `prompting`, the
    /// capture prompt in its place) with its buttons.
    struct Line {
        QString text;
        bool prompting = false;
        TextAction* change = nullptr;
        TextAction* remove = nullptr;
        TextAction* cancel = nullptr;
    };
    /// The shortcut lines, in order.
    std::vector<Line> lines() const { return lines_; }
    /// The line below them: "Add a shortcut", or the prompt while adding.
    Line addLine() const { return addLine_; }

private:
    void refresh();
    QWidget* capturePrompt(Line& line);

    AppStateObserver& observer_;
    QVBoxLayout* list_;
    std::vector<Line> lines_;
    Line addLine_;
    std::vector<QWidget*> built_;
};

}  // namespace vesk
