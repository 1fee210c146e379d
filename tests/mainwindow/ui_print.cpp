// The text view's display rule, and the print window: "Save as" writes the
// stored bytes, "Print" lays the lines out over pages as the layout says.

#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <filesystem>

#include "ejrecords/files.h"
#include "mainwindow/printlayout.h"
#include "mainwindow/printwindow.h"
#include "mainwindow/textview.h"
#include "tests/mainwindow/uisupport.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"

namespace torvaej::ui {
namespace {

namespace fs = std::filesystem;

// A receipt's lines as stored: a bold title (byte 1), a control pair, a
// Polish letter in Windows-1250 and a blank line.
const std::vector<std::string> kLines = {
    std::string("\x01PARAGON FISKALNY\x01", 18),
    "\xFF\x0B"
    "CHLEB\x02"
    "  2.50 A",
    "Mas\xB3o 200g",
    "",
    "RAZEM           5.00",
};

// FreshHome runs first so that the view works inside a program folder of the test's own, with both
// language files copied into it.
TEST(TextView, ShowsEachLineByTheDisplayRule) {
    FreshHome("textview");
    TTextView view("StringGrid2");
    view.SetLines(kLines);
    TTextLinesModel& model = view.Model();
    ASSERT_EQ(model.rowCount(), 5);
    // The two byte-1 markers around the title are each shown as a blank, so the shown text keeps
    // all 18 characters, and they turn the row bold.
    EXPECT_EQ(model.Shown(0), " PARAGON FISKALNY ");
    EXPECT_TRUE(model.Bold(0));
    EXPECT_EQ(model.index(0, 1).data().toString(), "1") << "the marker column";
    // Row 1 holds the bytes 0xFF, 0x0B and 0x02, and each is shown as one blank: the first two
    // give the leading "  ", and 0x02 adds a third space before "  2.50 A".
    EXPECT_EQ(model.Shown(1), "  CHLEB   2.50 A") << "control bytes shown as blanks";
    EXPECT_FALSE(model.Bold(1));
    EXPECT_EQ(model.Shown(2), QString::fromUtf8("Masło 200g")) << "decoded for people";
    EXPECT_EQ(model.Shown(3), "");
    // Only the model's display text is rewritten; Lines() still returns the raw stored bytes,
    // which the Save as check below expects to be written out unchanged.
    EXPECT_EQ(view.Lines(), kLines) << "the stored bytes stay";
    EXPECT_FALSE(view.showGrid());
    view.resize(500, 200);
    Grab(view, "textview");
}

TEST(PrintWindow, SaveAsWritesTheStoredBytesUnchanged) {
    const std::string home = FreshHome("save-as");
    TScriptedDialogs dialogs;
    // The 3 is the number of print columns, the same value PrintColumns() reports when the Report
    // page opens this window.
    TfrmPrint window(dialogs, kLines, 3);
    const QString target = QString::fromStdString(home + "/saved.txt");
    dialogs.saveNames.push_back(target);
    // Button1 is the Save as button: it takes the next queued name and writes each stored line
    // followed by CRLF, which is how expected is built below.
    window.findChild<QPushButton*>("Button1")->click();
    std::string expected;
    for (const std::string& line : kLines)
        expected += line + "\r\n";
    EXPECT_EQ(ejw::ReadFileText(home + "/saved.txt"), expected);
    // A queued nullopt answers the save dialog as cancelled; the file is removed first so that its
    // absence afterwards shows nothing was written.
    dialogs.saveNames.push_back(std::nullopt); // cancelled: nothing written
    fs::remove(home + "/saved.txt");
    window.SaveAs();
    EXPECT_FALSE(fs::exists(home + "/saved.txt"));
    EXPECT_EQ(window.findChild<TTextView*>("StringGrid1")->font().pointSize(), 7)
        << "the offscreen screen is narrower than 1280 pixels";
    window.show();
    Grab(window, "printwindow");
}

TEST(PrintWindow, PrintsThroughTheLayoutOntoPdfPages) {
    const std::string home = FreshHome("print");
    // Enough documents for several pages of three columns.
    std::vector<std::string> lines;
    // 150 copies of the five lines plus a blank give 900 lines, enough that three columns still
    // need more than one page.
    for (int document = 0; document < 150; ++document) {
        for (const std::string& line : kLines)
            lines.push_back(line);
        lines.push_back("");
    }
    TScriptedDialogs dialogs;
    TfrmPrint window(dialogs, lines, 3);
    const QString pdf = QString::fromStdString(home + "/print.pdf");
    int expectedPages = 0;
    // The scripted printer dialog turns the printer into a PDF writer at pdf and accepts, so Print
    // renders into a file instead of a device.
    dialogs.printers.push_back([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    window.findChild<QPushButton*>("Button2")->click();
    const std::string bytes = ejw::ReadFileText(pdf.toStdString());
    ASSERT_EQ(bytes.rfind("%PDF", 0), 0u);
    // The pages the layout asks for, counted the way the PDF lists them.
    size_t pages = 0;
    // Each page object in the PDF carries "/Type /Page" followed by a newline, which "/Type
    // /Pages" does not match; the search resumes one byte past each match.
    for (size_t at = 0; (at = bytes.find("/Type /Page\n", at)) != std::string::npos; ++at)
        ++pages;
    // A second PDF printer measures the page rectangle and the line height that the print path is
    // expected to use: the view font at 6 points and one equal height for every line.
    QPrinter measure(QPrinter::HighResolution);
    measure.setOutputFormat(QPrinter::PdfFormat);
    measure.setOutputFileName(QString::fromStdString(home + "/measure.pdf"));
    QFont font = TextViewFont(13);
    font.setPointSize(6);
    QPainter painter(&measure);
    painter.setFont(font);
    const QRect page = measure.pageLayout().paintRectPixels(measure.resolution());
    const std::vector<int> heights(lines.size(), painter.fontMetrics().height());
    painter.end();
    // LayOutPrint on those heights, with the page's width and height and three columns, gives the
    // page count that the printed PDF must match.
    expectedPages = LayOutPrint(heights, page.width(), page.height(), 3).pages;
    EXPECT_GT(expectedPages, 1);
    EXPECT_EQ(static_cast<int>(pages), expectedPages);
}

} // namespace
} // namespace torvaej::ui
