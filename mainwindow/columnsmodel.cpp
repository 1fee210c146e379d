/*
 * Implements the column half of a result table: field names, titles, alignment, widths and
 * visibility. The row count and cell text come from a derived model through Cell. Titles are set
 * after construction through SetTitle, which the caption code calls, and it signals the change so
 * the header repaints. Shape and ShapeResultTable set widths, hidden columns and behaviour on a
 * QTableView; Shape expects the view to be showing this model.
 */
#include "mainwindow/columnsmodel.h"

#include <QHeaderView>
#include <algorithm>

namespace torvaej {

TColumnsModel::TColumnsModel(std::vector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

int TColumnsModel::columnCount(const QModelIndex& parent) const {
    // In a table model a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections give an empty QVariant.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].title;
    return {};
}

QVariant TColumnsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columns_[static_cast<size_t>(index.column())].alignment);
    return {};
}

int TColumnsModel::ColumnOf(QStringView field) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field == field) return static_cast<int>(i);
    return -1;
}

bool TColumnsModel::SetTitle(QStringView field, const QString& title) {
    const int column = ColumnOf(field);
    if (column < 0) return false;
    columns_[static_cast<size_t>(column)].title = title;
    // Without this signal the header keeps showing the old title.
    emit headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

void TColumnsModel::Shape(QTableView& view) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const int column = static_cast<int>(i);
        view.setColumnHidden(column, !columns_[i].visible);
        if (!columns_[i].visible) continue;
        // The given width at least, wider where the text needs it: a date
        // cut to "2026-12-13 ..." helps nobody.
        view.resizeColumnToContents(column);
        // A given width of 80 with contents needing 120 gives 120; contents needing 60 give 80. A
        // width of -1 lets the contents decide.
        view.setColumnWidth(column, std::max(view.columnWidth(column), columns_[i].width));
    }
}

void ShapeResultTable(QTableView& view, bool multipleRows) {
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(multipleRows ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.verticalHeader()->setVisible(false);
    // The row height is the font's height plus 6 pixels.
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setStretchLastSection(true);
    view.setAlternatingRowColors(true);
}

} // namespace torvaej
