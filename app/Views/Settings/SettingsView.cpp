/*
 * Builds the settings window as a fixed-size scroll area with five sections: shortcuts, audio,
 * transcription, dictionary and version. Small helpers make the rounded row groups, labelled rows,
 * switches and faded text. Controls write straight to the app state, the vocabulary and
 * sound-effects services or the update view model; the view keeps only its widgets and the keys of
 * the lists it last showed. refresh() runs once after the sections exist, then on every change the
 * observer reports and every change of update availability. It pushes the current values into each
 * widget and rebuilds the shortcut and dictionary rows only when their keys differ. While a hotkey
 * capture runs and the view is shown, an application-wide filter turns Escape into a cancel.
 */
#include "app/Views/Settings/SettingsView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/Models/AppState.hpp"
#include "app/Models/InputDeviceSelection.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Settings/CheckForUpdatesViewModel.hpp"
#include "platform/text/CharacterSet.hpp"

namespace vesk {

namespace {

// Opacity applied to the holder's text colour: secondary text such as footers and counts at 0.55,
// tertiary text such as the arrow at 0.3.
constexpr double secondaryAlpha = 0.55;
constexpr double tertiaryAlpha = 0.3;
constexpr int bodyPixelSize = 13;
constexpr int footerPixelSize = 11;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Sets both roles, so the colour holds for labels, which paint with WindowText, and for widgets
// that paint with Text.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

// Replaces only the size, in pixels, and the weight; the family and the other font settings are
// kept.
void setPixelSize(QWidget& widget, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = widget.font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget.setFont(font);
}

/// Text in the secondary or tertiary style: the text colour of the widget
/// that holds it at a lower opacity, following that colour when the palette
/// changes (a switch between light and dark).
class StyledText : public QLabel {
public:
    StyledText(const QString& text, double alpha, int pixels, QFont::Weight weight = QFont::Normal)
        : QLabel(text), alpha_(alpha) {
        setPixelSize(*this, pixels, weight);
    }

protected:
    // Polish comes before the first show, ParentChange when a layout adopts the label, and
    // PaletteChange on a light or dark switch. Each of these can change the colour to derive from.
    bool event(QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Polish || type == QEvent::ParentChange || type == QEvent::PaletteChange)
            restyle();
        return QLabel::event(event);
    }

private:
    void restyle() {
        // A label that no layout has adopted yet has no colour to follow; it is styled once it
        // gets a parent.
        if (!parentWidget()) return;
        QColor color = parentWidget()->palette().color(QPalette::WindowText);
        color.setAlphaF(float(alpha_));
        // setPalette sends this label a PaletteChange, which calls restyle again. Comparing first
        // ends that second pass without another setPalette.
        if (palette().color(QPalette::WindowText) != color) setTextColor(*this, color);
    }

    double alpha_;
};

QLabel* secondaryLabel(const QString& text, int pixels = bodyPixelSize) {
    return new StyledText(text, secondaryAlpha, pixels);
}

/// The arrow between a spoken and a written form.
QLabel* arrowSymbol() {
    return new StyledText(QStringLiteral("→"), tertiaryAlpha, 10, QFont::DemiBold);
}

/// A filled circle with a minus, in `color`, for the remove buttons.
QIcon minusCircleIcon(const QColor& color) {
    // Drawn at the screen's device pixel ratio, so the 16-point icon stays sharp on high-density
    // screens.
    const int size = 16;
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(1, 1, size - 2, size - 2));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(4.5, 7, size - 9, 2), 1, 1);
    // The 7-by-2 bar, centred at x 4.5 to 11.5 and y 7 to 9, is cut out of the 14-wide circle
    // rather than painted over it. The minus is therefore transparent and shows the row behind it.
    painter.fillPath(circle.subtracted(bar), color);
    return QIcon(pixmap);
}

