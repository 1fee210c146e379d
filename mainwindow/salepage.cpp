/*
 * Builds the Sale Receipt page: a filter area, an upper table of article totals and a lower table
 * of receipt lines, each with its own Search and Print, plus a History action. The upper Search
 * runs RunSaleTotals on the session's index with the filter read from the controls. The lower
 * Search takes the names of the articles selected in the upper table and runs RunSaleLines with
 * the same filter and the canceled flag. Both prints turn a table's shown cells and headers into
 * the journal's code page and hand the text to a modal print window. Every button's action runs
 * inside Guarded, and ApplyRules enables only the controls the current choices use.
 */
#include "mainwindow/salepage.h"

#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>
#include <set>

#include "ejrecords/codepage.h"
#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"
#include "mainwindow/applycaptions.h"
#include "mainwindow/controls.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/historywindow.h"
#include "mainwindow/printwindow.h"
#include "mainwindow/session.h"
#include "mainwindow/tableexport.h"
#include "verify/history.h"

namespace torvaej {

namespace {

constexpr Qt::Alignment kCentred = Qt::AlignCenter;

} // namespace

// The three columns match the cases of Field below, and TotalsPrintText prints all three.
TSaleTotalsModel::TSaleTotalsModel(QObject* parent)
    : TRowsModel({{"Name", "Name", 227, true, kCentred},
                  {"TaxName", "Tax", -1, true, kCentred},
                  {"ItemCount", "Count of Items", 120, true, kCentred}},
                 parent) {}

// Column 2 is formatted through QuantityText; any column outside 0..2 gives an empty string.
QString TSaleTotalsModel::Field(const TSaleTotal& t, int column) const {
    switch (column) {
    case 0:
        return QString::fromStdString(t.name);
    case 1:
        return QString::fromStdString(t.taxName);
    case 2:
        return QString::fromStdString(QuantityText(t.itemCount));
    default:
        return {};
    }
}

// Of these ten columns, LinesPrintText prints only 0, 1, 2, 3, 4 and 9, so Name, CarrierNo, iType
// and iType1 stay out of print.
TSaleLinesModel::TSaleLinesModel(QObject* parent)
    : TRowsModel({{"SaleDate", "Date", 120},
                  {"Sno", "Receipt", 80},
                  {"TaxName", "TAX", 80},
                  {"description", "Line", 240},
                  {"FSource", "Source", 150},
                  {"Name", "Name", -1, false},
                  {"CarrierNo", "", -1, false},
                  {"iType", "", -1, false},
                  {"iType1", "", -1, false},
                  {"Status", "Status", 100}},
                 parent) {}

// Columns 1, 6, 7 and 8 are numbers formatted by QString::number; the others are the row's stored
// strings.
QString TSaleLinesModel::Field(const TSaleLine& l, int column) const {
    switch (column) {
    case 0:
        return QString::fromStdString(l.saleDate);
    case 1:
        return QString::number(l.sno);
    case 2:
        return QString::fromStdString(l.taxName);
    case 3:
        return QString::fromStdString(l.description);
    case 4:
        return QString::fromStdString(l.source);
    case 5:
        return QString::fromStdString(l.name);
    case 6:
        return QString::number(l.carrierNo);
    case 7:
        return QString::number(l.type);
    case 8:
        return QString::number(l.lineCode);
    case 9:
        return QString::fromStdString(l.status);
    default:
        return {};
    }
}

TSaleReceiptPage::TSaleReceiptPage(TPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("SaleReceiptTab");

    useDates_ = new QCheckBox("Use range of date", this);
    useDates_->setObjectName("CheckBox1");
    auto* dates = new QGroupBox("Date Range", this);
    dates->setObjectName("GroupBox3");
    from_ = DatePicker("DateRangeForm", dates);
    to_ = DatePicker("DateRangeTo", dates);
    auto* datesLayout = new QFormLayout(dates);
    datesLayout->addRow(LabelFor("Label3", "From", from_, dates), from_);
    datesLayout->addRow(LabelFor("Label4", "To", to_, dates), to_);

    kind_ = new TRadioGroup("RadioGroup1", {"Sales in the TAX rate", "TAX rate for item"}, 1, this);
    kind_->setTitle("Kind of search");
    // Starts on "Sales in the TAX rate", the kind for which ApplyRules enables the rate box.
    kind_->SetItemIndex(0);
    rate_ = new QComboBox(this);
    rate_->setObjectName("ComboBox1");
    rate_->setEditable(true); // free text allowed
    rate_->addItems({"A", "B", "C", "D", "E", "F", "G", "H", "I"});
    name_ = new QLineEdit(this);
    name_->setObjectName("IncludetextEdt");
    nipKind_ = new QComboBox(this);
    nipKind_->setObjectName("ComboBox4");
    // The order of these items matters: Filter casts the index to TNipKind, and ApplyRules enables
    // the NIP field only at index 3, "With selected NIP".
    nipKind_->addItems({"Any", "Without NIP", "With any NIP", "With selected NIP"});
    nip_ = new QLineEdit(this);
    nip_->setObjectName("edtCustomerNip");
    nip_->setMaxLength(10);
    canceled_ = new QCheckBox("Include documents canceled", this);
    canceled_->setObjectName("CheckBox2");

    auto* search = NamedButton("SaleRptBtn", "Search", this);
    auto* printTotals = NamedButton("BitBtn5", "Print", this);
    history_ = NamedButton("btnHistory", "History", this);
    auto* searchLines = NamedButton("BitBtn1", "Search", this);
    auto* printLines = NamedButton("BitBtn6", "Print", this);

    auto* fields = new QFormLayout;
    fields->addRow(LabelFor("lbl3", "Vat rate:", rate_, this), rate_);
    fields->addRow(LabelFor("lbl4", "PLU NAME:", name_, this), name_);
    fields->addRow(LabelFor("Label26", "Paragony z NIP", nipKind_, this), nipKind_);
    fields->addRow(LabelFor("Label25", "Customer NIP", nip_, this), nip_);
    auto* upperButtons = new QVBoxLayout;
    upperButtons->addWidget(search);
    upperButtons->addWidget(printTotals);
    upperButtons->addWidget(history_);
    upperButtons->addStretch();
    auto* filter = new QGridLayout;
    filter->addWidget(useDates_, 0, 0);
    filter->addWidget(dates, 1, 0);
    filter->addWidget(kind_, 0, 1, 2, 1);
    filter->addLayout(fields, 0, 2, 2, 1);
    filter->addWidget(canceled_, 2, 2);
    filter->addLayout(upperButtons, 0, 3, 3, 1);
    // Column 4 is empty and takes all spare width, so the filter columns keep their natural size.
    filter->setColumnStretch(4, 1);

    totals_ = new QTableView(this);
    totals_->setObjectName("DBGrid1");
    totals_->setModel(&totalsModel_);
    ShapeResultTable(*totals_, true);
    totalsModel_.Shape(*totals_);
    totals_->setAccessibleName("Articles");
    AddTableMenu(*totals_, context_.dialogs);
    lines_ = new QTableView(this);
    lines_->setObjectName("DBGrid4");
    lines_->setModel(&linesModel_);
    ShapeResultTable(*lines_, false);
    linesModel_.Shape(*lines_);
    lines_->setAccessibleName("Lines");
    AddTableMenu(*lines_, context_.dialogs);
    auto* lower = new QWidget(this);
    auto* lowerLayout = new QHBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* lowerButtons = new QVBoxLayout;
    lowerButtons->addWidget(searchLines);
    lowerButtons->addWidget(printLines);
    lowerButtons->addStretch();
    lowerLayout->addLayout(lowerButtons);
    lowerLayout->addWidget(lines_, 1);
    // The splitter shares the height between the totals and the lower part, which holds the lines'
    // buttons beside their table.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(totals_);
    split->addWidget(lower);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filter);
    layout->addWidget(split, 1);

