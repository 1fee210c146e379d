/*
 * Builds the report page, with a filter panel on the left and a splitter holding the result table
 * and a text view on the right. Search turns the filter controls into a TReportFilter, runs it
 * against the session's index and fills the table model. Any change of the table's selection then
 * rebuilds the text view from the selected rows through a zero-delay timer. The selecting_ flag is
 * shared state: while it is set, selection changes made by the code do not start that timer.
 * SelectAll and InvertSelection therefore call Rebuild themselves, once.
 */
#include "mainwindow/reportpage.h"

#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "ejrecords/codepage.h"
#include "ejrecords/language.h"
#include "ejrecords/settings.h"
#include "mainwindow/controls.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/printwindow.h"
#include "mainwindow/session.h"
#include "mainwindow/tableexport.h"

namespace torvaej {

// The column order here is the order Field's switch follows; column 3 is the text file's path.
TDocumentTableModel::TDocumentTableModel(QObject* parent)
    : TRowsModel({{"SaleDate", "Date", 106},
                  {"iTypeName", "Document Type", 124},
                  {"SNo_1", "Receipt Number", 113},
                  {"txtfile", "", -1, false},
                  {"CarrierNo", "CarrierNo", 98},
                  {"FiscalCode", "FiscalCode", 91}},
                 parent) {}

QString TDocumentTableModel::Field(const TDocumentRow& r, int column) const {
    switch (column) {
    case 0:
        return QString::fromStdString(r.saleDate);
    case 1:
        return QString::fromStdString(r.typeName);
    case 2:
        return QString::fromStdString(r.number);
    case 3:
        // The path is held as file-system bytes, so decodeName, not fromStdString, turns it into
        // text.
        return QFile::decodeName(QByteArray::fromStdString(r.textFile));
    case 4:
        return QString::number(r.carrierNo);
    case 5:
        return QString::fromStdString(r.fiscalCode);
    default:
        return {};
    }
}

TReportPage::TReportPage(TPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("TabSheet4");

    auto* filter = new QGroupBox("Filter", this);
    filter->setObjectName("GroupBox10");
    type_ = new QComboBox(filter);
    type_->setObjectName("ComboBox3");
    type_->setEditable(true); // a type name may be typed
    // NoInsert keeps typed names out of the list, so the items and their indices stay as Filter
    // expects them.
    type_->setInsertPolicy(QComboBox::NoInsert);
    type_->addItems({"All Report", "SaleCopy", "ZReportCopy", "change Tax document",
                     "change Currence document", "NotFiscalCopy", "All fiscal"});
    carrier_ = DigitsField("Edit2", 0, filter);
    range_ = new TRadioGroup("RadioGroup2", {"Without date/numbers", "By date", "By numbers"}, 1,
                             filter);
    range_->setAccessibleName("Range");
    range_->SetItemIndex(0);
    auto* dates = new QGroupBox("Date Range", filter);
    dates->setObjectName("GroupBox11");
    dateFrom_ = DatePicker("DateTimePicker3", dates);
    dateTo_ = DatePicker("DateTimePicker4", dates);
    auto* datesLayout = new QFormLayout(dates);
    datesLayout->addRow(LabelFor("Label20", "Form:", dateFrom_, dates), dateFrom_);
    datesLayout->addRow(LabelFor("Label21", "To:", dateTo_, dates), dateTo_);
    auto* numbers = new QGroupBox("Number Range", filter);
    numbers->setObjectName("GroupBox12");
    numberFrom_ = DigitsField("Edit4", 6, numbers);
    numberTo_ = DigitsField("Edit3", 6, numbers);
    auto* numbersLayout = new QFormLayout(numbers);
    numbersLayout->addRow(LabelFor("Label22", "Form:", numberFrom_, numbers), numberFrom_);
    numbersLayout->addRow(LabelFor("Label23", "To:", numberTo_, numbers), numberTo_);
    dateGroup_ = dates;
    numberGroup_ = numbers;

    auto* search = new QPushButton("Search", filter);
    search->setObjectName("BitBtn3");
    auto* print = new QPushButton("Print&&Save", filter);
    print->setObjectName("BitBtn4");

    auto* filterLayout = new QVBoxLayout(filter);
    auto* fields = new QFormLayout;
    fields->addRow(LabelFor("Label18", "Document Type", type_, filter), type_);
    fields->addRow(LabelFor("Label19", "CarrierNo:", carrier_, filter), carrier_);
    filterLayout->addLayout(fields);
    filterLayout->addWidget(range_);
    filterLayout->addWidget(dates);
    filterLayout->addWidget(numbers);
    filterLayout->addWidget(search);
    filterLayout->addWidget(print);
    filterLayout->addStretch();
    filter->setMaximumWidth(280);

    grid_ = new QTableView(this);
    grid_->setObjectName("DBGrid6");
    grid_->setModel(&model_);
    ShapeResultTable(*grid_, true);
    model_.Shape(*grid_);
    auto* selectAll = new QAction("Select All", grid_);
    selectAll->setObjectName("SelectAll1");
    auto* invert = new QAction("Invert selection", grid_);
    invert->setObjectName("InvertSelection1");
    AddTableMenu(*grid_, context_.dialogs, {selectAll, invert});

    text_ = new TTextView("StringGrid2", this);
    text_->setAccessibleName("Documents");
    auto* split = new QSplitter(this);
    split->addWidget(grid_);
    split->addWidget(text_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(filter);
    layout->addWidget(split, 1);

    // guarded wraps a member action in Guarded with the page's dialogs, so the buttons, the menu
    // actions and the timer all run their action the same way.
    const auto guarded = [this](void (TReportPage::*action)()) {
        return [this, action] { Guarded(context_.dialogs, this, [&] { (this->*action)(); }); };
    };
    connect(search, &QPushButton::clicked, this, guarded(&TReportPage::Search));
    connect(print, &QPushButton::clicked, this, guarded(&TReportPage::PrintAndSave));
    connect(selectAll, &QAction::triggered, this, guarded(&TReportPage::SelectAll));
    connect(invert, &QAction::triggered, this, guarded(&TReportPage::InvertSelection));
    connect(range_, &TRadioGroup::Clicked, this, [this] { ApplyRangeRule(); });
    // A new document type makes the listed results stale, so the table and the text are both
    // cleared.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] { Clear(); });
    // A click or a key that changes the selection shows it; one rebuild per
    // change, however many rows it touched.
    auto* rebuild = new QTimer(this);
    rebuild->setSingleShot(true);
    rebuild->setInterval(0);
    connect(rebuild, &QTimer::timeout, this, guarded(&TReportPage::Rebuild));
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, rebuild] {
        // Restarting a pending single-shot timer merges all the signals of one event-loop pass
        // into a single Rebuild.
        if (!selecting_) rebuild->start();
    });
    // Run once here so the enabled states of the groups match the initial choice 0.
    ApplyRangeRule();
}

