#include "platform/desktop/QtClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace platform::desktop {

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
        const QByteArray bytes = data->data(format);
        if (bytes.isEmpty()) continue;
        item.dataByType[format.toStdString()] = std::string(bytes.constData(), size_t(bytes.size()));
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