/// The plain remove button of a row, its symbol in the secondary style.
class RemoveButton : public QToolButton {
public:
    RemoveButton() {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Remove"));
    }

protected:
    bool event(QEvent* event) override {
        // Rebuilds the icon from its own text colour at 0.55 opacity each time the palette settles
        // or changes, so it follows light and dark.
        if (event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange) {
            QColor color = palette().color(QPalette::WindowText);
            color.setAlphaF(float(secondaryAlpha));
            setIcon(minusCircleIcon(color));
        }
        return QToolButton::event(event);
    }
};

/// One row of a group: a horizontal stack with the group's insets.
QWidget* formRow(QHBoxLayout*& layout, int spacing = -1) {
    auto* row = new QWidget;
    // FormGroup::paintEvent looks for this property to know where to draw the hairlines between
    // rows. A spacing below 0 keeps the style's default spacing.
    row->setProperty("formRow", true);
    row->setMinimumHeight(36);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    if (spacing >= 0) layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignVCenter);
    return row;
}

/// A row with a label at the leading edge and its value at the trailing edge.
QWidget* labelledRow(const QString& label, QWidget* value) {
    QHBoxLayout* layout = nullptr;
    QWidget* row = formRow(layout);
    layout->addWidget(new QLabel(label));
    layout->addStretch(1);
    layout->addWidget(value);
    return row;
}

/// The switches' look: an unticked box is outlined in the secondary text
/// colour, so that it stands out from the form's background (dark or light) at
/// a contrast well above 3:1; a ticked one is drawn by the style as usual.
class ToggleStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the indicator of an unticked box is replaced. Ticked, partial and every other
        // element go to the base style.
        if (element != PE_IndicatorCheckBox || !(option->state & State_Off)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor outline = option->palette.color(QPalette::WindowText);
        // The outline is 0.68 of the text colour when enabled and 0.4 when disabled. It is inset
        // by 1 so the 1.5-wide pen is not clipped at the indicator's edge, and it is filled with
        // Base.
        outline.setAlphaF(option->state & State_Enabled ? 0.68f : 0.4f);
        painter->setPen(QPen(outline, 1.5));
        painter->setBrush(option->palette.color(QPalette::Base));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
};

/// The one style of every switch (owned by the application).
QStyle* toggleStyle() {
    // One instance is shared by all switches. Parenting it to the application deletes it with the
    // application, and the QPointer turns null if it is deleted, so a later call makes a fresh
    // one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ToggleStyle;
        style->setParent(qApp);
    }
    return style;
}

/// A row with a switch at the trailing edge; the switch carries the label as
/// its accessible name.
QWidget* toggleRow(const QString& label, QCheckBox*& toggle) {
    toggle = new QCheckBox;
    toggle->setStyle(toggleStyle());
    toggle->setAccessibleName(label);
    auto* text = new QLabel(label);
    text->setBuddy(toggle);
    QHBoxLayout* layout = nullptr;
    QWidget* row = formRow(layout);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(toggle);
    return row;
}

/// The rounded box of one section's rows, with a hairline between rows.
class FormGroup : public QFrame {
public:
    FormGroup() {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 2, 0, 2);
        layout_->setSpacing(0);
    }
    QVBoxLayout* rows() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        // The box is drawn half a pixel inside its rect, so the 1-pixel border at 0.12 opacity
        // lands on whole pixels, with corners of radius 8.
        QColor fill = palette().color(QPalette::Base);
        QColor border = ink;
        border.setAlphaF(0.12f);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

        // Rows added through a nested layout, such as the shortcut and replacement rows, are
        // reparented to the group, so looking only at direct children still finds them. Rows that
        // clear() has hidden while they wait for deletion fail the visibility test and get no
        // line.
        std::vector<int> tops;
        for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("formRow").toBool() && child->isVisible())
                tops.push_back(child->geometry().top());
        std::sort(tops.begin(), tops.end());
        QColor rule = ink;
        rule.setAlphaF(0.09f);
        painter.setPen(QPen(rule, 1));
        // One hairline above each row except the topmost, so n visible rows give n - 1 lines. For
        // example, rows with tops 2, 38 and 74 give lines at 38.5 and 74.5, from x 12 to 12 short
        // of the right edge.
        for (size_t i = 1; i < tops.size(); ++i)
            painter.drawLine(QPointF(12, tops[i] + 0.5), QPointF(width() - 12, tops[i] + 0.5));
    }

