#pragma once
// The "Report" page: find documents by type, carrier, date or number, read
// the selected ones one after another, print or save them.

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include "ejdb/searches.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/pagecontext.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/textview.h"

namespace torvaej {

class TDocumentTableModel : public TRowsModel<TDocumentRow> {
public:
    explicit TDocumentTableModel(QObject* parent = nullptr);

protected:
    QString Field(const TDocumentRow& row, int column) const override;
};

class TReportPage : public QWidget {
public:
    TReportPage(TPageContext& context, QWidget* parent = nullptr);

    // "Search": the filter's documents in the grid; the text view stays.
    void Search();
    // The selected documents, in the table's order, into EJData.txt and the
    // text view. A document that cannot be read is said, and the view
    // emptied: what it showed before is no longer what is selected.
    void Rebuild();
    void SelectAll();
    void InvertSelection();
    // "Print&Save": the shown documents in the print window, three columns.
    void PrintAndSave();
    // The state after New, Open and a type change: no documents, no text.
    void Clear();
    // The fiscal code of the documents on show; empty when they mix codes
    // or none is shown. This page's own: a read on another page leaves it.
    const std::string& ShownFiscalCode() const { return shownFiscalCode_; }

    QTableView& Grid() { return *grid_; }
    TDocumentTableModel& Documents() { return model_; }
    TTextView& Text() { return *text_; }
    TReportFilter Filter() const;
    void ApplyRangeRule();

private:
    void ShowWaitNotice();

    TPageContext& context_;
    TDocumentTableModel model_;
    QComboBox* type_;
    QLineEdit* carrier_;
    TRadioGroup* range_;
    QDateEdit *dateFrom_, *dateTo_;
    QLineEdit *numberFrom_, *numberTo_;
    QWidget *dateGroup_, *numberGroup_;
    QTableView* grid_;
    TTextView* text_;
    std::string shownFiscalCode_;
    bool selecting_ = false; // Select All or Invert at work: one rebuild at the end
};

} // namespace torvaej
