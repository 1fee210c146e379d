/*
 * Exports a result table to CSV and gives the table its right-click menu. TableCsv reads the
 * model's header titles and cell texts for the columns the view does not hide. It turns each row
 * into one line through CsvLine. AddTableMenu makes a "Save as CSV..." action owned by the view.
 * On a custom context-menu request, it shows the page's actions, then that action. Triggering the
 * action asks for a file name, writes TableCsv's text with ReplaceFile, and reports a failure
 * through TDialogs.
 */
#include "mainwindow/tableexport.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include "ejrecords/files.h"
#include "ejrecords/texthelpers.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/dialogs.h"

namespace torvaej {

// Hidden columns are checked on each call, so the CSV follows what the view hides at that moment.
// Columns come in model index order, not in the order the view may have moved them to.
std::string TableCsv(const TColumnsModel& model, const QTableView& view) {
    std::vector<int> shown;
    std::vector<std::string> titles;
    for (int column = 0; column < model.columnCount(); ++column) {
        if (view.isColumnHidden(column)) continue;
        shown.push_back(column);
        titles.push_back(
            model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    }
    std::string csv = CsvLine(titles);
    for (int row = 0; row < model.rowCount(); ++row) {
        std::vector<std::string> fields;
        for (const int column : shown)
            fields.push_back(model.Cell(row, column).toStdString());
        csv += CsvLine(fields);
    }
    return csv;
}

void AddTableMenu(QTableView& view, TDialogs& dialogs, const QList<QAction*>& actions) {
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    auto* exportCsv = new QAction("Save as CSV...", &view);
    exportCsv->setObjectName(view.objectName() + "_SaveCsv");
    // The lambda holds the view and the dialogs by reference, so the dialogs object must outlive
    // the view.
    QObject::connect(exportCsv, &QAction::triggered, &view, [&view, &dialogs] {
        // Only a TColumnsModel can be exported; with any other model the action does nothing.
        const auto* model = dynamic_cast<const TColumnsModel*>(view.model());
        if (!model) return;
        const std::optional<QString> name = dialogs.SaveFileName(&view, "CSV (*.csv)", "csv");
        if (!name) return;
        // The chosen name is turned into the file system's byte encoding so ReplaceFile gets a
        // byte path.
        const std::string path = QFile::encodeName(*name).toStdString();
        // A non-zero result from ReplaceFile is the error code; FileError turns it into the text
        // shown.
        if (const int error = ReplaceFile(path, TableCsv(*model, view)); error != 0)
            dialogs.Message(&view,
                            QFile::decodeName(QByteArray::fromStdString(FileError(path, error))));
    });
    QObject::connect(&view, &QWidget::customContextMenuRequested, &view,
                     [&view, actions, exportCsv](const QPoint& at) {
                         QMenu menu(&view);
                         menu.addActions(actions);
                         // The separator is added only when page actions exist, so a menu holding
                         // only the export starts with no line.
                         if (!actions.isEmpty()) menu.addSeparator();
                         menu.addAction(exportCsv);
                         menu.exec(view.viewport()->mapToGlobal(at));
                     });
}

} // namespace torvaej
