/*
 * Assembles the popover (header, hero, tab strip, a stack of three lists and the footer) and keeps
 * it in step with two sources: the app state observer and the popover's own view state. Both
 * changed signals lead into refresh, which settles the tab, updates the tab labels and search box,
 * switches the stacked list and hands the hero a fresh HeroInputs. The constructor gives defaults
 * to the dependencies the code calls without checking. Permission status is polled once a second
 * by a timer that is stopped on hide and once both permissions are granted.
 */
#include "app/Views/Popover/MainPopoverView.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Models/AppState.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/FailedRecordingsList.hpp"
#include "app/Views/Popover/Lists/HistoryList.hpp"
#include "app/Views/Popover/Lists/HistorySearchField.hpp"
#include "app/Views/Popover/Lists/MicrophoneSettings.hpp"
#include "app/Views/Popover/Lists/PopoverFooter.hpp"
#include "app/Views/Popover/Lists/ShortcutsList.hpp"
#include "app/Views/Popover/PopoverTabLabel.hpp"
#include "app/Views/Updater.hpp"

namespace vesk {

namespace {

constexpr int gutter = PopoverViewState::gutter;

}  // namespace

MainPopoverView::MainPopoverView(AppStateObserver& observer, Updater* updater, QWidget* parent)
    : MainPopoverView(observer, updater, parent, Dependencies{}) {}

MainPopoverView::MainPopoverView(AppStateObserver& observer, Updater* updater, QWidget* parent,
                                 Dependencies dependencies)
    : QWidget(parent), observer_(observer), updater_(updater), deps_(std::move(dependencies)) {
    AppState& state = observer_.state();
    TranscriptionService* service = state.transcriptionService();
    // Each empty dependency gets a default; ones left unset are checked before each use.
    if (!deps_.quit) deps_.quit = [] { QCoreApplication::quit(); };
    if (!deps_.openFolder)
        deps_.openFolder = [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
    if (!deps_.microphoneAuthorized)
        deps_.microphoneAuthorized = [service] { return service ? service->isMicrophoneAuthorized() : true; };
    if (!deps_.microphoneProblem)
        deps_.microphoneProblem = [service] {
            // Without a service, the hero's own microphone detail sentence is the problem text.
            return service ? service->microphoneDeniedSentence() : std::string(PopoverHero::microphoneDetail);
        };
    if (!deps_.openMicrophoneSettings)
        deps_.openMicrophoneSettings = [] { return PopoverFooter::openMicrophoneSettings(); };
    if (!deps_.accessibilityStatus)
        deps_.accessibilityStatus = [] {
            return platform::desktop::accessibilityStatus(platform::desktop::chooseBackend());
        };
    // The clock is injectable; by default it is the system clock.
    if (!deps_.now) deps_.now = std::chrono::system_clock::now;

    // What the popover shows besides the state itself (the state passes the service's changes on).
    observer_.watch(state.recordings().willChange);

    // Reads both permissions once before the widgets are built, so the first refresh already shows
    // them.
    viewState_.update([this](PopoverViewState& view) {
        view.hasMicPermission = deps_.microphoneAuthorized();
        view.hasAccessibilityPermission = deps_.accessibilityStatus().isTrusted;
    });

    setFixedSize(width, height);
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(14);
    column->addWidget(makeHeader());

    column->addSpacing(24);
    PopoverHero::Actions heroActions;
    // An unset downloadModelAgain makes the action do nothing.
    heroActions.downloadModelAgain = [this] {
        if (deps_.downloadModelAgain) deps_.downloadModelAgain();
    };
    heroActions.stopAndPaste = [this] { observer_.state().forceStopRecording(); };
    heroActions.allowMicrophone = [this] { openMicrophoneSettings(); };
    heroActions.allowAccessibility = [this] { requestAccessibility(); };
    heroActions.now = deps_.now;
    hero_ = new PopoverHero(viewState_, heroActions, this);
    auto* heroBox = new QHBoxLayout();
    heroBox->setContentsMargins(gutter, 0, gutter, 0);
    heroBox->addWidget(hero_);
    column->addLayout(heroBox);

    column->addSpacing(30);
    column->addWidget(makeTabStrip());

    content_ = new QStackedWidget(this);
    // All three lists share the observer and view state; refresh switches between them by widget,
    // not by index.
    historyList_ = new HistoryList(observer_, viewState_, content_);
    failedList_ = new FailedRecordingsList(observer_, viewState_, content_);
    shortcutsList_ = new ShortcutsList(observer_, viewState_, content_);
    content_->addWidget(historyList_);
    content_->addWidget(failedList_);
    content_->addWidget(shortcutsList_);
    column->addWidget(content_, 1);

    footer_ = new PopoverFooter(observer_, viewState_, this);
    column->addWidget(footer_);

    // Either source changing leads into the same refresh.
    connect(&observer_, &AppStateObserver::changed, this, &MainPopoverView::refresh);
    connect(&viewState_, &PopoverViewStateObject::changed, this, &MainPopoverView::refresh);
    // The interval is set here, but the timer starts only through startPermissionPolling.
    permissionCheckTimer_.setInterval(1000);
    connect(&permissionCheckTimer_, &QTimer::timeout, this, &MainPopoverView::checkPermissions);
    refresh();
}

MainPopoverView::~MainPopoverView() = default;

QWidget* MainPopoverView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    // The icons reach 6 into the right inset.
    row->setContentsMargins(gutter, 0, gutter - 6, 0);
    row->setSpacing(9);
    row->addWidget(new BarsMark(14, header), 0, Qt::AlignVCenter);
    auto* name = new QLabel(QStringLiteral("Vesk"), header);
    name->setFont(Brand::font(Brand::monoFace, 15));
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, Brand::ink());
    name->setPalette(palette);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch();

