#pragma once
// A titled group of choices laid out in columns, one of them chosen.

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <vector>

namespace torvaej {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& name, const QStringList& items, int columns,
                QWidget* parent = nullptr);

    int ItemIndex() const { return buttons_.checkedId(); }
    void SetItemIndex(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    void SetItemText(int index, const QString& text);
    QRadioButton* Item(int index) const;

signals:
    // A person chose item index.
    void Clicked(int index);

private:
    QButtonGroup buttons_;
    std::vector<QRadioButton*> items_;
};

} // namespace torvaej
