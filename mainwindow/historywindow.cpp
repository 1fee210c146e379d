/*
 * Builds the history data dialog: the lines are moved into a plain, unmarked text view that fills
 * the window and is named after its title.
 */
#include "mainwindow/historywindow.h"

#include <QVBoxLayout>

namespace torvaej {

THistoryDataForm::THistoryDataForm(std::vector<std::string> lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName("HistoryDataForm");
    setWindowTitle("History Data");
    resize(640, 480);
    text_ = new TTextView("StringGrid2", this);
    text_->SetMarksDrawn(false); // the lines as they are, no bold
    text_->SetLines(std::move(lines));
    text_->setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
}

} // namespace torvaej
