/*
 * Builds the Failed tab: a scrolling column with a fixed introduction at the top, then the failed
 * recordings, and below it a bar with Open folder and Retry all. The constructor connects the
 * observer's changed signal to refresh. When a transcription service exists, it also passes the
 * recordings store's willChange signal to the observer's watch. Each refresh lays out everything
 * after the introduction again from the store's failed list. It reuses FailedRow widgets kept by
 * id in rowsByID_ and deletes the rows whose recording has gone. Row actions and bar buttons call
 * into AppState or the store; they never edit the layout themselves.
 */
#include "app/Views/Popover/Lists/FailedRecordingsList.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <set>

#include "app/Models/AppState.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/FailedRow.hpp"
#include "app/Views/Popover/Lists/FileReveal.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

namespace {

// The same horizontal inset as the rest of the popover, so rows, rules and the bar line up with
// the other tabs.
constexpr int gutter = PopoverViewState::gutter;

}  // namespace

FailedRecordingsList::FailedRecordingsList(AppStateObserver& observer, PopoverViewStateObject&,
                                           QWidget* parent)
    : QWidget(parent),
      observer_(observer),
      revealer_([](const std::filesystem::path& file) { FileReveal::revealFile(file); }) {
    // Without a transcription service there is no store to watch, and the list stays empty. Every
    // action looks the service up again when it runs instead of keeping this pointer.
    if (TranscriptionService* service = observer_.state().transcriptionService()) {
        observer_.watch(service->store().willChange);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* content = new QWidget;
    // rows_ keeps the introduction at index 0, then rows separated by rules, then a stretch.
    // refresh relies on that first item staying in place.
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 12);
    rows_->setSpacing(0);
    auto* intro = ListStyle::label(
        QStringLiteral(
            "Kept until they transcribe. A retry that works copies the text and adds it to History."),
        Brand::textFace, 12.5, Brand::ink3(), true, content);
    intro->setContentsMargins(gutter, 12, gutter, 4);
    rows_->addWidget(intro);
    // This stretch only lasts until the first refresh, which removes everything after index 0 and
    // adds its own stretch at the end.
    rows_->addStretch(1);
    // Stretch factor 1 lets the scroll area take all spare height, so the 40-pixel bar stays
    // pinned to the bottom.
    layout->addWidget(ListStyle::scrollArea(content, this), 1);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(40);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(gutter, 0, gutter, 0);
    barLayout->setSpacing(18);
    openFolder_ = new TextAction(
        QStringLiteral("Open folder"), Icon::folder, Brand::ink2(), 13,
        [this] {
            // The folder comes from the store at click time; with no service the click does
            // nothing.
            if (auto* service = observer_.state().transcriptionService())
                FileReveal::openFolder(service->store().folderURL());
        },
        bar);
    retryAll_ = new TextAction(
        QStringLiteral("Retry all"), Icon::retry, Brand::pumpkin(), 13,
        [this] { observer_.state().retryAllFailed(); }, bar);
    barLayout->addWidget(openFolder_);
    barLayout->addStretch(1);
    barLayout->addWidget(retryAll_);
    layout->addWidget(bar);

    connect(&observer_, &AppStateObserver::changed, this, &FailedRecordingsList::refresh);
    // Runs once here so the list shows the current store before any change arrives.
    refresh();
}

// Walks the layout and keeps only FailedRow widgets. The introduction label, the rule widgets and
// the stretch (which has no widget) fail the cast and are skipped, so the result follows the
// store's failed order.
std::vector<FailedRow*> FailedRecordingsList::rows() const {
    std::vector<FailedRow*> rows;
    for (int index = 0; index < rows_->count(); ++index)
        if (auto* row = qobject_cast<FailedRow*>(rows_->itemAt(index)->widget())) rows.push_back(row);
    return rows;
}