void TReportPage::ApplyRangeRule() {
    dateGroup_->setEnabled(range_->ItemIndex() == 1);
    numberGroup_->setEnabled(range_->ItemIndex() == 2);
}

TReportFilter TReportPage::Filter() const {
    TReportFilter f;
    const QString typed = type_->currentText();
    // Typed text counts as a list item only when it equals the current item's text exactly. For
    // example, "sale" typed while item 1 is current is sent as typedType.
    if (type_->currentIndex() >= 0 && typed == type_->itemText(type_->currentIndex()))
        f.typeItem = type_->currentIndex();
    else
        f.typedType = typed.toStdString();
    const QString carrier = carrier_->text().trimmed();
    // Empty means no carrier filter (0). Text that is not a number also gives 0 from toInt.
    f.carrierNo = carrier.isEmpty() ? 0 : carrier.toInt();
    f.byDate = range_->ItemIndex() == 1;
    // The dates and numbers are always copied; byDate and byNumbers say which of them, if either,
    // applies.
    f.from = dateFrom_->date();
    f.to = dateTo_->date();
    f.byNumbers = range_->ItemIndex() == 2;
    f.numberFrom = numberFrom_->text().toStdString();
    f.numberTo = numberTo_->text().toStdString();
    return f;
}

void TReportPage::Search() {
    TEJDatabase* index = context_.session.Index();
    // Without an index, the session's reason is shown and the table is left as it was.
    if (!index) {
        context_.dialogs.Message(this,
                                 QString::fromStdString(context_.session.CardActionsProblem()));
        return;
    }
    TReportResult result =
        RunReportSearch(index->Connection(), Filter(), SearchTextsOf(Language()));
    if (!result.ok) {
        context_.dialogs.Message(this, QString::fromStdString(result.message));
        return;
    }
    selecting_ = true; // a new list: the text view stays until the next choice
    model_.SetRows(std::move(result.rows));
    model_.Shape(*grid_);
    selecting_ = false;
}

void TReportPage::Rebuild() {
    std::set<int> rows;
    // The set drops duplicates and sorts by row, so documents follow table order whatever order
    // they were selected in.
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows())
        rows.insert(index.row());
    std::vector<TDocumentRow> selected;
    for (const int row : rows)
        selected.push_back(model_.Rows()[static_cast<size_t>(row)]);
    const TShownText shown = RebuildShownText(selected);
    if (!shown.ok) {
        // The view must not go on showing documents that are not the selection.
        shownFiscalCode_.clear();
        text_->SetLines({});
        context_.dialogs.Message(this, QFile::decodeName(QByteArray::fromStdString(shown.message)));
        return;
    }
    // shownFiscalCode_ is set only by a successful rebuild; a failed one clears it above.
    shownFiscalCode_ = shown.shownFiscalCode;
    text_->SetLines(shown.lines, true);
}

void TReportPage::ShowWaitNotice() {
    // Shown until the documents replace it: a long selection takes a moment.
    text_->SetLines({TCodePageConverter(Settings().CodePage).FromUtf8(Language().Caption("s290"))});
    // repaint draws at once, instead of waiting for the event loop that the following selection
    // work would hold up.
    text_->repaint();
}

void TReportPage::SelectAll() {
    ShowWaitNotice();
    selecting_ = true;
    // With selecting_ set, the changes made by selectAll queue no timer; Rebuild then runs once,
    // directly.
    grid_->selectAll();
    selecting_ = false;
    Rebuild();
}

void TReportPage::InvertSelection() {
    ShowWaitNotice();
    selecting_ = true;
    QItemSelection all(model_.index(0, 0),
                       model_.index(model_.rowCount() - 1, model_.columnCount() - 1));
    // Toggling the range from the first cell to the last, by rows, flips the selected state of
    // every row.
    grid_->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    selecting_ = false;
    Rebuild();
}

void TReportPage::PrintAndSave() {
    // The documents on show, as EJData.txt holds them.
    TfrmPrint window(context_.dialogs, text_->Lines(), 3, this);
    window.setWindowState(Qt::WindowMaximized);
    // exec blocks until the dialog closes, so the dialog on the stack lives long enough.
    window.exec();
}

void TReportPage::Clear() {
    selecting_ = true;
    // Emptying the model drops the selection. selecting_ keeps that from queuing a rebuild, and
    // the text is emptied directly instead.
    model_.SetRows({});
    selecting_ = false;
    text_->SetLines({});
    shownFiscalCode_.clear();
}

} // namespace torvaej