private:
    QVBoxLayout* layout_;
};

/// A section: header, group of rows, footer (each optional).
QWidget* section(const QString& header, FormGroup* group, const QString& footer) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // An empty header or footer is simply left out; the version section passes both empty and
    // shows the group alone.
    if (!header.isEmpty()) {
        auto* title = new QLabel(header);
        setPixelSize(*title, bodyPixelSize, QFont::DemiBold);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    layout->addWidget(group);
    if (!footer.isEmpty()) {
        auto* help = secondaryLabel(footer, footerPixelSize);
        help->setWordWrap(true);
        help->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(help);
    }
    return box;
}

/// Removes and deletes every item of a layout.
void clear(QLayout& layout) {
    // takeAt(0) returns null once the layout is empty, which ends the loop. Nested layouts are
    // emptied recursively before their item is deleted.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // deleteLater defers deletion to the event loop, so a row whose button click led here
            // is not destroyed while that click's handler is still running. Hiding the row first
            // removes it from view and from the group's hairlines at once.
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(*inner);
        delete item;
    }
}

// Trims whitespace and newlines from both ends, so a field holding only spaces counts as empty.
std::string trimmed(const QString& text) {
    return platform::text::trimmingCharacters(text.toStdString(),
                                              platform::text::CharacterSet::whitespacesAndNewlines());
}

/// Takes the Escape key-downs that reach the application and hands them to
/// `onEscape`; every other event passes on unchanged.
class EscapeKeyMonitor : public QObject {
public:
    explicit EscapeKeyMonitor(std::function<void()> onEscape) : onEscape_(std::move(onEscape)) {
        // A filter on the application sees events for every object. Its lifetime is that of this
        // monitor: installed on construction and removed in the destructor.
        qApp->installEventFilter(this);
    }
    ~EscapeKeyMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        // The override asks whether a widget wants the key before shortcuts
        // see it: taking it keeps an Escape shortcut from firing, so the
        // key-down that follows reaches this monitor and ends the capture.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        else
            onEscape_();
        // Returning true consumes both the override and the key-down, so no widget or shortcut
        // also acts on this Escape.
        return true;
    }

private:
    std::function<void()> onEscape_;
};

}  // namespace

// The willChange sources are registered with the observer so its changed() signal covers the
// vocabulary, the sound effects and, when a transcription service exists at construction, the
// service's store.
SettingsView::SettingsView(AppStateObserver& observer, VocabularyService& vocabulary,
                           SoundEffectsService& soundEffects, Updater& updater, QWidget* parent)
    : QWidget(parent),
      observer_(observer),
      vocabulary_(vocabulary),
      soundEffects_(soundEffects),
      updates_(std::make_unique<CheckForUpdatesViewModel>(updater)) {
    setFixedSize(fixedWidth, fixedHeight);
    setPixelSize(*this, bodyPixelSize);

    observer_.watch(vocabulary_.willChange);
    observer_.watch(soundEffects_.willChange);
    if (TranscriptionService* service = appState().transcriptionService()) {
        observer_.watch(service->store().willChange);
    }

    // Every section is built before refresh() runs, because refresh writes into the widgets the
    // sections create.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(20);
    layout->addWidget(shortcutsSection());
    layout->addWidget(audioSection());
    layout->addWidget(modelSection());
    layout->addWidget(dictionarySection());
    layout->addWidget(versionSection());
    layout->addStretch(1);
    scroll->setWidget(form);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&observer_, &AppStateObserver::changed, this, &SettingsView::refresh);
    connect(updates_.get(), &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this,
            &SettingsView::refresh);
    // Fills every widget once with the current values; later updates come only through the two
    // connections above.
    refresh();
}