    auto* icons = new QHBoxLayout();
    icons->setSpacing(2);
    // The sound toggle exists only when sound effects are provided; refresh checks soundToggle_
    // before using it.
    if (deps_.soundEffects) {
        soundToggle_ = new IconAction(
            Icon::soundOn, QString(),
            [this] {
                deps_.soundEffects->setEnabled(!deps_.soundEffects->isEnabled());
                // Called directly so the icon and its help text follow the new setting at once.
                refresh();
            },
            header);
        icons->addWidget(soundToggle_);
    }
    folderButton_ = new IconAction(
        Icon::folder, QStringLiteral("Open the recordings folder"),
        [this] { deps_.openFolder(observer_.state().recordings().folderURL()); }, header);
    icons->addWidget(folderButton_);
    settingsButton_ = new IconAction(
        Icon::gear, QStringLiteral("Settings"),
        [this] {
            if (deps_.showSettingsWindow) deps_.showSettingsWindow();
        },
        header);
    icons->addWidget(settingsButton_);

    moreMenu_ = new QMenu(header);
    // Without an update channel (updates come with the system's packages) the item would do nothing:
    // it is left out, and the settings window says why.
    if (updater_ && updater_->canCheckForUpdates()) {
        QAction* check = moreMenu_->addAction(QStringLiteral("Check for Updates\u2026"));
        connect(check, &QAction::triggered, this, [this] { updater_->checkForUpdates(); });
        moreMenu_->addSeparator();
    }
    QAction* quit = moreMenu_->addAction(QStringLiteral("Quit Vesk"));
    // deps_.quit always has a value after the constructor, so it is called without a check.
    connect(quit, &QAction::triggered, this, [this] { deps_.quit(); });
    moreButton_ = new IconAction(
        Icon::more, QStringLiteral("More"),
        [this] { moreMenu_->popup(moreButton_->mapToGlobal(QPoint(0, moreButton_->height()))); }, header);
    icons->addWidget(moreButton_);
    row->addLayout(icons);
    return header;
}

QWidget* MainPopoverView::makeTabStrip() {
    auto* strip = new QWidget(this);
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(gutter, 0, gutter, 0);
    row->setSpacing(20);
    // select returns a slot that writes the given tab into the view state.
    auto select = [this](Tab tab) {
        return [this, tab] { viewState_.update([tab](PopoverViewState& view) { view.tab = tab; }); };
    };
    historyTab_ = new PopoverTabLabel(QStringLiteral("History"), Icon::history, false, strip);
    failedTab_ = new PopoverTabLabel(QStringLiteral("Failed"), Icon::warning, true, strip);
    shortcutsTab_ = new PopoverTabLabel(QStringLiteral("Shortcuts"), Icon::keyboard, false, strip);
    connect(historyTab_, &QAbstractButton::clicked, this, select(Tab::history));
    connect(failedTab_, &QAbstractButton::clicked, this, select(Tab::failed));
    connect(shortcutsTab_, &QAbstractButton::clicked, this, select(Tab::shortcuts));
    row->addWidget(historyTab_, 0, Qt::AlignBottom);
    row->addWidget(failedTab_, 0, Qt::AlignBottom);
    row->addWidget(shortcutsTab_, 0, Qt::AlignBottom);
    row->addStretch();

    searchBox_ = new QWidget(strip);
    auto* searchLayout = new QVBoxLayout(searchBox_);
    searchLayout->setContentsMargins(0, 0, 0, 10);
    searchLayout->addWidget(new HistorySearchField(observer_, viewState_, searchBox_));
    QSizePolicy keepHeight = searchBox_->sizePolicy();
    // Keeping its size when hidden keeps the strip's height the same on every tab, so the tabs do
    // not jump.
    keepHeight.setRetainSizeWhenHidden(true);
    searchBox_->setSizePolicy(keepHeight);
    row->addWidget(searchBox_, 0, Qt::AlignBottom);

    column->addLayout(row);
    column->addWidget(new Hairline(strip));
    return strip;
}

