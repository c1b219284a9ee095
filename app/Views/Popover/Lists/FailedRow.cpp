/*
 * Shows one failed recording as three parts: a heading line (length, target application, date), a
 * wrapped reason, and a line of actions. The constructor builds the widgets once and fixes the
 * three callbacks. Both it and update() end in display(), which fills every label from recording_
 * and the two flags. This lets the list reuse a row across refreshes by calling update() with the
 * recording's latest state.
 */
#include "app/Views/Popover/Lists/FailedRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"

namespace vesk {

FailedRow::FailedRow(FailedRecording recording, int inset, bool retrying, bool canRetry,
                     std::function<void()> onRetry, std::function<void()> onReveal,
                     std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), recording_(std::move(recording)), retrying_(retrying), canRetry_(canRetry) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, 14, inset, 14);
    layout->setSpacing(6);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(0);
    title_ = ListStyle::label({}, Brand::textFace, 14, Brand::ink(), false, this);
    app_ = ListStyle::label({}, Brand::textFace, 14, Brand::ink3(), false, this);
    app_->setMinimumWidth(1);  // gives way to the date when the name is long
    date_ = ListStyle::label({}, Brand::textFace, 12, Brand::ink3(), false, this);
    heading->addWidget(title_, 0, Qt::AlignBaseline);
    heading->addSpacing(8);
    heading->addWidget(app_, 0, Qt::AlignBaseline);
    // The stretch pushes the date to the right edge, and the extra 12 pixels keep a gap even when
    // the application name fills the space up to it.
    heading->addStretch(1);
    heading->addSpacing(12);
    heading->addWidget(date_, 0, Qt::AlignBaseline);
    layout->addLayout(heading);

    reason_ = ListStyle::label({}, Brand::textFace, 12.5, Brand::ink2(), true, this);
    layout->addWidget(reason_);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 2, 0, 0);
    actions->setSpacing(18);
    // The "Retrying…" icon and text sit in the same spot as Retry; display() shows exactly one of
    // the two.
    retryingLabel_ = new QWidget(this);
    auto* retryingLayout = new QHBoxLayout(retryingLabel_);
    retryingLayout->setContentsMargins(0, 0, 0, 0);
    retryingLayout->setSpacing(5);
    retryingLayout->addWidget(ListStyle::iconLabel(Icon::retry, 13, Brand::ink2(), retryingLabel_));
    retryingLayout->addWidget(ListStyle::label(QStringLiteral("Retrying\u2026"), Brand::textFace, 13,
                                               Brand::ink2(), false, retryingLabel_));
    retry_ =
        new TextAction(QStringLiteral("Retry"), Icon::retry, Brand::pumpkin(), 13, std::move(onRetry), this);
    reveal_ = new TextAction(QStringLiteral("Show in folder"), Icon::folder, Brand::ink3(), 13,
                             std::move(onReveal), this);
    delete_ =
        new TextAction(QStringLiteral("Delete"), Icon::trash, Brand::ink3(), 13, std::move(onDelete), this);
    actions->addWidget(retryingLabel_);
    actions->addWidget(retry_);
    actions->addWidget(reveal_);
    actions->addWidget(delete_);
    actions->addStretch(1);
    layout->addLayout(actions);
    // Fills the labels before the row is first shown, since they were created empty.
    display();
}

// The callbacks are not replaced here; they were built to look the recording up by id, so a reused
// row still acts on the right one.
void FailedRow::update(FailedRecording recording, bool retrying, bool canRetry) {
    recording_ = std::move(recording);
    retrying_ = retrying;
    canRetry_ = canRetry;
    display();
}

QString FailedRow::titleText() const {
    return DurationText::string(recording_.duration) + QStringLiteral(" recording");
}

QString FailedRow::appText() const {
    // An application name of "Unknown" gives no text at all, and display() then hides the label.
    if (recording_.appName == "Unknown") return {};
    return QStringLiteral("into ") + QString::fromStdString(recording_.appName);
}

QString FailedRow::dateText() const {
    // Day label and clock time, separated by one space.
    return DayLabel::string(recording_.date) + QLatin1Char(' ') + DayLabel::timeString(recording_.date);
}

QString FailedRow::reasonText() const {
    return QString::fromStdString(recording_.reason);
}

void FailedRow::display() {
    title_->setText(titleText());
    app_->setText(appText());
    // Hidden when empty, so a recording without a known application shows only its length before
    // the date.
    app_->setVisible(!app_->text().isEmpty());
    date_->setText(dateText());
    reason_->setText(reasonText());
    retryingLabel_->setVisible(retrying_);
    // Retry is hidden while its retry runs; when it shows, it is enabled only if a retry is
    // possible now.
    retry_->setVisible(!retrying_);
    retry_->setEnabled(canRetry_);
}

}  // namespace vesk
