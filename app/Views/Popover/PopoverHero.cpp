/*
 * Shows the popover's hero. heroContent turns the app's inputs into a state, a title, a detail, an
 * optional action and an optional progress, checking in this order: permissions, a model load
 * error, a model not yet loaded, recording, transcribing, then ready. show applies that content.
 * The permissions state switches a stacked layout to a page with one row per permission; every
 * other state shows the panel of title, detail and action rows. While listening, a single-shot
 * timer redraws the clock on each whole second of the recording, and it stops when the hero hides
 * or leaves that state.
 */
#include "app/Views/Popover/PopoverHero.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

namespace {

/// The hero's title: one line in the text face at 26, shrinking down to 0.7
/// of that before it is cut short with an ellipsis.
class HeroTitle : public QLabel {
public:
    // The Ignored horizontal policy lets the layout give the title less width than its text needs;
    // paintEvent then shrinks and elides the text to fit.
    explicit HeroTitle(QWidget* parent = nullptr) : QLabel(parent) {
        setFont(Brand::font(Brand::textFace, 26));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // The hint asks for the full text width at 26, so layouts give the title room when they can;
    // the height stays 34, the title row's fixed height.
    QSize sizeHint() const override {
        return QSize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))), 34);
    }
    QSize minimumSizeHint() const override { return QSize(0, 34); }

protected:
    // The font is scaled by width/full, but never below 0.7, and only when the text overflows. For
    // example, a 600-wide text in 400 would get 0.667, which is raised to 0.7 (18.2 instead of
    // 26), and whatever still overflows is elided. The baseline centres the span between ascent
    // and descent vertically in the widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = this->font();
        const qreal full = QFontMetricsF(font).horizontalAdvance(text());
        if (full > width() && full > 0) font.setPointSizeF(font.pointSizeF() * std::max(0.7, width() / full));
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, width());
        painter.setFont(font);
        painter.setPen(Brand::ink());
        painter.drawText(QPointF(0, height() / 2.0 + (metrics.ascent() - metrics.descent()) / 2.0), shown);
    }
};

/// Wrapped text of at most `maxLines` lines with `lineSpacing` between them;
/// a longer text ends its last line with an ellipsis.
class WrappedText : public QLabel {
public:
    // size is the font size given to Brand::font, lineSpacing is the gap added between line
    // heights, and maxLines is the cap that both heightForWidth and paintEvent keep.
    WrappedText(qreal size, qreal lineSpacing, int maxLines, QWidget* parent = nullptr)
        : QLabel(parent), lineSpacing_(lineSpacing), maxLines_(maxLines) {
        setFont(Brand::font(Brand::textFace, size));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

    bool hasHeightForWidth() const override { return true; }
    // The line count is clamped to 1..maxLines, so even an empty text reserves one line. For
    // example, two lines with a spacing of 3 need 2 × the font height + 3, rounded up.
    int heightForWidth(int width) const override {
        const QFontMetricsF metrics(font());
        const int lines = std::max(1, std::min(maxLines_, static_cast<int>(layOut(width).size())));
        return static_cast<int>(std::ceil(lines * metrics.height() + (lines - 1) * lineSpacing_));
    }
    // The width is the unwrapped text width. The height is computed for the current width, but at
    // least 100, so a widget not yet laid out still gets a finite guess.
    QSize sizeHint() const override {
        return QSize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))),
                     heightForWidth(std::max(width(), 100)));
    }
    QSize minimumSizeHint() const override { return QSize(0, QFontMetricsF(font()).height()); }

protected:
    // Lines are drawn from the top, each one the font height plus lineSpacing below the last. On
    // the last allowed line, when more lines follow, the remaining slices are joined back without
    // a separator (they are consecutive pieces of the text) and elided to the width, so the
    // ellipsis stands for all of the text that is cut.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font());
        painter.setPen(color_);
        const QFontMetricsF metrics(font());
        const QStringList lines = layOut(width());
        qreal y = metrics.ascent();
        for (int i = 0; i < lines.size() && i < maxLines_; ++i) {
            QString line = lines[i];
            if (i == maxLines_ - 1 && lines.size() > maxLines_) {
                QStringList rest = lines.mid(i);
                line = metrics.elidedText(rest.join(QString()), Qt::ElideRight, width());
            }
            painter.drawText(QPointF(0, y), line);
            y += metrics.height() + lineSpacing_;
        }
    }

