/*
 * Builds the History tab. It shows either a sentence saying nothing matches, or a scroll area of
 * day headings, rows and hairlines that ends with Show older. Two static functions do the data
 * work: matchingHistory filters by the search, and historyDays cuts the result to displayLimit and
 * groups it under day labels. refresh runs on changes from both the app observer and the shared
 * popover view state. It recomputes days_, clears the layout and fills it again, reusing
 * HistoryRow widgets kept by entry id. Show older only raises displayLimit in the view state; the
 * list grows through the refresh that this change triggers.
 */
#include "app/Views/Popover/Lists/HistoryList.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <set>

#include "app/Models/AppState.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/HistoryRow.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

namespace {

constexpr int gutter = PopoverViewState::gutter;

}  // namespace

std::vector<TranscriptHistoryItem> HistoryList::matchingHistory(
    const std::vector<TranscriptHistoryItem>& history, const QString& searchText) {
    // An empty search keeps the whole history, in its order.
    if (searchText.isEmpty()) return history;
    std::vector<TranscriptHistoryItem> matching;
    for (const auto& item : history) {
        // The text is checked first and the application name only if it misses. Each entry is
        // added at most once and keeps its place in history order.
        if (QString::fromStdString(item.text).contains(searchText, Qt::CaseInsensitive) ||
            QString::fromStdString(item.appName).contains(searchText, Qt::CaseInsensitive))
            matching.push_back(item);
    }
    return matching;
}

std::vector<HistoryList::HistoryDay> HistoryList::historyDays(
    const std::vector<TranscriptHistoryItem>& matching, int displayLimit,
    std::chrono::system_clock::time_point now) {
    std::vector<HistoryDay> days;
    // Clamps the limit into the range 0 to the number of matches. With 45 matches and a limit of
    // 30, the first 30 are grouped; a negative limit groups none.
    const size_t shown = std::min(matching.size(), size_t(std::max(displayLimit, 0)));
    for (size_t index = 0; index < shown; ++index) {
        const auto& item = matching[index];
        const QString label = DayLabel::string(item.timestamp, now);
        // Compares only with the last group, so the same label appearing again after another label
        // starts a new heading. Labels A, A, B, A give three groups: A (two entries), B, A.
        if (!days.empty() && days.back().label == label)
            days.back().items.push_back(item);
        else
            days.push_back({label, {item}});
    }
    return days;
}

HistoryList::HistoryList(AppStateObserver& observer, PopoverViewStateObject& viewState, QWidget* parent)
    : QWidget(parent), observer_(observer), viewState_(viewState) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Sits outside the scroll area; refresh shows either this label or the scroll area, never
    // both.
    empty_ = ListStyle::label({}, Brand::textFace, 13, Brand::ink3(), true, this);
    empty_->setContentsMargins(gutter, 14, gutter, 0);
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(empty_, 0, Qt::AlignTop);

    content_ = new QWidget;
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(0, 0, 0, 12);
    rows_->setSpacing(0);
    scroll_ = ListStyle::scrollArea(content_, this);
    layout->addWidget(scroll_, 1);

    // Parented to content_ and added back at the end of every refresh; clearContent leaves it
    // alone so the button survives.
    showOlderBox_ = new QWidget(content_);
    auto* olderLayout = new QHBoxLayout(showOlderBox_);
    olderLayout->setContentsMargins(gutter, 14, gutter, 14);
    showOlder_ = new TextAction(
        QStringLiteral("Show older"), Icon::caretDown, Brand::ink2(), 13,
        [this] { viewState_.update([](PopoverViewState& state) { state.displayLimit += displayStep; }); },
        showOlderBox_);
    olderLayout->addWidget(showOlder_);
    olderLayout->addStretch(1);

    connect(&observer_, &AppStateObserver::changed, this, &HistoryList::refresh);
    connect(&viewState_, &PopoverViewStateObject::changed, this, &HistoryList::refresh);
    refresh();
}

QString HistoryList::emptyText() const {
    // Empty while the list is showing, even though the label keeps its last sentence.
    return empty_->isHidden() ? QString() : empty_->text();
}

