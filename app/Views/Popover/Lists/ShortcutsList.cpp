/*
 * Builds the Shortcuts tab and rebuilds its rows from the app state each time the observer reports
 * a change. The constructor sets up a scrolling column of intro text, the list layout and a hint.
 * refresh then discards every row widget it built before and creates one row per shortcut plus the
 * add row, recording each row's text and buttons in lines_ and addLine_ for the accessors. The row
 * whose shortcut is being replaced, or the add row while a shortcut is being added, is swapped for
 * the prompt from capturePrompt.
 */
#include "app/Views/Popover/Lists/ShortcutsList.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/Models/AppState.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

namespace {

constexpr int gutter = PopoverViewState::gutter;
// One fixed height for rows and prompts keeps the list from shifting when a prompt takes a row's
// place.
constexpr int lineHeight = 48;

QWidget* line(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setFixedHeight(lineHeight);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    return widget;
}

}  // namespace

ShortcutsList::ShortcutsList(AppStateObserver& observer, PopoverViewStateObject&, QWidget* parent)
    : QWidget(parent), observer_(observer) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The content starts without a parent; scrollArea's setWidget takes it in.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(gutter, 0, gutter, 12);
    layout->setSpacing(0);
    auto* intro = ListStyle::label(
        QStringLiteral("Hold any of these to talk. Each one works on every keyboard you connect."),
        Brand::textFace, 12.5, Brand::ink3(), true, content);
    intro->setContentsMargins(0, 12, 0, 4);
    layout->addWidget(intro);
    list_ = new QVBoxLayout;
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    layout->addLayout(list_);
    auto* hint =
        ListStyle::label(QStringLiteral("A single modifier like right Alt only starts when pressed on "
                                        "its own, so combos like Right Alt+E still type \u00E9."),
                         Brand::textFace, 12, Brand::ink3(), true, content);
    hint->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(hint);
    layout->addStretch(1);
    outer->addWidget(ListStyle::scrollArea(content, this));

    connect(&observer_, &AppStateObserver::changed, this, &ShortcutsList::refresh);
    refresh();
}

QWidget* ShortcutsList::capturePrompt(Line& entry) {
    // Built without a parent; adding it to list_ places it inside the content.
    auto* prompt = line(nullptr);
    auto* layout = static_cast<QHBoxLayout*>(prompt->layout());
    // Filling the entry lets lines() and addLine() report the prompt in the row's place.
    entry.prompting = true;
    entry.text = QStringLiteral("Press the new shortcut");
    layout->addWidget(ListStyle::label(entry.text, Brand::textFace, 15, Brand::pumpkin(), false, prompt));
    layout->addStretch(1);
    entry.cancel = new TextAction(
        QStringLiteral("Cancel"), std::nullopt, Brand::ink2(), 13,
        [this] { observer_.state().cancelHotkeyCapture(); }, prompt);
    layout->addWidget(entry.cancel);
    return prompt;
}

void ShortcutsList::refresh() {
    AppState& state = observer_.state();
    // deleteLater defers deletion to the event loop, so a row whose own button led to this refresh
    // is not destroyed while that click is still being handled.
    for (QWidget* widget : built_) {
        list_->removeWidget(widget);
        // Hidden at once, so the old row vanishes before its deferred deletion.
        widget->hide();
        widget->deleteLater();
    }
    built_.clear();
    lines_.clear();
    // Resetting addLine_ drops the pointers into the old add row.
    addLine_ = {};

    const auto& shortcuts = state.shortcuts();
    const auto& target = state.captureTarget();
    const bool capturing = state.isCapturingHotkey();
    for (const Shortcut& shortcut : shortcuts) {
        Line entry;
        QWidget* row = nullptr;
        // The prompt replaces only the row whose id matches the replace target.
        if (target && *target == AppState::CaptureTarget::replace(shortcut.id)) {
            row = capturePrompt(entry);
        } else {
            row = line(nullptr);
            auto* layout = static_cast<QHBoxLayout*>(row->layout());
            entry.text = QString::fromStdString(shortcut.displayString());
            layout->addWidget(ListStyle::label(entry.text, Brand::textFace, 15, Brand::ink(), false, row));
            layout->addStretch(1);
            const std::string id = shortcut.id;
            entry.change = new TextAction(
                QStringLiteral("Change"), std::nullopt, Brand::ink2(), 13,
                [this, id] { observer_.state().startHotkeyCapture(AppState::CaptureTarget::replace(id)); },
                row);
            // Change is disabled while any capture runs, so only one capture can be under way.
            entry.change->setEnabled(!capturing);
            layout->addWidget(entry.change);
            // Remove is offered only with at least two shortcuts: with one, the row has Change
            // alone, so the last shortcut cannot be removed here.
            if (shortcuts.size() >= 2) {
                // The slot keeps its own copy of the shortcut rather than a reference into the
                // list.
                const Shortcut copy = shortcut;
                entry.remove = new TextAction(
                    QStringLiteral("Remove"), Icon::trash, Brand::ink3(), 13,
                    [this, copy] { observer_.state().removeShortcut(copy); }, row);
                entry.remove->setEnabled(!capturing);
                layout->addWidget(entry.remove);
            }
        }
        list_->addWidget(row);
        built_.push_back(row);
        lines_.push_back(entry);
    }

    QWidget* add = nullptr;
    // Only an add target turns the add row into a prompt; a replace target leaves it as the "Add a
    // shortcut" action, disabled.
    if (target && target->kind == AppState::CaptureTarget::Kind::add) {
        add = capturePrompt(addLine_);
    } else {
        add = line(nullptr);
        auto* layout = static_cast<QHBoxLayout*>(add->layout());
        addLine_.text = QStringLiteral("Add a shortcut");
        addLine_.change = new TextAction(
            addLine_.text, Icon::plus, Brand::pumpkin(), 13,
            [this] { observer_.state().startHotkeyCapture(AppState::CaptureTarget::add()); }, add);
        addLine_.change->setEnabled(!capturing);
        layout->addWidget(addLine_.change);
        layout->addStretch(1);
    }
    list_->addWidget(add);
    // The add row goes into built_, so the next refresh discards it, but not into lines_.
    built_.push_back(add);
}

}  // namespace vesk
