/*
 * Binds a small text field to the popover view state's search text in both directions: what the
 * user types is written into the state, and each change of the view state is copied back into the
 * field when the two texts differ. The constructor lays out the magnifying-glass icon and the
 * field, connects both directions, then calls follow once so the field opens showing the current
 * search text.
 */
#include "app/Views/Popover/Lists/HistorySearchField.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Popover/Lists/ListStyle.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

HistorySearchField::HistorySearchField(AppStateObserver&, PopoverViewStateObject& viewState, QWidget* parent)
    : QWidget(parent), viewState_(viewState), field_(new QLineEdit(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    layout->addWidget(ListStyle::iconLabel(Icon::search, 13, Brand::ink3(), this), 0, Qt::AlignVCenter);

    field_->setFrame(false);
    field_->setFont(Brand::font(Brand::textFace, 13));
    field_->setPlaceholderText(QStringLiteral("Search"));
    field_->setFixedWidth(fieldWidth);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field_->palette();
    // A transparent base lets the strip behind the field show through, so the field draws no box
    // of its own.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Brand::ink());
    palette.setColor(QPalette::PlaceholderText, Brand::ink3());
    field_->setPalette(palette);
    layout->addWidget(field_, 0, Qt::AlignVCenter);

    // textEdited fires only for edits by the user, not for setText, so follow writing the text
    // back never feeds another state update.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewState_.update([&](PopoverViewState& state) { state.searchText = text; });
    });
    connect(&viewState_, &PopoverViewStateObject::changed, this, &HistorySearchField::follow);
    follow();
}

void HistorySearchField::follow() {
    // The comparison skips setText while the texts match, since QLineEdit::setText moves the
    // cursor to the end and would disturb the user mid-typing.
    if (field_->text() != viewState_.state().searchText) field_->setText(viewState_.state().searchText);
}

}  // namespace vesk
