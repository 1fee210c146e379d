/*
 * Builds the print dialog around a text view of the stored lines and gives it two actions. Save as
 * writes the stored bytes through WriteCrLfLines. Print reads back the rows as the view's model
 * shows them, lays them out with LayOutPrint and paints them. Saving therefore keeps the stored
 * form, and paper matches the screen.
 */
#include "mainwindow/printwindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QVBoxLayout>

#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/rawfile.h"
#include "mainwindow/applycaptions.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/printlayout.h"

namespace torvaej {

TfrmPrint::TfrmPrint(TDialogs& dialogs, std::vector<std::string> lines, int printColumns,
                     QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), lines_(std::move(lines)), printColumns_(printColumns) {
    setObjectName("frmPrint");
    resize(1022, 726);
    const TLanguage& language = Language();
    setWindowTitle(QString::fromStdString(language.Shown("s272")));
    grid_ = new TTextView("StringGrid1", this);
    // Small screens get a small font, so a 40-column line still fits.
    if (const QScreen* screen = this->screen(); screen && screen->geometry().width() < 1280)
        grid_->SetTextFont(13, 7);
    grid_->SetLines(lines_);
    grid_->setAccessibleName(windowTitle());
    auto* save = new QPushButton(QString::fromStdString(language.Shown("s250")), this);
    save->setObjectName("Button1");
    auto* print = new QPushButton(QString::fromStdString(language.Shown("s272")), this);
    print->setObjectName("Button2");
    for (QPushButton* button : {save, print})
        button->setAccessibleName(SpokenName(button->text()));
    connect(save, &QPushButton::clicked, this, &TfrmPrint::SaveAs);
    connect(print, &QPushButton::clicked, this, &TfrmPrint::Print);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(print);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_);
    layout->addLayout(buttons);
}

void TfrmPrint::SaveAs() {
    // An empty optional means the person cancelled, so nothing is written.
    const std::optional<QString> name = dialogs_.SaveFileName(this, "*.txt (*.txt)", "TXT");
    if (!name) return;
    // The stored bytes, attribute bytes and code page as they are.
    const std::string path = QFile::encodeName(*name).toStdString();
    // A nonzero result is an error code, which FileError turns into a message naming the path.
    if (const int error = WriteCrLfLines(path, lines_); error != 0)
        dialogs_.Message(this, QString::fromStdString(FileError(path, error)));
}

void TfrmPrint::Print() {
    QPrinter printer(QPrinter::HighResolution);
    // When SetUpPrinter returns false, nothing is printed and no message is shown.
    if (!dialogs_.SetUpPrinter(this, printer)) return;
    QStringList shown;
    for (int row = 0; row < grid_->Model().rowCount(); ++row)
        shown << grid_->Model().Shown(row);
    if (!PrintLines(printer, shown, printColumns_, grid_->font()))
        dialogs_.Message(this, "The printer did not take the job.");
}

bool PrintLines(QPrinter& printer, const QStringList& lines, int columns, QFont font) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // font is a copy, so setting it to 6 points leaves the view's font unchanged.
    font.setPointSize(6);
    painter.setFont(font);
    // The page rectangle is in device pixels at the printer's resolution, the same units
    // LayOutPrint and drawText work in.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int lineHeight = painter.fontMetrics().height();
    // Qt gives an empty line no height: every line takes the font's line
    // height, so the blank lines between documents stay on paper.
    const std::vector<int> heights(static_cast<size_t>(lines.size()), lineHeight);
    const TPrintLayout layout = LayOutPrint(heights, page.width(), page.height(), columns);
    int current = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TPrintPlace& place = layout.places[static_cast<size_t>(i)];
        // Page numbers in the layout never decrease, so raising current to place.page emits one
        // newPage per break and none before the first page.
        for (; current < place.page; ++current)
            printer.newPage();
        // The cell reaches to the bottom of the page and TextSingleLine keeps the line on one row,
        // so only the cell's top-left corner places the text.
        const QRect cell(place.x, place.y, layout.columnWidth, page.height() - place.y);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
    // The job's success is what end() reports.
    return painter.end();
}

} // namespace torvaej