void FailedRecordingsList::refresh() {
    AppState& state = observer_.state();
    TranscriptionService* service = state.transcriptionService();
    const std::vector<FailedRecording> none;
    // Without a service the list is empty, which also hides Retry all further down.
    const auto& failed = service ? service->store().failed() : none;
    // A recording whose id is in this set shows "Retrying…" in place of its Retry action.
    const auto retrying = service ? service->store().retryingIDs() : std::set<std::string>();
    // Until the speech model is loaded, Retry is disabled on every row and on Retry all.
    const bool canRetry = state.isModelLoaded();

    // Everything after the introduction is laid out again; rows are reused.
    while (rows_->count() > 1) {
        // Taking item 1 again and again empties everything after the introduction. Rules are
        // scheduled for deletion and the stretch item is deleted. FailedRow widgets are only
        // detached, so they can be added back below; any that are not added back are removed after
        // the loop.
        QLayoutItem* item = rows_->takeAt(1);
        QWidget* widget = item->widget();
        delete item;
        if (widget && !qobject_cast<FailedRow*>(widget)) widget->deleteLater();
    }
    std::set<std::string> shown;
    for (size_t index = 0; index < failed.size(); ++index) {
        const FailedRecording& recording = failed[index];
        // Rules go only between rows. For three recordings the layout becomes: introduction, row,
        // rule, row, rule, row, stretch.
        if (index > 0) {
            auto* rule = new QWidget;
            auto* ruleLayout = new QHBoxLayout(rule);
            ruleLayout->setContentsMargins(gutter, 0, gutter, 0);
            ruleLayout->addWidget(new Hairline(rule));
            rows_->addWidget(rule);
        }
        const bool isRetrying = retrying.count(recording.id) > 0;
        // A row already made for this id is reused and updated in place instead of being rebuilt.
        auto found = rowsByID_.find(recording.id);
        FailedRow* row = nullptr;
        if (found != rowsByID_.end()) {
            row = found->second;
            row->update(recording, isRetrying, canRetry);
        } else {
            // The actions look the recording up by id when they run, so a
            // reused row acts on the recording as it is then.
            const std::string id = recording.id;
            // Captures only the id by value. Each action re-reads the store, so an action on a
            // recording that has since left the store finds nothing and does nothing.
            auto current = [this, id]() -> std::optional<FailedRecording> {
                auto* service = observer_.state().transcriptionService();
                if (!service) return std::nullopt;
                for (const auto& entry : service->store().failed())
                    if (entry.id == id) return entry;
                return std::nullopt;
            };
            row = new FailedRow(
                recording, gutter, isRetrying, canRetry,
                [this, current] {
                    if (auto recording = current()) observer_.state().retry(*recording);
                },
                [this, current] {
                    auto* service = observer_.state().transcriptionService();
                    if (auto recording = current(); recording && service)
                        revealer_(service->store().folderURL() / recording->fileName);
                },
                [this, current] {
                    auto* service = observer_.state().transcriptionService();
                    // Only removes the recording from the store; the row itself goes away in the
                    // refresh that follows the store's change.
                    if (auto recording = current(); recording && service) service->store().remove(*recording);
                });
            rowsByID_[recording.id] = row;
        }
        shown.insert(recording.id);
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
    // Drops the rows whose id was not laid out this time. They are hidden at once, and deleteLater
    // waits for the event loop, so a row whose own Delete led here is not destroyed while its
    // click is still being handled.
    for (auto it = rowsByID_.begin(); it != rowsByID_.end();) {
        if (shown.count(it->first)) {
            ++it;
        } else {
            it->second->hide();
            it->second->deleteLater();
            it = rowsByID_.erase(it);
        }
    }
    // Retry all appears only with two or more failed recordings; with one, that row's Retry does
    // the same. It is enabled only with the model loaded and no retry running.
    retryAll_->setVisible(failed.size() >= 2);
    retryAll_->setEnabled(canRetry && retrying.empty());
}

}  // namespace vesk
