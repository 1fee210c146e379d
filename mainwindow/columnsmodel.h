#pragma once
// The column set of a result table: field names, titles (set by the
// captions), widths, visibility and alignment; the rows come from a page's
// plain classes through the derived model.

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <vector>

namespace torvaej {

struct TColumn {
    QString field;
    QString title;
    int width = -1; // -1: the view's default
    bool visible = true;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

class TColumnsModel : public QAbstractTableModel {
public:
    explicit TColumnsModel(std::vector<TColumn> columns, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The column of a field; -1 when there is none.
    int ColumnOf(QStringView field) const;
    // Sets a column's title; false when the field is not a column.
    bool SetTitle(QStringView field, const QString& title);
    // Widths and hidden columns onto a view showing this model: each column
    // its given width, or what its title and rows need when that is more.
    void Shape(QTableView& view) const;
    // A cell as text, for the view and for tests.
    virtual QString Cell(int row, int column) const = 0;

protected:
    std::vector<TColumn> columns_;
};

// A table of rows of one plain type, shown through Cell.
template <class Row> class TRowsModel : public TColumnsModel {
public:
    using TColumnsModel::TColumnsModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QString Cell(int row, int column) const override {
        return row < 0 || row >= rowCount() ? QString()
                                            : Field(rows_[static_cast<size_t>(row)], column);
    }
    void SetRows(std::vector<Row> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<Row>& Rows() const { return rows_; }

protected:
    // One field of a row as shown.
    virtual QString Field(const Row& row, int column) const = 0;

private:
    std::vector<Row> rows_;
};

// A read-only result table: whole-row selection, several rows at once when
// asked, no editing; the shape of every table of the pages.
void ShapeResultTable(QTableView& view, bool multipleRows);

} // namespace torvaej