bool HistoryList::isShowingOlderButton() const {
    // isHidden reflects only a widget's own hide, so the scroll area is checked too; the button
    // does not count while the empty sentence replaces the list.
    return !scroll_->isHidden() && !showOlderBox_->isHidden();
}

HistoryRow* HistoryList::rowFor(const std::string& id) const {
    auto found = rowsByID_.find(id);
    return found == rowsByID_.end() ? nullptr : found->second;
}

void HistoryList::clearContent() {
    // takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        QWidget* widget = item->widget();
        delete item;
        // Spacer items have no widget, and the Show older box is added back by refresh.
        if (!widget || widget == showOlderBox_) continue;
        if (auto* row = qobject_cast<HistoryRow*>(widget)) {
            // Hidden rather than deleted, so a row that stays in the list keeps its pointer and
            // its Copied state.
            row->hide();
            continue;  // kept for reuse; dropped below when its entry is gone
        }
        widget->deleteLater();
    }
}

void HistoryList::refresh() {
    AppState& state = observer_.state();
    const PopoverViewState& view = viewState_.state();
    const auto matching = matchingHistory(state.transcriptHistory(), view.searchText);
    // The current time is passed so the day labels are relative to today.
    days_ = historyDays(matching, view.displayLimit, std::chrono::system_clock::now());

    if (matching.empty()) {
        empty_->setText(view.searchText.isEmpty()
                            ? QStringLiteral("Nothing yet. What you say shows up here, newest first.")
                            : QStringLiteral("Nothing matches \u201C") + view.searchText +
                                  QStringLiteral("\u201D."));
        empty_->show();
        scroll_->hide();
    } else {
        empty_->hide();
        scroll_->show();
    }

    // Painting is held off while the layout is emptied and filled again, so a half-built list is
    // never drawn.
    content_->setUpdatesEnabled(false);
    clearContent();
    std::set<std::string> shown;
    for (const auto& day : days_) {
        auto* heading = ListStyle::label(day.label, Brand::textFace, 12, Brand::ink3(), false, content_);
        heading->setContentsMargins(gutter, 18, gutter, 2);
        rows_->addWidget(heading);
        for (size_t index = 0; index < day.items.size(); ++index) {
            const auto& item = day.items[index];
            auto onCopy = [this, text = item.text] { observer_.state().copyTextToClipboard(text); };
            auto onDelete = [this, item] { observer_.state().deleteHistoryItem(item); };
            HistoryRow* row = rowFor(item.id);
            if (row) {
                row->setItem(item);
                // A reused row gets fresh callbacks, because its old ones captured the previous
                // copy of the entry.
                row->setActions(onCopy, onDelete);
            } else {
                row = new HistoryRow(item, gutter, onCopy, onDelete, content_);
                rowsByID_[item.id] = row;
            }
            shown.insert(item.id);
            rows_->addWidget(row);
            // clearContent hid every row, so a reused row has to be shown again.
            row->show();
            // Hairlines go only between entries of the same day; a heading separates one day from
            // the next.
            if (index + 1 < day.items.size()) {
                auto* rule = new QWidget(content_);
                auto* ruleLayout = new QHBoxLayout(rule);
                ruleLayout->setContentsMargins(gutter, 0, gutter, 0);
                ruleLayout->addWidget(new Hairline(rule));
                rows_->addWidget(rule);
            }
        }
    }
    for (auto it = rowsByID_.begin(); it != rowsByID_.end();) {
        if (shown.count(it->first)) {
            ++it;
        } else {
            // Entries that fell outside the limit or the search lose their row here and get a new
            // one if they show again.
            it->second->deleteLater();
            it = rowsByID_.erase(it);
        }
    }
    rows_->addWidget(showOlderBox_);
    // Visible while more entries match than are shown. With 45 matches and a limit of 30 it shows;
    // after one click the limit is 60 and it hides.
    showOlderBox_->setVisible(view.displayLimit < int(matching.size()));
    // The trailing stretch keeps the rows packed at the top when they are shorter than the scroll
    // area.
    rows_->addStretch(1);
    content_->setUpdatesEnabled(true);
}

}  // namespace vesk