SettingsView::~SettingsView() = default;

AppState& SettingsView::appState() const {
    return observer_.state();
}

// Shortcuts

QWidget* SettingsView::capturePrompt() {
    // Each call makes a new prompt: one lives in the add row, and refreshShortcuts makes another
    // for the row being replaced.
    auto* prompt = new QWidget;
    auto* layout = new QHBoxLayout(prompt);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(tintedImage(Icon::keyboard, 16, Brand::pumpkin()));
    auto* text = new QLabel(QStringLiteral("Press a key or modifier… (Esc to cancel)"));
    setTextColor(*text, Brand::pumpkin());
    layout->addWidget(symbol);
    layout->addWidget(text);
    prompt->setObjectName(QStringLiteral("capturePrompt"));
    return prompt;
}

QWidget* SettingsView::shortcutsSection() {
    auto* group = new FormGroup;
    shortcutRows_ = new QVBoxLayout;
    shortcutRows_->setSpacing(0);
    // The shortcut rows go into their own nested layout, added before the add row, so rebuilding
    // them leaves the add row last and untouched.
    group->rows()->addLayout(shortcutRows_);

    QHBoxLayout* layout = nullptr;
    addShortcutRow_ = formRow(layout);
    addShortcutButton_ = new QPushButton(QStringLiteral("Add Shortcut"));
    addShortcutButton_->setIcon(tintedImage(Icon::plus, 14, palette().color(QPalette::ButtonText)));
    connect(addShortcutButton_, &QPushButton::clicked, this,
            [this] { appState().startHotkeyCapture(AppState::CaptureTarget::add()); });
    addCapturePrompt_ = capturePrompt();
    cancelCaptureButton_ = new QPushButton(QStringLiteral("Cancel"));
    connect(cancelCaptureButton_, &QPushButton::clicked, this, [this] { appState().cancelHotkeyCapture(); });
    layout->addWidget(addShortcutButton_);
    layout->addWidget(addCapturePrompt_);
    layout->addStretch(1);
    layout->addWidget(cancelCaptureButton_);
    group->rows()->addWidget(addShortcutRow_);

    return section(
        QStringLiteral("Shortcuts"), group,
        QStringLiteral("Hold any of these to dictate. Add a second one for an external keyboard, for "
                       "example F13 or Right Ctrl when it has no Right Alt. A single modifier like "
                       "Right Alt only starts dictation when pressed on its own, so Alt combos like "
                       "Alt+E keep working."));
}

