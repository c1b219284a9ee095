/*
 * Builds the fixed-size dark window that the popover and the settings window share: a vertical
 * layout with no margins holds at most one content view, which setContent swaps.
 */
#include "app/App/ContentWindow.hpp"

#include <QVBoxLayout>

#include "app/App/StatusIcon.hpp"

namespace vesk {

ContentWindow::ContentWindow(Qt::WindowFlags flags, const QString& title, QSize size, QWidget* parent)
    : QWidget(parent, flags) {
    setWindowTitle(title);
    setPalette(darkPalette());
    setAutoFillBackground(true);
    setFixedSize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ContentWindow::setContent(QWidget* content) {
    if (content_ == content) return;
    // The old view leaves the layout now but is deleted later, so a call still running inside it
    // can return first.
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        content_->setParent(this);
        layout()->addWidget(content_);
        layout()->activate();
    }
}

}  // namespace vesk
