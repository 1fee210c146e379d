/*
 * Fills a group box with radio buttons. Each one is registered in a QButtonGroup with its index as
 * id and kept in items_, so ItemIndex, SetItemIndex, Item and Clicked all share one numbering.
 */
#include "mainwindow/radiogroup.h"

#include <QGridLayout>

namespace torvaej {

TRadioGroup::TRadioGroup(const QString& name, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(parent) {
    setObjectName(name);
    auto* grid = new QGridLayout(this);
    // rows is items divided by columns, rounded up. For example, 5 items in 2 columns give 3 rows,
    // so items 0 to 2 fill column 0 and items 3 and 4 fill column 1.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / std::max(columns, 1);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(name + "_" + QString::number(i));
        buttons_.addButton(button, i);
        items_.push_back(button);
        // Down the first column, then the next, as such groups read.
        grid->addWidget(button, i % rows, i / rows);
    }
    connect(&buttons_, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

void TRadioGroup::SetItemIndex(int index) {
    // An index with no button, such as -1, changes nothing and does not clear the current choice.
    if (QAbstractButton* button = buttons_.button(index)) button->setChecked(true);
}

void TRadioGroup::SetItemText(int index, const QString& text) {
    if (QRadioButton* button = Item(index)) {
        button->setText(text);
        button->setAccessibleName(text);
    }
}

QRadioButton* TRadioGroup::Item(int index) const {
    // An index out of range gives nullptr, which SetItemText checks before use.
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

} // namespace torvaej