MainPopoverView::Tab MainPopoverView::currentTab() const {
    const Tab tab = viewState_.state().tab;
    // A stored failed tab with no failed recordings shows as history, without changing the view
    // state.
    if (tab == Tab::failed && observer_.state().recordings().failed().empty()) return Tab::history;
    return tab;
}

PopoverTabLabel* MainPopoverView::tabLabel(Tab tab) const {
    switch (tab) {
        case Tab::history:
            return historyTab_;
        case Tab::failed:
            return failedTab_;
        case Tab::shortcuts:
            return shortcutsTab_;
    }
    // Reached only for a value outside the three cases.
    return nullptr;
}

QWidget* MainPopoverView::searchField() const {
    // nullptr while the search box is hidden.
    return searchBox_->isHidden() ? nullptr : searchBox_;
}

QWidget* MainPopoverView::currentContent() const {
    return content_->currentWidget();
}

ModelStatus MainPopoverView::modelStatus() const {
    // An injected status wins; otherwise it is read from the service, and without a service the
    // default ModelStatus is returned.
    if (deps_.modelStatus) return deps_.modelStatus();
    ModelStatus status;
    if (const TranscriptionService* service = observer_.state().transcriptionService()) {
        status.initializationError = service->initializationError();
        status.isModelLoaded = service->isModelLoaded();
        status.isDownloading = service->isDownloading();
        status.downloadProgress = service->downloadProgress();
        status.downloadTotalBytes = service->downloadTotalBytes();
        status.isAwaitingServer = service->isAwaitingServer();
    }
    return status;
}

void MainPopoverView::refresh() {
    AppState& state = observer_.state();
    const size_t failed = state.recordings().failed().size();

    // The last failed recording gone: back to the history, so that a later
    // failure does not reopen the failed tab.
    const bool failedIsEmpty = failed == 0;
    // failedWasEmpty_ is empty on the first refresh, which only records it. Going from 1 failed
    // recording to 0 while the stored tab is not history writes history into the view state.
    if (failedWasEmpty_ && *failedWasEmpty_ != failedIsEmpty && failedIsEmpty &&
        viewState_.state().tab != Tab::history) {
        // Recorded before the update, so the nested refresh sees no transition and goes on
        // normally.
        failedWasEmpty_ = failedIsEmpty;
        viewState_.update([](PopoverViewState& view) { view.tab = Tab::history; });
        return;  // the update refreshes again
    }
    failedWasEmpty_ = failedIsEmpty;

    if (soundToggle_) {
        const bool enabled = deps_.soundEffects->isEnabled();
        soundToggle_->setActionIcon(enabled ? Icon::soundOn : Icon::soundOff);
        soundToggle_->setHelp(enabled ? QStringLiteral("Mute sounds") : QStringLiteral("Turn sounds on"));
    }

    const Tab current = currentTab();
    historyTab_->setSelected(current == Tab::history);
    failedTab_->setSelected(current == Tab::failed);
    shortcutsTab_->setSelected(current == Tab::shortcuts);
    // The failed tab is hidden while there are no failed recordings.
    failedTab_->setVisible(failed > 0);
    failedTab_->setCount(failed > 0 ? std::optional<int>(static_cast<int>(failed)) : std::nullopt);
    const size_t shortcuts = state.shortcuts().size();
    // A count shows only from two shortcuts on: 1 shows none, 3 shows 3.
    shortcutsTab_->setCount(shortcuts >= 2 ? std::optional<int>(static_cast<int>(shortcuts)) : std::nullopt);
    // Search shows only on the history tab and only when the history is not empty.
    searchBox_->setVisible(current == Tab::history && !state.transcriptHistory().empty());

    switch (current) {
        case Tab::history:
            content_->setCurrentWidget(historyList_);
            break;
        case Tab::failed:
            content_->setCurrentWidget(failedList_);
            break;
        case Tab::shortcuts:
            content_->setCurrentWidget(shortcutsList_);
            break;
    }

    const PopoverViewState& view = viewState_.state();
    // The hero's inputs are built again in full on each refresh, from the view state, the model
    // status and the app state.
    HeroInputs inputs;
    inputs.hasMicPermission = view.hasMicPermission;
    inputs.hasAccessibilityPermission = view.hasAccessibilityPermission;
    inputs.model = modelStatus();
    inputs.isRecording = state.isRecording();
    inputs.isStartingRecording = state.isStartingRecording();
    inputs.isProcessing = state.isProcessing();
    inputs.error = state.error();
    inputs.targetApp = state.targetApp();
    inputs.shortcuts = state.shortcuts();
    hero_->show(inputs, state.recordingStartedAt());
}

