#pragma once
// Controls made the way every page makes them: named as the pages name them,
// labels tied to their fields (so a screen reader calls a field by its
// label's words).

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

namespace torvaej {

QLabel* LabelFor(const QString& name, const QString& text, QWidget* buddy, QWidget* parent);
QPushButton* NamedButton(const QString& name, const QString& text, QWidget* parent);
QComboBox* DropDown(const QString& name, const QStringList& items, QWidget* parent);
// Today, with the calendar to pick from.
QDateEdit* DatePicker(const QString& name, QWidget* parent);
// Digits only (or nothing); maxLength 0: no limit.
QLineEdit* DigitsField(const QString& name, int maxLength, QWidget* parent);

} // namespace torvaej
