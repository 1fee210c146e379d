#pragma once
// The "Files" page: the registered card folders, and New, Open, Add and
// Load, which the toolbar runs while this page is shown.

#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>

#include "ejdb/cardload.h"
#include "mainwindow/columnsmodel.h"
#include "mainwindow/pagecontext.h"

namespace torvaej {

class TLoadRun;

class TFolderTableModel : public TRowsModel<TDirectoryRow> {
public:
    explicit TFolderTableModel(QObject* parent = nullptr);

protected:
    QString Field(const TDirectoryRow& row, int column) const override;
};

class TFilesPage : public QWidget {
public:
    TFilesPage(TPageContext& context, QWidget* parent = nullptr);

    void New();
    void Open();
    void Add();
    // Loads the selected folders with the progress window shown; returns
    // when the load has ended (the window keeps answering meanwhile).
    void Load();
    // Registers folder as "Open" would, without the chooser (the program's
    // command line); answers how many folders the table then shows.
    int OpenFolder(const QString& folder);

    bool Loading() const { return run_ != nullptr; }
    // Asks a running load to stop after the data file it is importing.
    void CancelLoad();
    // Called after a Load has ended (the main window shows the Report page).
    std::function<void(const TLoadSummary&)> OnLoaded;

    QTableView& Grid() { return *grid_; }
    TFolderTableModel& Folders() { return model_; }
    void Refresh();

private:
    void Show(const TResult& result);
    std::string LastFolder();
    void RememberFolder(const std::string& folder);

    TPageContext& context_;
    TFolderTableModel model_;
    QTableView* grid_;
    std::unique_ptr<TLoadRun> run_;
};

} // namespace torvaej
