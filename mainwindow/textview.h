#pragma once
// The text view every page shows journal text in: one row per stored line,
// shown by the display rule (bold where the line carries the bold mark),
// monospaced on a pale background, whole rows selected, no grid lines. The
// stored bytes stay as they are; only what is shown is decoded.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <string>
#include <vector>

#include "ejrecords/codepage.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

class TTextLinesModel : public QAbstractTableModel {
public:
    explicit TTextLinesModel(QObject* parent = nullptr);

    // Column 0 the shown line, column 1 the marker: "1" for a bold line.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // wholeLine: look for the marks in the whole line, not its first 40 bytes.
    void SetLines(std::vector<std::string> lines, TCodePage page, bool wholeLine = false);
    const std::vector<std::string>& Lines() const { return lines_; }
    QString Shown(int row) const;
    bool Bold(int row) const;

private:
    std::vector<std::string> lines_;
    std::vector<TShownLine> shown_;
    TCodePageConverter text_{TCodePage::Windows1250};
};

class TTextView : public QTableView {
public:
    TTextView(const QString& name, QWidget* parent = nullptr);

    void SetLines(std::vector<std::string> lines, bool wholeLine = false);
    const std::vector<std::string>& Lines() const { return model_.Lines(); }
    TTextLinesModel& Model() { return model_; }
    // The grid's font, at pixelSize; a point size overrides it (7 on small screens).
    void SetTextFont(int pixelSize, int pointSize = 0);
    // Whether bold lines are drawn bold (the history window draws all alike).
    void SetMarksDrawn(bool drawn);

private:
    TTextLinesModel model_;
    bool marksDrawn_ = true;
};

// The monospaced font of the text views: "Courier New", or the fixed-pitch
// font the system puts in its place.
QFont TextViewFont(int pixelSize);

} // namespace torvaej
