#pragma once
// The history data window: HistoryData.txt line by line.

#include <QDialog>
#include <string>
#include <vector>

#include "mainwindow/textview.h"

namespace torvaej {

class THistoryDataForm : public QDialog {
public:
    THistoryDataForm(std::vector<std::string> lines, QWidget* parent = nullptr);
    TTextView& Text() { return *text_; }

private:
    TTextView* text_;
};

} // namespace torvaej
