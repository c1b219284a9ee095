#pragma once

#include <QWidget>

namespace vesk {

/// A divider: 1 tall, as wide as its layout offers, in `Brand::rule()`.
class Hairline : public QWidget {
    Q_OBJECT

public:
    explicit Hairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vesk