void SettingsView::refreshShortcuts() {
    const AppState& state = appState();
    const auto& target = state.captureTarget();
    const bool capturing = state.isCapturingHotkey();
    // Remove buttons appear only when there are at least two shortcuts, so the last shortcut can
    // never be removed from here.
    const bool removable = state.shortcuts().size() >= 2;

    // Rebuilt only when what the rows show changes, so focus and hover stay put.
    std::vector<std::string> shown;
    for (const auto& shortcut : state.shortcuts())
        shown.push_back(shortcut.id + '\n' + shortcut.displayString());
    // The key lists one "id, newline, display" entry per shortcut, then the capture target
    // ("+add", "+" followed by the id being replaced, or empty), then the removable flag. For
    // example, two shortcuts with the second being replaced give four entries, the third being "+"
    // plus that shortcut's id.
    shown.push_back(target ? (target->kind == AppState::CaptureTarget::Kind::add ? "+add" : "+" + target->id)
                           : "");
    shown.push_back(removable ? "removable" : "");
    if (shown != shownShortcuts_) {
        shownShortcuts_ = shown;
        clear(*shortcutRows_);
        for (const auto& shortcut : state.shortcuts()) {
            QHBoxLayout* layout = nullptr;
            QWidget* row = formRow(layout, 10);
            row->setObjectName(qs("shortcut:" + shortcut.id));
            const auto replacing = AppState::CaptureTarget::replace(shortcut.id);
            // The row whose shortcut is being replaced shows the capture prompt in place of its
            // key name.
            if (target == replacing)
                layout->addWidget(capturePrompt());
            else
                layout->addWidget(new QLabel(qs(shortcut.displayString())));
            layout->addStretch(1);
            auto* change = new QPushButton(QStringLiteral("Change"));
            change->setEnabled(!capturing);
            connect(change, &QPushButton::clicked, this,
                    [this, replacing] { appState().startHotkeyCapture(replacing); });
            layout->addWidget(change);
            if (removable) {
                auto* remove = new RemoveButton;
                remove->setToolTip(QStringLiteral("Remove this shortcut"));
                remove->setEnabled(!capturing);
                connect(remove, &QToolButton::clicked, this,
                        [this, shortcut] { appState().removeShortcut(shortcut); });
                layout->addWidget(remove);
            }
            shortcutRows_->addWidget(row);
        }
    }

    // While adding, the add button is hidden and the prompt and Cancel take its place. During any
    // capture the button is also disabled, so a second capture cannot start.
    const bool adding = target && target->kind == AppState::CaptureTarget::Kind::add;
    addShortcutButton_->setVisible(!adding);
    addShortcutButton_->setEnabled(!capturing);
    addCapturePrompt_->setVisible(adding);
    cancelCaptureButton_->setVisible(adding);
}

// Audio

QWidget* SettingsView::audioSection() {
    auto* group = new FormGroup;
    microphone_ = new QComboBox;
    microphone_->setAccessibleName(QStringLiteral("Microphone"));
    microphone_->setMinimumWidth(240);
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only for the user's choice. The index maps into microphoneTags_, and the
    // bounds check drops -1 and any index past the tags.
    connect(microphone_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && size_t(index) < microphoneTags_.size())
            appState().setSelectedMicUID(microphoneTags_[size_t(index)]);
    });
    group->rows()->addWidget(labelledRow(QStringLiteral("Microphone"), microphone_));

    group->rows()->addWidget(toggleRow(QStringLiteral("Keep the mic on between dictations"), keepMicOpen_));
    connect(keepMicOpen_, &QCheckBox::clicked, this, [this](bool on) { appState().setKeepMicOpen(on); });
    group->rows()->addWidget(toggleRow(QStringLiteral("Play start and stop sounds"), soundEffectsToggle_));
    connect(soundEffectsToggle_, &QCheckBox::clicked, this,
            [this](bool on) { soundEffects_.setEnabled(on); });

    return section(
        QStringLiteral("Audio"), group,
        QStringLiteral("With the mic kept on, recording starts the moment you press the shortcut and "
                       "keeps the half second before it, so your first word isn't cut. Nothing is "
                       "saved until you press. The desktop shows the mic as in use, and Bluetooth "
                       "headsets used as the mic stay in call-quality sound."));
}

void SettingsView::refreshMicrophones() {
    AppState& state = appState();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& choice : state.microphoneChoices())
        entries.emplace_back(choice.title, choice.tag);

    std::vector<std::string> tags;
    // The box is rebuilt only when the count, any title or any tag differs, so an open popup or
    // the current item is not reset on each refresh.
    bool same = size_t(microphone_->count()) == entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        tags.push_back(entries[i].second);
        same = same && microphone_->itemText(int(i)) == qs(entries[i].first);
    }
    same = same && tags == microphoneTags_;
    if (!same) {
        QSignalBlocker blocker(microphone_);
        microphone_->clear();
        for (const auto& [text, tag] : entries)
            microphone_->addItem(qs(text));
        microphoneTags_ = tags;
    }
    const auto selected = std::find(tags.begin(), tags.end(), state.selectedMicUID());
    QSignalBlocker blocker(microphone_);
    // A selected microphone that is not among the choices leaves the box with no current item
    // (-1). The blocker keeps this programmatic selection from reaching the box's change signals.
    microphone_->setCurrentIndex(selected == tags.end() ? -1 : int(selected - tags.begin()));
}

