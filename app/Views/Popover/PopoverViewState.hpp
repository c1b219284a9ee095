#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace vesk {

/// What the popover remembers of its own while the application runs: the
/// tab the user picked last, the history search and how far the history is
/// shown, and the permissions as last checked. It lives as long as the
/// popover's content, so all of it survives closing and reopening the
/// popover.
struct PopoverViewState {
    enum class Tab { history, failed, shortcuts };

    Tab tab = Tab::history;
    /// The history search.
    QString searchText;
    /// How many history entries the history list shows.
    int displayLimit = 30;
    /// Microphone access as last checked.
    bool hasMicPermission = true;
    /// The input access the shortcut listener and the paste need, as last checked.
    bool hasAccessibilityPermission = true;

    /// The horizontal inset of the header, the hero, the tab strip and the lists.
    static constexpr int gutter = 24;

    bool operator==(const PopoverViewState&) const = default;
};

/// The popover's view state, shared by the popover and the lists it places;
/// whoever changes it goes through `update`, and every view showing it
/// redraws on `changed()`.
class PopoverViewStateObject : public QObject {
    Q_OBJECT

public:
    explicit PopoverViewStateObject(QObject* parent = nullptr) : QObject(parent) {}

    const PopoverViewState& state() const { return state_; }

    /// Changes the state; `changed()` follows at once when anything changed.
    void update(const std::function<void(PopoverViewState&)>& change);

signals:
    void changed();

private:
    PopoverViewState state_;
};

}  // namespace vesk