    // Makes, for a member function, a slot that calls it inside Guarded with the page's dialogs;
    // the inner lambda captures by reference and is only called within that same Guarded call.
    const auto guarded = [this](void (TSaleReceiptPage::*action)()) {
        return [this, action] { Guarded(context_.dialogs, this, [&] { (this->*action)(); }); };
    };
    connect(search, &QPushButton::clicked, this, guarded(&TSaleReceiptPage::SearchTotals));
    connect(searchLines, &QPushButton::clicked, this, guarded(&TSaleReceiptPage::SearchLines));
    connect(printTotals, &QPushButton::clicked, this, guarded(&TSaleReceiptPage::PrintTotals));
    connect(printLines, &QPushButton::clicked, this, guarded(&TSaleReceiptPage::PrintLines));
    connect(history_, &QPushButton::clicked, this, guarded(&TSaleReceiptPage::History));
    connect(useDates_, &QCheckBox::toggled, this, [this] { ApplyRules(); });
    connect(kind_, &TRadioGroup::Clicked, this, [this] { ApplyRules(); });
    connect(nipKind_, &QComboBox::currentIndexChanged, this, [this] {
        nip_->clear(); // a NIP typed for one kind is not meant for another
        ApplyRules();
    });
    // Run once here so the enabled states match the starting values before any signal fires.
    ApplyRules();
}

