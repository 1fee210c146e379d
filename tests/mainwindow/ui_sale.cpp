// The Sale Receipt page on the sample card: totals and lines as the CLI
// gives them for a table of filters, the enabling rules, the print texts,
// the CSV export, and the History window.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <filesystem>

#include "ejdb/searches.h"
#include "ejrecords/files.h"
#include "mainwindow/historywindow.h"
#include "mainwindow/printwindow.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/salepage.h"
#include "tests/mainwindow/uisupport.h"
#include "tests/support/testfolders.h"

namespace torvaej::ui {
namespace {

namespace fs = std::filesystem;

// Writes the given columns of each row with tabs between them and a newline after the last; for
// example, columns {0, 1, 2} of a row "a", "b", "c" give "a\tb\tc\n".
std::string Rows(const TColumnsModel& model, const std::vector<int>& columns) {
    std::string out;
    for (int row = 0; row < model.rowCount(); ++row)
        for (size_t i = 0; i < columns.size(); ++i)
            out +=
                model.Cell(row, columns[i]).toStdString() + (i + 1 == columns.size() ? "\n" : "\t");
    return out;
}

// The references are bound once from the page's object names, so a TSaleControls is valid only
// while the page it was built from lives.
struct TSaleControls {
    explicit TSaleControls(TSaleReceiptPage& page)
        : kind(*page.findChild<TRadioGroup*>("RadioGroup1")),
          rate(*page.findChild<QComboBox*>("ComboBox1")),
          name(*page.findChild<QLineEdit*>("IncludetextEdt")),
          nipKind(*page.findChild<QComboBox*>("ComboBox4")),
          nip(*page.findChild<QLineEdit*>("edtCustomerNip")),
          useDates(*page.findChild<QCheckBox*>("CheckBox1")),
          from(*page.findChild<QDateEdit*>("DateRangeForm")),
          to(*page.findChild<QDateEdit*>("DateRangeTo")),
          canceled(*page.findChild<QCheckBox*>("CheckBox2")) {}
    TRadioGroup& kind;
    QComboBox& rate;
    QLineEdit& name;
    QComboBox& nipKind;
    QLineEdit& nip;
    QCheckBox& useDates;
    QDateEdit &from, &to;
    QCheckBox& canceled;
};

// Each case below is paired with the CLI command that must print the same totals.
TEST(SaleReceiptPage, TotalsAndLinesAreTheCliSForATableOfFilters) {
    TLoadedWindow loaded("sale-search");
    TSaleReceiptPage& page = loaded.w.window.Sale();
    TSaleControls c(page);
    const struct {
        int kind;
        const char* rate;
        const char* name; // UTF-8, as typed
        int nip;
        const char* customerNip;
        bool dates;
        const char* cli;
    } cases[] = {
        {0, "A", "", 0, "", false, "sales --kind 0 --rate A"},
        {0, "c", "", 0, "", false, "sales --kind 0 --rate c"},
        {1, "A", "ASŁ", 0, "", false, "sales --kind 1 --name 'ASŁ'"},
        {1, "A", "ja", 1, "", false, "sales --kind 1 --name ja --nip without"},
        {0, "C", "", 2, "", true,
         "sales --kind 0 --rate C --nip with-any --date 2024-12-02 2024-12-09"},
        {1, "A", "", 3, "5260001246", false, "sales --kind 1 --nip with=5260001246"},
    };
    // Every case sets every filter, so no case depends on the one before it; both dates are always
    // set but matter only when useDates is checked.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cli);
        c.kind.SetItemIndex(k.kind);
        // A lowercase "c" is passed through as typed, and the CLI is given the same letter.
        c.rate.setEditText(k.rate);
        c.name.setText(QString::fromUtf8(k.name));
        // As the table pairs them, NIP kind 0 adds nothing to the command, 1 adds --nip without, 2
        // adds --nip with-any, and 3 adds --nip with= followed by the customer NIP.
        c.nipKind.setCurrentIndex(k.nip);
        c.nip.setText(k.customerNip);
        c.useDates.setChecked(k.dates);
        c.from.setDate(QDate(2024, 12, 2));
        c.to.setDate(QDate(2024, 12, 9));
        page.SearchTotals();
        // Only the first three columns of the totals are compared with the CLI's output.
        EXPECT_EQ(Rows(page.TotalsModel(), {0, 1, 2}), Cli(loaded.home, k.cli));
        EXPECT_GT(page.TotalsModel().rowCount(), 0);
    }
    EXPECT_TRUE(loaded.w.dialogs.messages.empty()) << loaded.w.dialogs.All();

