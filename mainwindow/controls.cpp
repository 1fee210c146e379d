/*
 * Builds controls with their objectName set, which is how ApplyCaptions later finds them; the Qt
 * parent owns each one. Buttons and labelled fields also get an accessible name from their first
 * text, which caption application later replaces with the SpokenName of the translated text.
 */
#include "mainwindow/controls.h"

#include <QDate>
#include <QRegularExpressionValidator>

namespace torvaej {

QLabel* LabelFor(const QString& name, const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    // buddy is dereferenced, so it must not be null. Its accessible name is the raw text, with
    // marks and colon, until captions are applied.
    buddy->setAccessibleName(text);
    return label;
}

QPushButton* NamedButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    return button;
}

QComboBox* DropDown(const QString& name, const QStringList& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    return box;
}

QDateEdit* DatePicker(const QString& name, QWidget* parent) {
    // The date is today's at creation and does not follow later days.
    auto* picker = new QDateEdit(QDate::currentDate(), parent);
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat("yyyy-MM-dd");
    return picker;
}

QLineEdit* DigitsField(const QString& name, int maxLength, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    if (maxLength > 0) field->setMaxLength(maxLength);
    // The field owns the validator. The pattern accepts the empty text, and a maxLength of 0 or
    // less keeps QLineEdit's own limit.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
    return field;
}

} // namespace torvaej