// Transcription

QString SettingsView::modelStatus(bool failed, bool downloading, double progress, bool loaded,
                                  bool refreshFailed, bool awaitingServer) {
    // The first matching case wins: a load failure, then waiting for the server, then the download
    // percentage, then ready with or without a failed new download, and otherwise "Loading…".
    if (failed) return QStringLiteral("Couldn't load");
    // Nothing has arrived: a percentage would claim a download under way (the popover says the same).
    if (downloading && awaitingServer) return QStringLiteral("Waiting for the model server");
    if (downloading) {
        return QStringLiteral("Downloading %1%").arg(ProgressText::percent(progress));
    }
    // A failed "Download Model Again" leaves the previous model at work; it says so.
    if (loaded && refreshFailed) return QStringLiteral("Ready, on device (the new download failed)");
    if (loaded) return QStringLiteral("Ready, on device");
    return QStringLiteral("Loading…");
}

QString SettingsView::modelReason(const TranscriptionService& service) {
    // The load error takes precedence over a failed new download. An empty result hides the reason
    // label.
    if (service.initializationError()) return qs(*service.initializationError());
    if (service.refreshFailure()) return qs(*service.refreshFailure());
    return {};
}

QString SettingsView::modelStatus(const TranscriptionService& service) {
    return modelStatus(service.initializationError().has_value(), service.isDownloading(),
                       service.downloadProgress(), service.isModelLoaded(), service.refreshFailed(),
                       service.isAwaitingServer());
}

QWidget* SettingsView::modelSection() {
    auto* group = new FormGroup;

    auto* model = new QWidget;
    auto* modelLayout = new QVBoxLayout(model);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(2);
    auto* name = new QLabel(QStringLiteral("NVIDIA Parakeet Unified (English)"));
    name->setAlignment(Qt::AlignRight);
    modelStatus_ = secondaryLabel(QString(), footerPixelSize);
    modelStatus_->setAlignment(Qt::AlignRight);
    // Why the model did not load, or why a new download failed, as the popover says it.
    modelReason_ = new QLabel;
    modelReason_->setObjectName(QStringLiteral("modelReason"));
    setPixelSize(*modelReason_, footerPixelSize);
    setTextColor(*modelReason_, Brand::pumpkin());
    modelReason_->setAlignment(Qt::AlignRight);
    modelReason_->setWordWrap(true);
    modelReason_->setVisible(false);
    modelLayout->addWidget(name, 0, Qt::AlignRight);
    modelLayout->addWidget(modelStatus_, 0, Qt::AlignRight);
    modelLayout->addWidget(modelReason_);
    group->rows()->addWidget(labelledRow(QStringLiteral("Speech model"), model));

    // The failed recordings of the service's store.
    auto* failed = new QWidget;
    auto* failedLayout = new QHBoxLayout(failed);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedCount_ = secondaryLabel(QString());
    auto* openFolder = new QPushButton(QStringLiteral("Open Folder"));
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (TranscriptionService* service = appState().transcriptionService())
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(service->store().folderURL())));
    });
    failedLayout->addWidget(failedCount_);
    failedLayout->addWidget(openFolder);
    failedRow_ = labelledRow(QStringLiteral("Failed recordings"), failed);
    group->rows()->addWidget(failedRow_);

    QHBoxLayout* layout = nullptr;
    QWidget* downloadRow = formRow(layout);
    downloadAgain_ = new QPushButton(QStringLiteral("Download Model Again"));
    connect(downloadAgain_, &QPushButton::clicked, this, [this] { appState().loadSpeechModel(true); });
    layout->addWidget(downloadAgain_);
    layout->addStretch(1);
    group->rows()->addWidget(downloadRow);

    return section(
        QStringLiteral("Transcription"), group,
        QStringLiteral("Runs entirely on this computer. Recordings that fail to transcribe are kept in "
                       "the folder above and listed under Failed in the tray popover, where you can "
                       "retry them."));
}