// Dates follow the check box, the rate box is on only for kind 0, and the NIP field only for NIP
// kind 3.
void TSaleReceiptPage::ApplyRules() {
    from_->setEnabled(useDates_->isChecked());
    to_->setEnabled(useDates_->isChecked());
    rate_->setEnabled(kind_->ItemIndex() == 0);
    nip_->setEnabled(nipKind_->currentIndex() == 3);
}

TSaleFilter TSaleReceiptPage::Filter() const {
    TSaleFilter f;
    // std::max turns a -1 index (nothing chosen) into item 0; for the NIP kind that means "Any".
    // Disabled controls are copied too, with kind and useDates beside them.
    f.kind = std::max(kind_->ItemIndex(), 0);
    f.rate = rate_->currentText().toStdString();
    f.namePart = name_->text().toStdString();
    f.nip = static_cast<TNipKind>(std::max(nipKind_->currentIndex(), 0));
    f.customerNip = nip_->text().toStdString();
    f.useDates = useDates_->isChecked();
    f.from = from_->date();
    f.to = to_->date();
    return f;
}

void TSaleReceiptPage::SearchTotals() {
    // With no index, the session's card problem is shown and the table keeps its rows.
    TEJDatabase* index = context_.session.Index();
    if (!index) {
        context_.dialogs.Message(this,
                                 QString::fromStdString(context_.session.CardActionsProblem()));
        return;
    }
    TSaleTotalsResult result =
        RunSaleTotals(index->Connection(), Filter(), SearchTextsOf(Language()));
    // On failure the message is shown and the old rows stay.
    if (!result.ok) {
        context_.dialogs.Message(this, QString::fromStdString(result.message));
        return;
    }
    totalsModel_.SetRows(std::move(result.rows));
    // Shape runs again after the rows change, as it did in the constructor.
    totalsModel_.Shape(*totals_);
}

void TSaleReceiptPage::SearchLines() {
    TEJDatabase* index = context_.session.Index();
    // Unlike SearchTotals, a missing index returns without a message, and so does an empty
    // selection.
    if (!index) return;
    // The selected articles, in the table's order.
    std::set<int> rows;
    // The set sorts ascending and ignores a repeated row: selecting row 4 and then row 1 gives the
    // names of rows 1 and 4.
    for (const QModelIndex& i : totals_->selectionModel()->selectedRows())
        rows.insert(i.row());
    if (rows.empty()) return;
    std::vector<std::string> names;
    // The row numbers come from this model's own selection, so they index Rows() directly.
    for (const int row : rows)
        names.push_back(totalsModel_.Rows()[static_cast<size_t>(row)].name);
    // Only this search passes IncludeCanceled; the totals search takes the filter alone.
    TSaleLinesResult result = RunSaleLines(index->Connection(), Filter(), IncludeCanceled(), names,
                                           SearchTextsOf(Language()));
    if (!result.ok) {
        context_.dialogs.Message(this, QString::fromStdString(result.message));
        return;
    }
    linesModel_.SetRows(std::move(result.rows));
    linesModel_.Shape(*lines_);
}

