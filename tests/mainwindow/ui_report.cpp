// The Report page on the sample card: searches give the CLI's rows, a
// selection becomes EJData.txt and the text view, Select All and Invert,
// Print&Save, a document gone missing, and the CSV export.

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <filesystem>

#include "ejdb/searches.h"
#include "ejrecords/files.h"
#include "ejrecords/programfolder.h"
#include "mainwindow/printwindow.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/reportpage.h"
#include "tests/mainwindow/uisupport.h"
#include "tests/support/testfolders.h"

namespace torvaej::ui {
namespace {

namespace fs = std::filesystem;

// The grid as the CLI's docs prints it: date, type, number, carrier, code, file.
std::string AsCli(const TDocumentTableModel& model) {
    // The cells come out in the column order 0, 1, 2, 4, 5, 3, so the file path in column 3 is
    // last; it ends the row with a newline, and every other cell ends with a tab, as in the CLI's
    // rows.
    std::string out;
    for (int row = 0; row < model.rowCount(); ++row)
        for (const int column : {0, 1, 2, 4, 5, 3})
            out += model.Cell(row, column).toStdString() + (column == 3 ? "\n" : "\t");
    return out;
}

// Rows are added one at a time in the given order, so a caller can choose rows in an order that
// differs from the table's order.
void Select(QTableView& grid, std::initializer_list<int> rows) {
    grid.clearSelection();
    for (const int row : rows)
        grid.selectionModel()->select(grid.model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Five rounds of event processing let the queued work started by a selection change reach
// EJData.txt and the text view before the checks read them.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

TEST(ReportPage, SearchesGiveTheRowsTheCliGives) {
    TLoadedWindow loaded("report-search");
    TReportPage& page = loaded.w.window.Report();
    EXPECT_EQ(loaded.w.window.Pages().currentWidget(), &page) << "a Load ends on this page";
    auto& type = *page.findChild<QComboBox*>("ComboBox3");
    auto& range = *page.findChild<TRadioGroup*>("RadioGroup2");

    // Combo index 1 is compared with the CLI's --type 1, and index 6 below with --type 6.
    type.setCurrentIndex(1); // receipts
    page.Search();
    ASSERT_GT(page.Documents().rowCount(), 0);
    EXPECT_EQ(AsCli(page.Documents()), Cli(loaded.home, "docs --type 1"));

    type.setCurrentIndex(6); // all fiscal
    // Range item 2, followed by ApplyRangeRule, makes Edit4 and Edit3 bound the search, as
    // --numbers 103 110 does for the CLI.
    range.SetItemIndex(2);
    page.ApplyRangeRule();
    page.findChild<QLineEdit*>("Edit4")->setText("103");
    page.findChild<QLineEdit*>("Edit3")->setText("110");
    page.Search();
    ASSERT_GT(page.Documents().rowCount(), 0);
    EXPECT_EQ(AsCli(page.Documents()), Cli(loaded.home, "docs --type 6 --numbers 103 110"));
    Grab(loaded.w.window, "report-search");

    // A blank end of the range is refused with the language's words.
    page.findChild<QLineEdit*>("Edit3")->clear();
    page.Search();
    ASSERT_EQ(loaded.w.dialogs.messages.size(), 1u);
    EXPECT_EQ(loaded.w.dialogs.messages[0].toStdString(), SearchTextsOf(Language()).blankRange);

    // A type name typed into the box is searched as typed.
    range.SetItemIndex(0);
    // Range item 0 drops the number bounds, so only the typed name ZReportCopy filters, and it
    // gives the same rows as --type 2.
    type.setEditText("ZReportCopy");
    page.Search();
    ASSERT_GT(page.Documents().rowCount(), 0);
    EXPECT_EQ(AsCli(page.Documents()), Cli(loaded.home, "docs --type 2"));
}

TEST(ReportPage, ASelectionBecomesEJDataAndTheTextView) {
    TLoadedWindow loaded("report-selection");
    TReportPage& page = loaded.w.window.Report();
    page.findChild<QComboBox*>("ComboBox3")->setCurrentIndex(1);
    page.Search();
    ASSERT_GE(page.Documents().rowCount(), 5);

    Select(page.Grid(), {4, 1, 2}); // shown in the table's order, whatever the order of choice
    Settle();
    std::string expected;
    // The expected text joins the files of rows 1, 2 and 4 in table order, with a line of 40
    // asterisks and CRLF between documents and none before the first.
    for (const int row : {1, 2, 4}) {
        if (!expected.empty()) expected += std::string(40, '*') + "\r\n";
        expected += ejw::ReadFileText(page.Documents().Rows()[static_cast<size_t>(row)].textFile);
    }
    EXPECT_EQ(ejw::ReadFileText(ProgramPath("EJData.txt")), expected);
    EXPECT_EQ(page.Text().Lines(), SplitLines(expected));
    // Row 1 is the first selected row in table order, even though row 4 was chosen first.
    EXPECT_EQ(page.ShownFiscalCode(), page.Documents().Rows()[1].fiscalCode);
    page.Text().resize(400, 500);
    Grab(loaded.w.window, "report-selection");

    // Print&Save hands the shown documents to the print window, three columns.
    {
        // The watch is built before PrintAndSave so that its timer is already polling when the
        // modal print window opens; leaving the block checks that the window was seen.
        TModalWatch<TfrmPrint> watch([&](TfrmPrint& print) {
            EXPECT_EQ(print.Lines(), SplitLines(expected));
            EXPECT_EQ(print.PrintColumns(), 3);
            Grab(print, "report-print");
        });
        page.PrintAndSave();
    }

    page.SelectAll();
    EXPECT_EQ(page.Grid().selectionModel()->selectedRows().size(), page.Documents().rowCount());
    const size_t all = page.Text().Lines().size();
    // With every row selected, the shown text holds more lines than the three documents did.
    EXPECT_GT(all, SplitLines(expected).size());
    Select(page.Grid(), {0});
    Settle();
    // Inverting a one-row selection leaves every other row selected, rowCount() - 1 in all.
    page.InvertSelection();
    EXPECT_EQ(page.Grid().selectionModel()->selectedRows().size(), page.Documents().rowCount() - 1);
    // Selecting all and then inverting leaves nothing selected, which empties both the text view
    // and EJData.txt.
    page.SelectAll();
    page.InvertSelection();
    EXPECT_TRUE(page.Grid().selectionModel()->selectedRows().empty());
    EXPECT_TRUE(page.Text().Lines().empty()) << "nothing left selected, nothing shown";
    EXPECT_EQ(ejw::ReadFileText(ProgramPath("EJData.txt")), "");
    EXPECT_TRUE(loaded.w.dialogs.messages.empty()) << loaded.w.dialogs.All();

    // A new search leaves the text view as it was; a type change empties it.
    Select(page.Grid(), {0});
    Settle();
    const auto shown = page.Text().Lines();
    // A search on the same type keeps the text view, while setting type index 2 without searching
    // clears both the grid and the text.
    page.Search();
    EXPECT_EQ(page.Text().Lines(), shown);
    page.findChild<QComboBox*>("ComboBox3")->setCurrentIndex(2);
    EXPECT_EQ(page.Documents().rowCount(), 0);
    EXPECT_TRUE(page.Text().Lines().empty());
}

TEST(ReportPage, ADocumentGoneMissingIsSaidAndNotLeftOnShow) {
    TLoadedWindow loaded("report-missing");
    TReportPage& page = loaded.w.window.Report();
    page.Search();
    ASSERT_GE(page.Documents().rowCount(), 2);
    Select(page.Grid(), {0});
    Settle();
    ASSERT_FALSE(page.Text().Lines().empty());
    const std::string gone = page.Documents().Rows()[1].textFile;
    // The file is deleted only after row 0 has been shown, so the checks can see that the earlier
    // text is dropped rather than kept.
    fs::remove(gone);
    Select(page.Grid(), {0, 1});
    Settle();
    // Exactly one message is expected, and it must name the path of the deleted file.
    ASSERT_EQ(loaded.w.dialogs.messages.size(), 1u);
    EXPECT_TRUE(loaded.w.dialogs.messages[0].contains(QString::fromStdString(gone)))
        << loaded.w.dialogs.All();
    EXPECT_TRUE(page.Text().Lines().empty()) << "the documents before are not the selection";
    EXPECT_EQ(page.ShownFiscalCode(), "");
}

TEST(ReportPage, TheGridIsSavedAsCsv) {
    TLoadedWindow loaded("report-csv");
    TReportPage& page = loaded.w.window.Report();
    page.findChild<QComboBox*>("ComboBox3")->setCurrentIndex(2);
    page.Search();
    ASSERT_GT(page.Documents().rowCount(), 0);
    const std::string path = loaded.home + "/z.csv";
    loaded.w.dialogs.saveNames.push_back(QString::fromStdString(path));
    // The CSV export is the grid's action DBGrid6_SaveCsv, and it takes its file name from the
    // saveNames queue.
    page.Grid().findChild<QAction*>("DBGrid6_SaveCsv")->trigger();
    const std::vector<std::string> lines = SplitLines(ejw::ReadFileText(path));
    // The file holds one header line plus one line per grid row.
    ASSERT_EQ(lines.size(), static_cast<size_t>(page.Documents().rowCount()) + 1);
    EXPECT_EQ(lines[0], "Date,Document Type,Receipt Number,CarrierNo,FiscalCode")
        << "the columns as shown, the hidden file path left out";
    const TDocumentRow& first = page.Documents().Rows()[0];
    // The fields are joined by bare commas, and the carrier number is written as a plain decimal
    // integer.
    EXPECT_EQ(lines[1], first.saleDate + "," + first.typeName + "," + first.number + "," +
                            std::to_string(first.carrierNo) + "," + first.fiscalCode);
}

} // namespace
} // namespace torvaej::ui
