#pragma once
// The "Sale Receipt" page: article totals by tax rate, name, NIP kind and
// dates; the receipt lines behind the selected articles; both printable;
// and the device's history data.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <functional>

#include "ejdb/searches.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/pagecontext.h"
#include "mainwindow/radiogroup.h"

namespace torvaej {

class TSaleTotalsModel : public TRowsModel<TSaleTotal> {
public:
    explicit TSaleTotalsModel(QObject* parent = nullptr);

protected:
    QString Field(const TSaleTotal& row, int column) const override;
};

class TSaleLinesModel : public TRowsModel<TSaleLine> {
public:
    explicit TSaleLinesModel(QObject* parent = nullptr);

protected:
    QString Field(const TSaleLine& row, int column) const override;
};

class TSaleReceiptPage : public QWidget {
public:
    TSaleReceiptPage(TPageContext& context, QWidget* parent = nullptr);

    void SearchTotals(); // the upper "Search"
    void SearchLines();  // the lower "Search", for the selected articles
    void PrintTotals();
    void PrintLines();
    void History();
    void Clear();

    TSaleFilter Filter() const;
    bool IncludeCanceled() const { return canceled_->isChecked(); }
    // The print texts of the two tables, in the journal's code page.
    std::vector<std::string> TotalsPrintText() const;
    std::vector<std::string> LinesPrintText() const;

    QTableView& Totals() { return *totals_; }
    QTableView& Lines() { return *lines_; }
    TSaleTotalsModel& TotalsModel() { return totalsModel_; }
    TSaleLinesModel& LinesModel() { return linesModel_; }
    void ApplyRules();

    // After a history build, successful or not (the main window empties its
    // first two status panels).
    std::function<void()> OnHistoryDone;

private:
    void Print(std::vector<std::string> text, int columns);

    TPageContext& context_;
    TSaleTotalsModel totalsModel_;
    TSaleLinesModel linesModel_;
    QCheckBox* useDates_;
    QDateEdit *from_, *to_;
    TRadioGroup* kind_;
    QComboBox* rate_;
    QLineEdit* name_;
    QComboBox* nipKind_;
    QLineEdit* nip_;
    QCheckBox* canceled_;
    QPushButton* history_;
    QTableView* totals_;
    QTableView* lines_;
};

} // namespace torvaej