void SettingsView::refreshModel() {
    TranscriptionService* service = appState().transcriptionService();
    // Without a service, downloading and loaded are both false, so the status falls through to
    // "Loading…" whatever the other flags are.
    modelStatus_->setText(service ? modelStatus(*service) : modelStatus(false, false, 0, false));
    const QString reason = service ? modelReason(*service) : QString();
    modelReason_->setText(reason);
    modelReason_->setVisible(!reason.isEmpty());
    // The failed-recordings row needs the service's store, so it is hidden while there is no
    // service.
    failedRow_->setVisible(service != nullptr);
    if (service) failedCount_->setText(QString::number(service->store().failed().size()));
    // Disabled without a service and while a load is under way, so a second load cannot be started
    // over it.
    downloadAgain_->setEnabled(service && !service->isLoading());
}

// Dictionary

bool SettingsView::canAddReplacement() const {
    // Both fields need something besides whitespace. For example, "  " on either side keeps Add
    // disabled and makes Return do nothing.
    return !trimmed(newExactFrom_->text()).empty() && !trimmed(newExactTo_->text()).empty();
}

void SettingsView::addReplacement() {
    if (!canAddReplacement()) return;
    vocabulary_.addExactReplacement(newExactFrom_->text().toStdString(), newExactTo_->text().toStdString());
    // Clearing both fields fires textChanged, which disables Add again through updateAdd.
    newExactFrom_->clear();
    newExactTo_->clear();
}

QWidget* SettingsView::dictionarySection() {
    auto* group = new FormGroup;
    QHBoxLayout* layout = nullptr;
    QWidget* addRow = formRow(layout, 8);
    newExactFrom_ = new QLineEdit;
    newExactFrom_->setPlaceholderText(QStringLiteral("Heard as"));
    newExactTo_ = new QLineEdit;
    newExactTo_->setPlaceholderText(QStringLiteral("Replace with"));
    addReplacementButton_ = new QPushButton(QStringLiteral("Add"));
    layout->addWidget(newExactFrom_, 1);
    layout->addWidget(arrowSymbol());
    layout->addWidget(newExactTo_, 1);
    layout->addWidget(addReplacementButton_);
    // Return adds only from the "Replace with" field, the second one filled in.
    connect(newExactTo_, &QLineEdit::returnPressed, this, &SettingsView::addReplacement);
    connect(addReplacementButton_, &QPushButton::clicked, this, &SettingsView::addReplacement);
    const auto updateAdd = [this] { addReplacementButton_->setEnabled(canAddReplacement()); };
    connect(newExactFrom_, &QLineEdit::textChanged, this, updateAdd);
    connect(newExactTo_, &QLineEdit::textChanged, this, updateAdd);
    // Both fields start empty, and textChanged has not fired yet, so the initial state is set by
    // hand.
    addReplacementButton_->setEnabled(false);
    group->rows()->addWidget(addRow);

    replacementRows_ = new QVBoxLayout;
    replacementRows_->setSpacing(0);
    group->rows()->addLayout(replacementRows_);

    return section(
        QStringLiteral("Dictionary"), group,
        QStringLiteral("Words Vesk keeps getting wrong. Replacements are applied right before pasting."));
}

