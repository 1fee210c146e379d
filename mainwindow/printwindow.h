#pragma once
// The print window: a text shown as the text views show it, printed in one
// to three columns per page, or saved as it is stored.

#include <QDialog>
#include <QPushButton>
#include <string>
#include <vector>

#include "mainwindow/textview.h"

class QPrinter;

namespace torvaej {

class TDialogs;

class TfrmPrint : public QDialog {
public:
    // lines: the stored lines (Memo1), printColumns: 1 to 3.
    TfrmPrint(TDialogs& dialogs, std::vector<std::string> lines, int printColumns,
              QWidget* parent = nullptr);

    const std::vector<std::string>& Lines() const { return lines_; }
    int PrintColumns() const { return printColumns_; }
    // "Save as": the stored lines, byte for byte, CR LF after each.
    void SaveAs();
    // "Print": through the printer dialog.
    void Print();

private:
    TDialogs& dialogs_;
    std::vector<std::string> lines_;
    int printColumns_;
    TTextView* grid_;
};

// Prints shown lines onto printer, columns per page, in font at 6 points.
// Every line advances by the font's line height, a blank one too. False
// when the printer did not take the job.
bool PrintLines(QPrinter& printer, const QStringList& lines, int columns, QFont font);

} // namespace torvaej