void MainPopoverView::checkPermissions() {
    // Both statuses are read before the view state is updated.
    const bool microphone = deps_.microphoneAuthorized();
    const platform::desktop::AccessibilityStatus input = deps_.accessibilityStatus();
    viewState_.update([&](PopoverViewState& view) {
        view.hasMicPermission = microphone;
        view.hasAccessibilityPermission = input.isTrusted;
    });
    // Once the microphone works the default detail returns and the flag clears; while it does not,
    // the problem sentence is written only if the "no sound settings app" hint is not being shown,
    // so polling does not overwrite that hint.
    if (microphone) {
        hero_->setMicrophoneDetail(PopoverHero::microphoneDetail);
        showsSoundSettingsHint_ = false;
    } else if (!showsSoundSettingsHint_) {
        // There is no permission to grant here: the row says what keeps the microphone closed.
        hero_->setMicrophoneDetail(QString::fromStdString(deps_.microphoneProblem()));
    }
    // Only a granted status resets the accessibility detail; otherwise any missing-items text from
    // requestAccessibility stays.
    if (input.isTrusted) hero_->setAccessibilityDetail(PopoverHero::accessibilityDetail);
    // Polling ends only when both permissions are granted.
    if (microphone && input.isTrusted) permissionCheckTimer_.stop();
}

void MainPopoverView::startPermissionPolling() {
    // Stopping first makes start count a full second from now, even if the timer was running.
    permissionCheckTimer_.stop();
    permissionCheckTimer_.start();
}

void MainPopoverView::openMicrophoneSettings() {
    // No per-application permission to ask for here: access counts as
    // granted once the microphone opens.
    if (deps_.microphoneAuthorized()) {
        // The microphone opens already, so the permission is marked granted and nothing is
        // launched.
        viewState_.update([](PopoverViewState& view) { view.hasMicPermission = true; });
        hero_->setMicrophoneDetail(PopoverHero::microphoneDetail);
        return;
    }
    // false means no sound settings program was found or started, so the row shows what to check
    // by hand.
    if (!deps_.openMicrophoneSettings()) {
        hero_->setMicrophoneDetail(MicrophoneSettings::checkSentence);
        showsSoundSettingsHint_ = true;
    }
    // The row turns to "Allowed" once the microphone can be opened.
    if (!permissionCheckTimer_.isActive()) startPermissionPolling();
}

void MainPopoverView::requestAccessibility() {
    const platform::desktop::AccessibilityStatus input = deps_.accessibilityStatus();
    if (input.isTrusted) {
        viewState_.update([](PopoverViewState& view) { view.hasAccessibilityPermission = true; });
        hero_->setAccessibilityDetail(PopoverHero::accessibilityDetail);
        return;
    }
    // An empty missing list leaves the current detail as it is.
    if (!input.missing.empty()) hero_->setAccessibilityDetail(QString::fromStdString(input.missing));
    // Polling restarts each time, so the row turns granted within about a second of the change.
    startPermissionPolling();
}

void MainPopoverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const PopoverViewState& view = viewState_.state();
    // Permissions are checked and polled only while at least one is missing.
    if (!view.hasMicPermission || !view.hasAccessibilityPermission) {
        checkPermissions();
        startPermissionPolling();
    }
    // Audio devices are refreshed on each show, so the microphone menu lists what is connected
    // now.
    observer_.state().refreshAudioDevices();
}

void MainPopoverView::hideEvent(QHideEvent* event) {
    // Stopped on hide, so no permission checks run while the popover is closed.
    permissionCheckTimer_.stop();
    QWidget::hideEvent(event);
}

void MainPopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Background auto-fill is off, so the whole widget is filled with the surface colour here.
    painter.fillRect(rect(), Brand::surface());
}

}  // namespace vesk
