#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/Models/TranscriptHistoryItem.hpp"

class QMenu;

namespace vesk {

/// One dictation of the history list: its text (at most two lines), the
/// application it went to and its clock time. A click copies the text and
/// shows "Copied" for a moment; while the pointer rests on the row, "Copy"
/// stands in for the time. The context menu copies or deletes the entry.
class HistoryRow : public QAbstractButton {
    Q_OBJECT

public:
    /// How long "Copied" shows after a click (1.2 s; tests shorten it).
    static inline int copiedMilliseconds = 1200;

    HistoryRow(TranscriptHistoryItem item, int inset, std::function<void()> onCopy,
               std::function<void()> onDelete, QWidget* parent = nullptr);

    const TranscriptHistoryItem& item() const { return item_; }
    /// Shows another version of the same entry (same id).
    void setItem(TranscriptHistoryItem item);
    void setActions(std::function<void()> onCopy, std::function<void()> onDelete);

    bool isHovering() const { return hovering_; }
    bool isShowingCopied() const { return copied_; }
    /// The trailing label as drawn: the time, "Copy" or "Copied".
    QString trailingText() const;

    /// The row's context menu ("Copy", "Delete"), owned by the caller.
    QMenu* makeContextMenu(QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void clicked();
    int textHeight(int width) const;
    int metaHeight() const;

    TranscriptHistoryItem item_;
    int inset_;
    std::function<void()> onCopy_;
    std::function<void()> onDelete_;
    bool hovering_ = false;
    bool copied_ = false;
};

}  // namespace vesk