void SettingsView::refreshDictionary() {
    const auto entries = vocabulary_.customEntries();
    std::vector<std::string> shown;
    for (const auto& entry : entries)
        shown.push_back(entry.id + '\n' + entry.from + '\n' + entry.to);
    // The key is each entry's id, from and to. An unchanged dictionary keeps its rows, and with
    // them focus and hover.
    if (shown == shownReplacements_) return;
    shownReplacements_ = shown;
    clear(*replacementRows_);
    for (const auto& entry : entries) {
        QHBoxLayout* layout = nullptr;
        QWidget* row = formRow(layout);
        row->setObjectName(qs("replacement:" + entry.id));
        layout->addWidget(secondaryLabel(qs(entry.from)));
        layout->addWidget(arrowSymbol());
        layout->addWidget(new QLabel(qs(entry.to)));
        layout->addStretch(1);
        auto* remove = new RemoveButton;
        connect(remove, &QToolButton::clicked, this,
                [this, from = entry.from] { vocabulary_.removeExactReplacement(from, true); });
        layout->addWidget(remove);
        replacementRows_->addWidget(row);
    }
}

// Version

QString SettingsView::appVersionLabel(const QVariant& shortVersion, const QVariant& build) {
    const auto text = [](const QVariant& value, const char* fallback) {
        // Only a string value is used; an absent or non-string value takes the fallback. For
        // example, "2.3" and "45" read "2.3 (45)", and nothing set reads "1.0 (1)".
        return value.typeId() == QMetaType::QString ? value.toString() : QString::fromUtf8(fallback);
    };
    return text(shortVersion, "1.0") + QStringLiteral(" (") + text(build, "1") + QStringLiteral(")");
}

QString SettingsView::appVersionLabel() {
    // Reads dynamic properties of the application object. A property that was never set gives an
    // invalid value, which takes the fallback.
    return appVersionLabel(qApp->property("CFBundleShortVersionString"), qApp->property("CFBundleVersion"));
}

QWidget* SettingsView::versionSection() {
    auto* group = new FormGroup;
    group->rows()->addWidget(labelledRow(QStringLiteral("Version"), new QLabel(appVersionLabel())));
    QHBoxLayout* layout = nullptr;
    QWidget* row = formRow(layout);
    checkForUpdates_ = new QPushButton(QStringLiteral("Check for Updates…"));
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
    layout->addWidget(checkForUpdates_);
    // Why the check is unavailable, while it is.
    updatesUnavailable_ = secondaryLabel(QString::fromUtf8(updatesUnavailableText), footerPixelSize);
    updatesUnavailable_->setObjectName(QStringLiteral("updatesUnavailable"));
    layout->addWidget(updatesUnavailable_);
    layout->addStretch(1);
    group->rows()->addWidget(row);
    return section(QString(), group, QString());
}

// Refreshing and the Escape key

void SettingsView::refresh() {
    // Runs every part on each change; the list parts decide for themselves whether to rebuild.
    refreshShortcuts();
    refreshMicrophones();
    keepMicOpen_->setChecked(appState().keepMicOpen());
    soundEffectsToggle_->setChecked(soundEffects_.isEnabled());
    refreshModel();
    refreshDictionary();
    checkForUpdates_->setEnabled(updates_->canCheckForUpdates());
    updatesUnavailable_->setVisible(!updates_->canCheckForUpdates());

    // Only a change of the flag while shown installs or removes the monitor.
    const bool capturing = appState().isCapturingHotkey();
    // While hidden, no monitor is installed, but the flag is still recorded. showEvent records it
    // again on show, so only changes made while shown install or remove the monitor.
    if (isVisible() && capturing != wasCapturing_) {
        if (capturing)
            installEscapeMonitor();
        else
            removeEscapeMonitor();
    }
    wasCapturing_ = capturing;
}

void SettingsView::installEscapeMonitor() {
    // Removing first keeps at most one monitor, and so one application filter, alive at a time.
    removeEscapeMonitor();
    escapeMonitor_ = std::make_unique<EscapeKeyMonitor>([this] { appState().cancelHotkeyCapture(); });
}

void SettingsView::removeEscapeMonitor() {
    escapeMonitor_.reset();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    wasCapturing_ = appState().isCapturingHotkey();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still open; only closing ends the capture.
    if (event->spontaneous()) return;
    appState().cancelHotkeyCapture();
    removeEscapeMonitor();
}

}  // namespace vesk
