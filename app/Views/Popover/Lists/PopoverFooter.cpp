/*
 * Draws the footer's microphone button by hand and builds the footer that binds it to the app
 * state. The button's size hint and its paint lay out the same sequence (icon, two-space gap,
 * label, gap, caret), so the two must change together. The footer connects to the observer's
 * changed signal, and each refresh resets the button's text, rebuilds the microphone menu and sets
 * the word count; picking a menu entry writes its tag back into the state.
 */
#include "app/Views/Popover/Lists/PopoverFooter.hpp"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "app/Models/AppState.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/Lists/MicrophoneSettings.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

namespace {

constexpr qreal micIconSize = 13;
constexpr qreal caretSize = 10;
constexpr qreal labelSize = 12.5;

QFont labelFont() {
    return Brand::font(Brand::textFace, labelSize);
}

/// The width of two spaces in the label's face.
qreal gap() {
    // Measured in the label's own font, so the gap grows and shrinks with labelSize.
    return QFontMetricsF(labelFont()).horizontalAdvance(QStringLiteral("  "));
}

}  // namespace

MicrophoneMenuButton::MicrophoneMenuButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Microphone"));
    setAccessibleName(QStringLiteral("Microphone"));
}

QSize MicrophoneMenuButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const qreal width = micIconSize + gap() + metrics.horizontalAdvance(text()) + gap() + caretSize;
    // The height is the larger of the font's line height and the icon, so a 16-pixel line beside
    // the 13-point icon gives 16.
    return {int(std::ceil(width)), int(std::ceil(std::max(metrics.height(), micIconSize)))};
}

void MicrophoneMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(labelFont());
    const qreal middle = height() / 2.0;
    qreal x = 0;
    const QPixmap& mic = tintedImage(Icon::mic, micIconSize, Brand::ink3());
    painter.drawPixmap(QRectF(x, middle - micIconSize / 2, micIconSize, micIconSize), mic,
                       QRectF(mic.rect()));
    x += micIconSize + gap();
    painter.setFont(labelFont());
    painter.setPen(Brand::ink2());
    // Placing the baseline at middle minus half the line height plus the ascent centres the text's
    // line box on the icon's middle.
    painter.drawText(QPointF(x, middle - metrics.height() / 2 + metrics.ascent()), text());
    x += metrics.horizontalAdvance(text()) + gap();
    const QPixmap& caret = tintedImage(Icon::upDown, caretSize, Brand::ink3());
    painter.drawPixmap(QRectF(x, middle - caretSize / 2, caretSize, caretSize), caret, QRectF(caret.rect()));
}

PopoverFooter::PopoverFooter(AppStateObserver& observer, PopoverViewStateObject&, QWidget* parent)
    : QWidget(parent), observer_(observer) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Hairline(this));

    auto* strip = new QWidget(this);
    strip->setFixedHeight(40);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(PopoverViewState::gutter, 0, PopoverViewState::gutter, 0);
    row->setSpacing(8);
    button_ = new MicrophoneMenuButton(strip);
    menu_ = new QMenu(this);
    ListStyle::styleMenu(menu_);
    // An exclusive group keeps at most one entry checked; it is parented to the menu and so goes
    // away with it.
    choices_ = new QActionGroup(menu_);
    choices_->setExclusive(true);
    connect(button_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(button_->mapToGlobal(QPoint(0, button_->height()))); });
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    words_ = ListStyle::label({}, Brand::monoFace, 11, Brand::ink3(), false, strip);
    row->addWidget(words_, 0, Qt::AlignVCenter);
    layout->addWidget(strip);

    connect(&observer_, &AppStateObserver::changed, this, &PopoverFooter::refresh);
    refresh();
}

QString PopoverFooter::wordCountString(int64_t words) {
    return QLocale().toString(qlonglong(words)) + QStringLiteral(" words");
}

QString PopoverFooter::wordCountText() const {
    return words_->isHidden() ? QString() : words_->text();
}

bool PopoverFooter::openMicrophoneSettings() {
    return MicrophoneSettings::open();
}

void PopoverFooter::refresh() {
    AppState& state = observer_.state();
    button_->setText(QString::fromStdString(state.selectedMicDisplayName()));
    // The text sets the size hint's width, so updateGeometry is needed for the layout to make room
    // for a longer name.
    button_->updateGeometry();
    button_->update();

    // The menu is built again from the state; a choice writes its tag into
    // `selectedMicUID`, which applies it.
    menu_->clear();
    // The group is emptied too, so it holds no action from the previous pass.
    for (QAction* action : choices_->actions())
        choices_->removeAction(action);
    const std::string selected = state.selectedMicUID();
    auto addChoice = [&](const std::string& title, const std::string& tag) {
        QAction* action = menu_->addAction(QString::fromStdString(title));
        action->setCheckable(true);
        // Only the entry whose tag equals the selected UID starts checked.
        action->setChecked(tag == selected);
        action->setData(QString::fromStdString(tag));
        choices_->addAction(action);
        // The tag is captured by value, so the slot still holds it after the state's choice list
        // has changed.
        connect(action, &QAction::triggered, this, [this, tag] { observer_.state().setSelectedMicUID(tag); });
    };
    for (const auto& choice : state.microphoneChoices()) {
        // A divider goes in before the entry that starts the device entries.
        if (choice.startsDevices) menu_->addSeparator();
        addChoice(choice.title, choice.tag);
    }

    const int64_t words = state.totalWordsTranscribed();
    // Zero or a negative count hides the label; 1234 shows "1,234 words" in a locale that groups
    // with commas.
    words_->setText(words >= 1 ? wordCountString(words) : QString());
    words_->setVisible(words >= 1);
}

}  // namespace vesk
