#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/Models/TranscriptHistoryItem.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vesk {

class AppStateObserver;
class HistoryRow;
class PopoverViewStateObject;
class TextAction;

/// The History tab of the popover: the dictations that match the search,
/// newest first, under day headings, `displayLimit` of them at a time with
/// "Show older" for the next 30. A click on a row copies its text; its
/// context menu copies or deletes it.
class HistoryList : public QWidget {
    Q_OBJECT

public:
    /// How many more entries each "Show older" shows.
    static constexpr int displayStep = 30;

    /// The entries of one day heading, in history order.
    struct HistoryDay {
        QString label;
        std::vector<TranscriptHistoryItem> items;
    };

    HistoryList(AppStateObserver& observer, PopoverViewStateObject& viewState, QWidget* parent = nullptr);

    /// The entries whose text, or else whose application name, contains the
    /// search as typed, ignoring letter case; all of them for an empty search.
    static std::vector<TranscriptHistoryItem> matchingHistory(
        const std::vector<TranscriptHistoryItem>& history, const QString& searchText);
    /// The first `displayLimit` entries, grouped into runs of one day heading.
    static std::vector<HistoryDay> historyDays(const std::vector<TranscriptHistoryItem>& matching,
                                               int displayLimit, std::chrono::system_clock::time_point now);

    /// What the list shows now (for tests and the popover).
    const std::vector<HistoryDay>& shownDays() const { return days_; }
    /// The sentence shown instead of the list, when nothing matches.
    QString emptyText() const;
    bool isShowingOlderButton() const;
    TextAction* showOlderButton() const { return showOlder_; }
    HistoryRow* rowFor(const std::string& id) const;

private:
    void refresh();
    void clearContent();

    AppStateObserver& observer_;
    PopoverViewStateObject& viewState_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* rows_;
    TextAction* showOlder_;
    QWidget* showOlderBox_;
    std::vector<HistoryDay> days_;
    /// The rows by entry id, kept across refreshes so that a row keeps its
    /// pointer and "Copied" state while its entry stays in the list.
    std::map<std::string, HistoryRow*> rowsByID_;
};

}  // namespace vesk
