/*
 * Shows journal lines in a two-column table model, drawn by a custom delegate. SetLines runs the
 * display rule on every stored line once and keeps the results beside the raw bytes. data() only
 * decodes text through the code page converter. Column 1 carries "1" for bold lines and stays
 * hidden. The delegate reads it from the same row to choose a bold font. The delegate holds a
 * reference to the view's marksDrawn_ flag, so SetMarksDrawn only needs a repaint to take effect.
 */
#include "mainwindow/textview.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include "ejrecords/settings.h"

namespace torvaej {

namespace {

// The pale background of the journal text.
const QColor kPaper(0xFF, 0xFF, 0xE8);

// Cells as the journal views draw them: the rectangle shrunk by one pixel at
// top and bottom is filled, and the text starts 6 pixels in and 2 down.
class TLineDelegate : public QStyledItemDelegate {
public:
    // marksDrawn is kept by reference, not copied, so the view's flag is read at each paint.
    TLineDelegate(const bool& marksDrawn, QObject* parent)
        : QStyledItemDelegate(parent), marksDrawn_(marksDrawn) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Save and restore keep this cell's font and pen from leaking into the next cell the
        // painter draws.
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        // The one-pixel gap at top and bottom separates rows; the row height set in SetTextFont
        // leaves room for it.
        const QRect cell = option.rect.adjusted(0, 1, 0, -1);
        painter->fillRect(cell, selected ? option.palette.highlight() : QBrush(kPaper));
        QFont font = option.font;
        // Bold needs both the view's flag and the hidden marker column of the same row holding
        // "1".
        font.setBold(marksDrawn_ && index.sibling(index.row(), 1).data().toString() == "1");
        painter->setFont(font);
        painter->setPen(selected ? option.palette.highlightedText().color() : Qt::black);
        // The text starts 6 pixels in and 1 pixel below the shrunk cell, which is 2 below the row
        // top. It is drawn as one line, with no wrapping.
        painter->drawText(cell.adjusted(6, 1, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data().toString());
        painter->restore();
    }

private:
    const bool& marksDrawn_;
};

} // namespace

TTextLinesModel::TTextLinesModel(QObject* parent) : QAbstractTableModel(parent) {}

int TTextLinesModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root parent has rows, so no index has children.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int TTextLinesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant TTextLinesModel::data(const QModelIndex& index, int role) const {
    // Only the display role is answered; font and colours come from the delegate.
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    if (index.column() == 0) return Shown(index.row());
    return Bold(index.row()) ? QString("1") : QString();
}

void TTextLinesModel::SetLines(std::vector<std::string> lines, TCodePage page, bool wholeLine) {
    beginResetModel();
    // The converter is rebuilt only when the code page changes.
    if (text_.Page() != page) text_ = TCodePageConverter(page);
    lines_ = std::move(lines);
    shown_.clear();
    // shown_ is built in step with lines_, so row n of one always matches row n of the other.
    shown_.reserve(lines_.size());
    for (const std::string& line : lines_)
        shown_.push_back(ApplyDisplayRule(line, wholeLine));
    endResetModel();
}

QString TTextLinesModel::Shown(int row) const {
    // Rows out of range give an empty string.
    if (row < 0 || row >= rowCount()) return {};
    return QString::fromStdString(text_.ToUtf8(shown_[static_cast<size_t>(row)].text));
}

bool TTextLinesModel::Bold(int row) const {
    // Rows out of range count as not bold.
    return row >= 0 && row < rowCount() && shown_[static_cast<size_t>(row)].bold;
}

QFont TextViewFont(int pixelSize) {
    QFont font("Courier New");
    // The TypeWriter hint lets the system choose a fixed-pitch font when "Courier New" is absent.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

TTextView::TTextView(const QString& name, QWidget* parent) : QTableView(parent) {
    setObjectName(name);
    setModel(&model_);
    // The delegate gets the view as parent and a reference to marksDrawn_, which SetMarksDrawn
    // later changes.
    setItemDelegate(new TLineDelegate(marksDrawn_, this));
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setVisible(false);
    verticalHeader()->setVisible(false);
    // The marker column stays hidden; the delegate still reads it through sibling().
    setColumnHidden(1, true);
    QPalette paper = palette();
    paper.setColor(QPalette::Base, kPaper);
    setPalette(paper);
    SetTextFont(13);
}

void TTextView::SetTextFont(int pixelSize, int pointSize) {
    QFont font = TextViewFont(pixelSize);
    // A positive point size replaces the pixel size just set; 0 keeps the pixel size.
    if (pointSize > 0) font.setPointSize(pointSize);
    setFont(font);
    const QFontMetrics metrics(font);
    // 4 pixels over the font height: the delegate shrinks the cell by 1 pixel at top and bottom
    // and drops the text 1 more.
    verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    // With the header hidden, column 0 is a fixed 1600 pixels, so long lines scroll instead of
    // being cut.
    setColumnWidth(0, 1600);
    // A printed line is 40 characters: the view is never narrower than one.
    setMinimumWidth(metrics.horizontalAdvance(QString(40, 'M')) + 6 + 2 * frameWidth() +
                    verticalScrollBar()->sizeHint().width() + 4);
}

void TTextView::SetMarksDrawn(bool drawn) {
    marksDrawn_ = drawn;
    // Only a repaint is needed, because the delegate reads the flag by reference.
    viewport()->update();
}

void TTextView::SetLines(std::vector<std::string> lines, bool wholeLine) {
    // The code page is read from the settings on each call, so a changed setting applies at the
    // next load.
    model_.SetLines(std::move(lines), Settings().CodePage, wholeLine);
    // The model reset can bring back header section state, so the marker column is hidden again.
    setColumnHidden(1, true);
}

} // namespace torvaej