namespace {

// A table's shown texts in the journal's code page, for the print window.
std::vector<std::vector<std::string>> PrintRows(const TColumnsModel& model,
                                                const std::vector<int>& columns,
                                                const TCodePageConverter& page) {
    // Result row r holds, for columns {0, 1, 2}, cells (r,0), (r,1) and (r,2), in the order of the
    // columns list.
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        std::vector<std::string> fields;
        for (const int column : columns)
            fields.push_back(page.FromUtf8(model.Cell(row, column).toStdString()));
        rows.push_back(std::move(fields));
    }
    return rows;
}

std::vector<std::string> Titles(const TColumnsModel& model, const std::vector<int>& columns,
                                const TCodePageConverter& page) {
    // Same columns in the same order as PrintRows, so each title sits over its field.
    std::vector<std::string> titles;
    for (const int column : columns)
        titles.push_back(page.FromUtf8(
            model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString()));
    return titles;
}

} // namespace

std::vector<std::string> TSaleReceiptPage::TotalsPrintText() const {
    // The code page is read from the settings at each print, so a change made on another page
    // applies to the next print.
    const TCodePageConverter page(Settings().CodePage);
    const std::vector<int> columns{0, 1, 2};
    return TablePrintText(Titles(totalsModel_, columns, page),
                          PrintRows(totalsModel_, columns, page), kSaleTotalsPrintWidths);
}

std::vector<std::string> TSaleReceiptPage::LinesPrintText() const {
    const TCodePageConverter page(Settings().CodePage);
    const std::vector<int> columns{0, 1, 2, 3, 4, 9};
    return TablePrintText(Titles(linesModel_, columns, page), PrintRows(linesModel_, columns, page),
                          kSaleLinesPrintWidths);
}

void TSaleReceiptPage::Print(std::vector<std::string> text, int columns) {
    TfrmPrint window(context_.dialogs, std::move(text), columns, this);
    window.setWindowState(Qt::WindowMaximized);
    window.exec();
}

void TSaleReceiptPage::PrintTotals() {
    Print(TotalsPrintText(), 2);
}

void TSaleReceiptPage::PrintLines() {
    Print(LinesPrintText(), 1);
}

void TSaleReceiptPage::History() {
    // The button is off while this runs; the scope guard turns it on again on every return, early
    // ones included, and on an exception.
    history_->setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { history_->setEnabled(true); });
    const std::optional<QString> folder =
        context_.dialogs.ChooseFolder(this, FolderChooserTexts(), {});
    if (!folder) return;
    std::string path = QFile::encodeName(*folder).toStdString();
    // A trailing slash is added when missing: "/media/card" becomes "/media/card/".
    if (path.empty() || path.back() != '/') path += '/';
    const THistoryResult result = THistoryData(Language()).Build(path);
    // Called before the result is checked, so it runs after a failed build too, but not when the
    // folder choice is cancelled.
    if (OnHistoryDone) OnHistoryDone();
    if (!result.ok) {
        // Each message is shown in its own dialog, decoded with the file-name encoding.
        for (const std::string& message : result.Messages())
            context_.dialogs.Message(this, QFile::decodeName(QByteArray::fromStdString(message)));
        return;
    }
    std::vector<std::string> lines;
    int error = 0;
    // The built output is read back as lines; a read failure is reported with FileError and the
    // error code, and no window opens.
    if (!ReadTextLines(result.outputPath, lines, &error)) {
        context_.dialogs.Message(this, QString::fromStdString(FileError(result.outputPath, error)));
        return;
    }
    THistoryDataForm window(std::move(lines), this);
    window.exec();
}

// Empties both tables; the filter controls keep their values.
void TSaleReceiptPage::Clear() {
    totalsModel_.SetRows({});
    linesModel_.SetRows({});
}

} // namespace torvaej
