#pragma once

#include <QWidget>

class QLineEdit;

namespace vesk {

class AppStateObserver;
class PopoverViewStateObject;

/// The history search of the popover's tab bar: a magnifying glass and a
/// small plain field bound to the popover's `searchText`, as typed. The tab
/// bar decides when it shows (the History tab, with a history).
class HistorySearchField : public QWidget {
    Q_OBJECT

public:
    static constexpr int fieldWidth = 90;

    HistorySearchField(AppStateObserver& observer, PopoverViewStateObject& viewState,
                       QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }

private:
    void follow();

    PopoverViewStateObject& viewState_;
    QLineEdit* field_;
};

}  // namespace vesk
