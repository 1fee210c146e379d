#pragma once
// A result table's context menu, with "Save as CSV...": auditors take the
// tables into a spreadsheet. UTF-8, a header row, the columns as shown.

#include <QList>
#include <QTableView>
#include <string>

class QAction;

namespace torvaej {

class TDialogs;
class TColumnsModel;

// The shown columns of the model, titles first, as CSV.
std::string TableCsv(const TColumnsModel& model, const QTableView& view);

// Gives the table a context menu: the page's own actions first, then the export.
void AddTableMenu(QTableView& view, TDialogs& dialogs, const QList<QAction*>& actions = {});

} // namespace torvaej
