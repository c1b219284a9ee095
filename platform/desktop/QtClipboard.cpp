#include "platform/desktop/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace platform::desktop {

namespace {

/// The X selection protocol's own targets, which the clipboard's owner answers itself (the list of
/// targets, several at once, the time of ownership, the clipboard manager's save). Another client's
/// clipboard read through Qt lists them as formats; offered again as data they would appear twice.
bool isSelectionProtocolTarget(const std::string& type) {
    for (const char* own : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                            "INSERT_PROPERTY"})
        if (type == own) return true;
    return false;
}

}  // namespace

QtClipboard::QtClipboard() : receiver_(std::make_unique<QObject>()) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, receiver_.get(), [this] {
        // Our own writes are counted once, by the write itself.
        if (!writing_) ++changeCount_;
    });
}

QtClipboard::~QtClipboard() = default;

template <class Write>
void QtClipboard::ownWrite(Write write) {
    writing_ = true;
    write();
    writing_ = false;
    ++changeCount_;
}

std::vector<ClipboardItem> QtClipboard::items() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return {};
    ClipboardItem item;
    for (const QString& format : data->formats()) {
        const std::string type = format.toStdString();
        if (isSelectionProtocolTarget(type)) continue;
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        item.dataByType[type] = std::string(bytes.constData(), size_t(bytes.size()));
    }
    if (item.dataByType.empty()) return {};
    return {item};
}

bool QtClipboard::write(const std::vector<ClipboardItem>& items) {
    ownWrite([&] {
        if (items.empty()) {
            QGuiApplication::clipboard()->clear();
            return;
        }
        // A Linux clipboard holds one item: the formats of all items are
        // offered together, the first item's winning.
        auto* data = new QMimeData;
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            for (const auto& [type, bytes] : it->dataByType) {
                if (isSelectionProtocolTarget(type)) continue;
                data->setData(QString::fromStdString(type),
                              QByteArray(bytes.data(), qsizetype(bytes.size())));
                if (type == plainTextType)
                    data->setText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
            }
        }
        QGuiApplication::clipboard()->setMimeData(data);
    });
    return true;
}

void QtClipboard::setString(const std::string& text) {
    ownWrite([&] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
}

}  // namespace platform::desktop