    // The lines of every article found, cancelled receipts included.
    c.kind.SetItemIndex(1);
    c.name.clear();
    c.nipKind.setCurrentIndex(0);
    c.useDates.setChecked(false);
    c.canceled.setChecked(true);
    page.SearchTotals();
    page.Totals().selectAll();
    page.SearchLines();
    std::string names;
    // Every found article name is appended to the CLI command in single quotes, so two articles X
    // and Y add " 'X' 'Y'".
    for (const TSaleTotal& t : page.TotalsModel().Rows())
        names += " '" + t.name + "'";
    ASSERT_GT(page.LinesModel().rowCount(), 0);
    // Lines-model columns 0 to 4 and column 9 are compared with the CLI's sales-lines output.
    EXPECT_EQ(Rows(page.LinesModel(), {0, 1, 2, 3, 4, 9}),
              Cli(loaded.home, "sales-lines --include-canceled" + names));
    // The Sale page is made current so that the picture shows it.
    loaded.w.window.Pages().setCurrentWidget(&page);
    Grab(loaded.w.window, "sale-search");

    // No article selected: the lower search does nothing.
    page.Totals().clearSelection();
    const int before = page.LinesModel().rowCount();
    page.SearchLines();
    EXPECT_EQ(page.LinesModel().rowCount(), before);
}

TEST(SaleReceiptPage, EnablingRulesAndTheMissingNip) {
    TLoadedWindow loaded("sale-rules");
    TSaleReceiptPage& page = loaded.w.window.Sale();
    TSaleControls c(page);
    // The date edits stay disabled until CheckBox1 is checked.
    EXPECT_FALSE(c.from.isEnabled());
    c.useDates.setChecked(true);
    EXPECT_TRUE(c.from.isEnabled() && c.to.isEnabled());
    EXPECT_TRUE(c.rate.isEnabled());
    // Clicking kind item 1 goes through the button itself, and it disables the rate, which fits
    // the kind-1 cases above, whose CLI commands carry no --rate.
    c.kind.Item(1)->click();
    EXPECT_FALSE(c.rate.isEnabled());
    EXPECT_FALSE(c.nip.isEnabled());
    // The customer NIP edit is enabled only for NIP kind 3.
    c.nipKind.setCurrentIndex(3);
    EXPECT_TRUE(c.nip.isEnabled());
    c.nip.setText("123");
    c.nipKind.setCurrentIndex(2);
    EXPECT_EQ(c.nip.text(), "") << "emptied whenever the NIP kind changes";
    EXPECT_FALSE(c.nip.isEnabled());
    // Going back to kind 3 leaves the NIP edit empty, so SearchTotals refuses with the language's
    // missingNip text and shows exactly one message.
    c.nipKind.setCurrentIndex(3);
    page.SearchTotals();
    ASSERT_EQ(loaded.w.dialogs.messages.size(), 1u);
    EXPECT_EQ(loaded.w.dialogs.messages[0].toStdString(), SearchTextsOf(Language()).missingNip);
}

TEST(SaleReceiptPage, PrintTextsAndCsv) {
    TLoadedWindow loaded("sale-print");
    TSaleReceiptPage& page = loaded.w.window.Sale();
    TSaleControls c(page);
    c.kind.SetItemIndex(1);
    page.SearchTotals();
    ASSERT_GT(page.TotalsModel().rowCount(), 0);
    // The print text is a header line followed by one line per totals row.
    const std::vector<std::string> text = page.TotalsPrintText();
    ASSERT_EQ(text.size(), static_cast<size_t>(page.TotalsModel().rowCount()) + 1);
    // The 36 spaces plus "Name" end the header's first field at column 40, the same width in which
    // the names below are right-aligned.
    EXPECT_EQ(text[0], std::string(36, ' ') + "Name" + std::string(13, ' ') + "Tax" +
                           std::string(2, ' ') + "Count of Items");
    const TSaleTotal& first = page.TotalsModel().Rows()[0];
    // For example, a 10-character name gets 30 leading spaces.
    EXPECT_EQ(text[1].substr(0, 40), std::string(40 - first.name.size(), ' ') + first.name)
        << "names right-aligned in 40";
    {
        TModalWatch<TfrmPrint> watch([&](TfrmPrint& print) {
            EXPECT_EQ(print.Lines(), text);
            EXPECT_EQ(print.PrintColumns(), 2);
        });
        // BitBtn5 opens the print window with the totals text, in two columns.
        page.findChild<QPushButton*>("BitBtn5")->click();
    }
    const std::string path = loaded.home + "/totals.csv";
    loaded.w.dialogs.saveNames.push_back(QString::fromStdString(path));
    page.Totals().findChild<QAction*>("DBGrid1_SaveCsv")->trigger();
    const std::vector<std::string> csv = SplitLines(ejw::ReadFileText(path));
    ASSERT_EQ(csv.size(), static_cast<size_t>(page.TotalsModel().rowCount()) + 1);
    EXPECT_EQ(csv[0], "Name,Tax,Count of Items");
    // The expected CsvLine is cut to the length of the written line, so the written line must
    // equal the start of it.
    EXPECT_EQ(csv[1], CsvLine({first.name, first.taxName, QuantityText(first.itemCount)})
                          .substr(0, csv[1].size()));
}

// A history folder: Control.hex above it, History.hex and SaleFM.hex in it.
std::string WriteHistory(const std::string& root) {
    // Control.hex is written to root as 20 zero bytes, the 13-character serial and 20 more zero
    // bytes; hist gets a 128-byte History.hex and a SaleFM.hex of 748 zero bytes.
    const std::string folder = root + "/hist";
    fs::create_directories(folder);
    std::string control(20, '\0');
    control += "ABC1234567890";
    control += std::string(20, '\0');
    ejw::WriteFileText(root + "/Control.hex", control);
    std::string record(128, '\0');
    const char first[] = {0x01, 0x03, 0x24, 0x10, 0x00}; // 01-03-2024 10:00
    record.replace(0, 5, first, 5);
    record[10] = 1; // report 1, big-endian at 9-10
    record.replace(12, 5, first, 5);
    record[22] = 2;
    // Bytes 42 to 61 hold 1 to 20, and the window shows them in hex with each four-byte group
    // reversed: 01 02 03 04 becomes "04030201", and 17 to 20 becomes "14131211".
    for (int i = 0; i < 20; ++i)
        record[static_cast<size_t>(42 + i)] = static_cast<char>(i + 1);
    ejw::WriteFileText(folder + "/History.hex", record);
    ejw::WriteFileText(folder + "/SaleFM.hex", std::string(512 + 236, '\0'));
    return folder;
}

TEST(SaleReceiptPage, HistoryShowsTheDeviceSHistoryOrNamesTheMissingFile) {
    TLoadedWindow loaded("sale-history");
    TSaleReceiptPage& page = loaded.w.window.Sale();
    const std::string folder = WriteHistory(loaded.home);
    // The status panel is filled beforehand so that the check after the window closes can see
    // History empty it.
    loaded.w.window.StatusPanel(0).setText("Uploading:");
    loaded.w.dialogs.folders.push_back(QString::fromStdString(folder));
    {
        TModalWatch<THistoryDataForm> watch([&](THistoryDataForm& window) {
            const std::vector<std::string>& lines = window.Text().Lines();
            ASSERT_GE(lines.size(), 3u);
            // The serial from Control.hex appears on the third line, followed by "/001".
            EXPECT_NE(lines[2].find("ABC1234567890/001"), std::string::npos) << lines[2];
            EXPECT_EQ(lines.back(), "04030201080706050C0B0A09100F0E0D14131211");
            Grab(window, "history");
        });
        page.findChild<QPushButton*>("btnHistory")->click();
    }
    EXPECT_EQ(loaded.w.window.StatusPanel(0).text(), "") << "the status panels are emptied";
    EXPECT_TRUE(page.findChild<QPushButton*>("btnHistory")->isEnabled());

    // With SaleFM.hex removed, History shows two messages: the first ends with ",SaleFM.hex", and
    // the second is the language's text for s292.
    fs::remove(folder + "/SaleFM.hex");
    loaded.w.dialogs.folders.push_back(QString::fromStdString(folder));
    page.History();
    ASSERT_EQ(loaded.w.dialogs.messages.size(), 2u) << loaded.w.dialogs.All();
    EXPECT_TRUE(loaded.w.dialogs.messages[0].endsWith(",SaleFM.hex")) << loaded.w.dialogs.All();
    EXPECT_EQ(loaded.w.dialogs.messages[1].toStdString(), Language().Shown("s292"));

    // When the folder chooser is cancelled, History adds no message, so the count stays at two.
    loaded.w.dialogs.folders.push_back(std::nullopt); // cancelled: nothing happens
    page.History();
    EXPECT_EQ(loaded.w.dialogs.messages.size(), 2u);
}

} // namespace
} // namespace torvaej::ui