private:
    // Breaks the text into consecutive slices that fit the width, preferring word boundaries and
    // breaking inside a word only when it cannot fit otherwise. The width is raised to at least 1,
    // so a zero or negative width still gives each line a positive width.
    QStringList layOut(int width) const {
        QStringList lines;
        QTextLayout layout(text(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            lines.append(text().mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        return lines;
    }

    qreal lineSpacing_;
    int maxLines_;
    // Stays ink2 until setColor changes it; show sets it from the content on every state except
    // permissions.
    QColor color_ = Brand::ink2();
};

}  // namespace

// Builds the permissions page first, then the panel, both in one stacked layout; show picks which
// one is current. The Allow lambdas read actions_ when clicked, so an unset callback makes the
// button do nothing. The clock timer is single-shot because tickClock restarts it each time,
// aiming at the next whole second.
PopoverHero::PopoverHero(PopoverViewStateObject& viewState, Actions actions, QWidget* parent)
    : QWidget(parent), viewState_(viewState), actions_(std::move(actions)) {
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    // The permissions panel.
    permissionsPage_ = new QWidget(this);
    auto* permissions = new QVBoxLayout(permissionsPage_);
    permissions->setContentsMargins(0, 0, 0, 0);
    permissions->setSpacing(18);
    auto* permissionsTitle = new HeroTitle(permissionsPage_);
    permissionsTitle->setText(QStringLiteral("Vesk needs two permissions"));
    permissions->addWidget(permissionsTitle);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(14);
    rows->addWidget(makePermissionRow(QStringLiteral("Microphone"), Icon::mic, micDetail_, micGranted_,
                                      micAllow_, [this] {
                                          if (actions_.allowMicrophone) actions_.allowMicrophone();
                                      }));
    rows->addWidget(makePermissionRow(QStringLiteral("Accessibility"), Icon::keyboard, accessibilityDetail_,
                                      accessibilityGranted_, accessibilityAllow_, [this] {
                                          if (actions_.allowAccessibility) actions_.allowAccessibility();
                                      }));
    setMicrophoneDetail(microphoneDetail);
    setAccessibilityDetail(accessibilityDetail);
    permissions->addLayout(rows);
    permissions->addStretch();
    pages_->addWidget(permissionsPage_);

    panelPage_ = makePanel();
    pages_->addWidget(panelPage_);

    clockTimer_.setSingleShot(true);
    connect(&clockTimer_, &QTimer::timeout, this, &PopoverHero::tickClock);
}

// Builds one row: an icon, a title above a wrapping detail, then both an "Allowed" mark and an
// Allow button. show makes exactly one of the last two visible. The reference parameters hand the
// detail label, the mark and the button back to the caller's members, so later calls can reach
// them.
QWidget* PopoverHero::makePermissionRow(const QString& title, Icon icon, QLabel*& detail, QWidget*& granted,
                                        TextAction*& allow, std::function<void()> action) {
    auto* row = new QWidget(permissionsPage_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* image = ListStyle::iconLabel(icon, 14, Brand::ink2(), row);
    image->setFixedWidth(16);
    layout->addWidget(image, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    texts->addWidget(ListStyle::label(title, Brand::textFace, 14, Brand::ink(), row));
    detail = ListStyle::label(QString(), Brand::textFace, 12.5, Brand::ink2(), row);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);

    granted = new QWidget(row);
    auto* grantedLayout = new QHBoxLayout(granted);
    grantedLayout->setContentsMargins(0, 0, 0, 0);
    grantedLayout->setSpacing(4);
    grantedLayout->addWidget(ListStyle::iconLabel(Icon::check, 12, Brand::ink3(), granted));
    grantedLayout->addWidget(
        ListStyle::label(QStringLiteral("Allowed"), Brand::textFace, 13, Brand::ink3(), granted));
    layout->addWidget(granted, 0, Qt::AlignTop);
    allow =
        new TextAction(QStringLiteral("Allow"), std::nullopt, Brand::pumpkin(), 13, std::move(action), row);
    layout->addWidget(allow, 0, Qt::AlignTop);
    return row;
}

// Builds the status panel as three rows of fixed height, so the hero keeps the same size as the
// state changes.
QWidget* PopoverHero::makePanel() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The title row: the title, and while listening the live dot and the clock.
    auto* titleRow = new QWidget(page);
    // Fixed at 34, the height HeroTitle reports, so the title row does not change height.
    titleRow->setFixedHeight(34);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(12);
    title_ = new HeroTitle(titleRow);
    titleLayout->addWidget(title_, 1);
    dot_ = new LiveDot(titleRow);
    // The dot keeps its space when hidden, so the clock does not move when the dot appears.
    QSizePolicy keepPlace = dot_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    dot_->setSizePolicy(keepPlace);
    titleLayout->addWidget(dot_, 0, Qt::AlignVCenter);
    clock_ = ListStyle::label(QString(), Brand::monoFace, 15, Brand::ink2(), titleRow);
    clock_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleLayout->addWidget(clock_, 0, Qt::AlignVCenter);
    column->addWidget(titleRow);

    // The detail row.
    auto* detailRow = new QWidget(page);
    // A fixed height, so a one-line detail and a two-line detail take the same space.
    detailRow->setFixedHeight(38);
    auto* detailLayout = new QHBoxLayout(detailRow);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(6);
    detailIcon_ = new QLabel(detailRow);
    detailIcon_->setFixedSize(12, 16);
    detailIcon_->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    detailLayout->addWidget(detailIcon_, 0, Qt::AlignTop);
    // 13 point text, 3 between lines, at most 2 lines; a longer message, such as a model error,
    // ends in an ellipsis.
    detail_ = new WrappedText(13, 3, 2, detailRow);
    detailLayout->addWidget(detail_, 1, Qt::AlignTop);
    column->addWidget(detailRow);

    // The action row: an invisible placeholder keeps its height whether or not
    // there is an action.
    auto* actionRow = new QWidget(page);
    auto* actionLayout = new QStackedLayout(actionRow);
    // StackAll keeps every widget of the stack visible and overlapping, so the placeholder only
    // reserves space and the real action draws on top of it.
    actionLayout->setStackingMode(QStackedLayout::StackAll);
    placeholder_ =
        new TextAction(QStringLiteral("Placeholder"), Icon::check, Brand::pumpkin(), 13, {}, actionRow);
    QSizePolicy reserve = placeholder_->sizePolicy();
    reserve.setRetainSizeWhenHidden(true);
    placeholder_->setSizePolicy(reserve);
    // The placeholder has both a title and an icon, so the row gets the height of a full action
    // whether or not action_ has an icon. The placeholder is hidden but keeps its size, so it
    // reserves that height without being drawn.
    actionRow->setFixedHeight(placeholder_->sizeHint().height());
    action_ = new TextAction(QString(), std::nullopt, Brand::pumpkin(), 13, {}, actionRow);
    auto* actionHolder = new QWidget(actionRow);
    auto* holderLayout = new QHBoxLayout(actionHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(action_);
    // The stretch keeps the action at its natural width on the left instead of spanning the row.
    holderLayout->addStretch();
    actionLayout->addWidget(placeholder_);
    actionLayout->addWidget(actionHolder);
    placeholder_->hide();
    column->addWidget(actionRow);
    return page;
}

// Returns null when that permission is granted, because show then hides its button. isVisibleTo
// checks against the permissions page, so the answer does not depend on whether the hero itself is
// on screen.
TextAction* PopoverHero::allowButton(bool microphone) const {
    TextAction* allow = microphone ? micAllow_ : accessibilityAllow_;
    return allow->isVisibleTo(permissionsPage_) ? allow : nullptr;
}

void PopoverHero::setMicrophoneDetail(const QString& detail) {
    micDetail_->setText(detail);
}
void PopoverHero::setAccessibilityDetail(const QString& detail) {
    accessibilityDetail_->setText(detail);
}

QString PopoverHero::clockText() const {
    return clock_->text();
}
// Reports only whether the dot was hidden explicitly, not whether the hero is on screen.
bool PopoverHero::isDotShown() const {
    return !dot_->isHidden();
}

QString PopoverHero::clock(double seconds) {
    return ClockText::string(seconds);
}

// Only modifier-only shortcuts get the side put in lower case. Two names A and B give "A or B",
// three give "A, B or C", and an empty list gives "your shortcut".
QString PopoverHero::shortcutNames(const std::vector<Shortcut>& shortcuts) {
    QStringList names;
    for (const Shortcut& shortcut : shortcuts) {
        QString name = QString::fromStdString(shortcut.displayString());
        // A sentence names the side in lower case and the key as it is labelled: "right Alt".
        if (shortcut.isModifierOnly)
            name.replace(QStringLiteral("Right "), QStringLiteral("right "))
                .replace(QStringLiteral("Left "), QStringLiteral("left "));
        names.append(name);
    }
    if (names.isEmpty()) return QStringLiteral("your shortcut");
    if (names.size() == 1) return names.first();
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// An application with an empty name is treated as no application.
QString PopoverHero::listeningDetail(const std::optional<FrontmostApplication>& targetApp) {
    if (targetApp && !targetApp->name.empty())
        return QStringLiteral("Into ") + QString::fromStdString(targetApp->name) +
               QStringLiteral(". Let go of the shortcut to paste.");
    return QStringLiteral("Let go of the shortcut to paste.");
}

// Permissions come before everything else, so a model error stays hidden until both permissions
// are granted. in.error is shown only in the ready state. The download detail reads the percent,
// "% of", and then either the listed size or "about 600 MB" while downloadTotalBytes is 0.
HeroContent PopoverHero::heroContent(const HeroInputs& in) {
    using State = HeroContent::State;
    using Kind = HeroContent::Action::Kind;
    HeroContent content;
    content.detailColor = Brand::ink2();
    if (!in.hasMicPermission || !in.hasAccessibilityPermission) {
        content.state = State::permissions;
        content.title = QStringLiteral("Vesk needs two permissions");
    } else if (in.model.initializationError) {
        content.state = State::modelFailed;
        content.title = QStringLiteral("The speech model didn't load");
        content.detail = QString::fromStdString(*in.model.initializationError);
        content.detailColor = Brand::pumpkin();
        content.detailIcon = Icon::warning;
        content.action = {Kind::downloadAgain, QStringLiteral("Download it again"), Icon::download,
                          Brand::pumpkin()};
    } else if (!in.model.isModelLoaded) {
        content.state = State::model;
        if (in.model.isDownloading && in.model.isAwaitingServer) {
            // Nothing has arrived: a percentage would claim a download under way.
            content.title = QStringLiteral("Downloading the speech model");
            content.detail = QStringLiteral("Waiting for the model server to answer.");
        } else if (in.model.isDownloading) {
            content.title = QStringLiteral("Downloading the speech model");
            // The listed size of what is fetched, once the listing gave it; the usual size before.
            const QString size = in.model.downloadTotalBytes > 0
                                     ? ProgressText::megabytes(in.model.downloadTotalBytes)
                                     : QStringLiteral("about 600 MB");
            content.detail = QString::number(ProgressText::percent(in.model.downloadProgress)) +
                             QStringLiteral("% of ") + size +
                             QStringLiteral(". After that everything runs on this computer.");
            content.progress = in.model.downloadProgress;
        } else {
            content.title = QStringLiteral("Loading the speech model");
            content.detail = QStringLiteral("This takes a second.");
        }
    } else if (in.isRecording || in.isStartingRecording) {
        content.state = State::listening;
        content.title = QStringLiteral("Listening");
        content.detail = listeningDetail(in.targetApp);
        content.action = {Kind::stopAndPaste, QStringLiteral("Stop and paste"), Icon::stop, Brand::pumpkin()};
    } else if (in.isProcessing) {
        content.state = State::transcribing;
        content.title = QStringLiteral("Transcribing");
        content.detail = QStringLiteral("The text is pasted as soon as it's ready.");
    } else {
        content.state = State::ready;
        content.title = QStringLiteral("Hold ") + shortcutNames(in.shortcuts) + QStringLiteral(" to talk");
        if (in.error) {
            content.detail = QString::fromStdString(*in.error);
            content.detailColor = Brand::pumpkin();
            content.detailIcon = Icon::warning;
        } else {
            content.detail = QStringLiteral("Let go and the text is pasted where you're typing.");
        }
        content.action = {Kind::changeShortcut, QStringLiteral("Change shortcut"), Icon::keyboard,
                          Brand::ink2()};
    }
    return content;
}

// Keeps the inputs and the start time for elapsed and tickClock. In the permissions state only the
// permission rows are updated, and the panel's widgets keep their last content. That content has
// no progress, so the update clears any bar drawn before.
void PopoverHero::show(const HeroInputs& inputs, std::chrono::system_clock::time_point recordingStartedAt) {
    inputs_ = inputs;
    recordingStartedAt_ = recordingStartedAt;
    content_ = heroContent(inputs);
    using State = HeroContent::State;

    if (content_.state == State::permissions) {
        pages_->setCurrentWidget(permissionsPage_);
        micGranted_->setVisible(inputs.hasMicPermission);
        micAllow_->setVisible(!inputs.hasMicPermission);
        accessibilityGranted_->setVisible(inputs.hasAccessibilityPermission);
        accessibilityAllow_->setVisible(!inputs.hasAccessibilityPermission);
        clockTimer_.stop();
        update();
        return;
    }
    pages_->setCurrentWidget(panelPage_);
    title_->setText(content_.title);
    title_->update();
    const bool listening = content_.state == State::listening;
    // While a recording is only starting, the clock shows the value for 0 seconds, because elapsed
    // returns 0 until isRecording is true.
    dot_->setVisible(listening && inputs.isRecording);
    clock_->setVisible(listening);
    if (listening)
        tickClock();
    else
        clockTimer_.stop();

    // detail_ is always created as a WrappedText in makePanel, which this cast relies on.
    auto* detail = static_cast<WrappedText*>(detail_);
    detail->setText(content_.detail);
    detail->setColor(content_.detailColor);
    if (content_.detailIcon) {
        detailIcon_->setPixmap(tintedImage(*content_.detailIcon, 12, content_.detailColor));
        detailIcon_->show();
    } else {
        detailIcon_->clear();
        detailIcon_->hide();
    }

    if (content_.action) {
        const auto kind = content_.action->kind;
        action_->setTitle(content_.action->title);
        action_->setActionIcon(content_.action->icon);
        action_->setColor(content_.action->color);
        // kind is captured by value, so each call to show binds the button to that state's action;
        // the callbacks are read when the button is clicked.
        action_->setAction([this, kind] {
            using Kind = HeroContent::Action::Kind;
            switch (kind) {
                case Kind::downloadAgain:
                    if (actions_.downloadModelAgain) actions_.downloadModelAgain();
                    break;
                case Kind::stopAndPaste:
                    if (actions_.stopAndPaste) actions_.stopAndPaste();
                    break;
                case Kind::changeShortcut:
                    // Only switches the tab; the capture starts from the list.
                    viewState_.update(
                        [](PopoverViewState& state) { state.tab = PopoverViewState::Tab::shortcuts; });
                    break;
            }
        });
        action_->show();
    } else {
        // Clears the callback, so a hidden button holds no action from an earlier state.
        action_->setAction({});
        action_->hide();
    }
    // Repaints the hero, so the progress bar follows content_.progress or disappears.
    update();
}

// Calls actions_.now without checking it, so it must be set whenever isRecording can be true.
double PopoverHero::elapsed() const {
    if (!inputs_.isRecording) return 0;
    return std::chrono::duration<double>(actions_.now() - recordingStartedAt_).count();
}

// The delay is timed to land on the next whole second since the start. At 3.25 s the wait is 1 −
// 0.25 = 0.75, so 750 ms; at exactly 3.0 s it is a full 1000 ms. A start time later than now is
// clamped to 0 s, and the 1 ms minimum keeps the timer from being started at 0. Outside the
// listening state the timer is not restarted.
void PopoverHero::tickClock() {
    if (content_.state != HeroContent::State::listening) return;
    const double seconds = elapsed();
    clock_->setText(clock(seconds));
    // The next redraw on the next whole second counted from the start.
    const double untilNext = 1.0 - std::fmod(std::max(0.0, seconds), 1.0);
    clockTimer_.start(std::max(1, static_cast<int>(std::ceil(untilNext * 1000))));
}

// Restarts the clock as soon as the hero appears; tickClock returns at once unless the state is
// listening.
void PopoverHero::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tickClock();
}

void PopoverHero::hideEvent(QHideEvent* event) {
    // Off screen the clock needs no redraws; it reads the time again when shown.
    clockTimer_.stop();
    QWidget::hideEvent(event);
}

// Only a downloading state sets progress. The track is 2 pixels tall with its bottom 7 pixels
// above the widget's edge. The filled part is the track width times the progress clamped to 0..1;
// for example, a width of 400 at 0.5 fills 200.
void PopoverHero::paintEvent(QPaintEvent*) {
    if (!content_.progress) return;
    // The download's progress bar along the bottom, 7 above the edge.
    QPainter painter(this);
    const QRectF track(0, height() - 7 - 2, width(), 2);
    painter.fillRect(track, Brand::rule());
    painter.fillRect(
        QRectF(track.left(), track.top(), track.width() * std::clamp(*content_.progress, 0.0, 1.0), 2),
        Brand::pumpkin());
}

}  // namespace vesk
