#include "mainwindow/filespage.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "ejrecords/language.h"
#include "ejrecords/settings.h"
#include "mainwindow/applycaptions.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/loadrun.h"
#include "mainwindow/progresswindow.h"
#include "mainwindow/session.h"
#include "mainwindow/sharedstate.h"

namespace torvaej {

namespace {

QString Shown(const char* key) {
    return QString::fromStdString(Language().Shown(key));
}

// A path is bytes: shown decoded, handed on as the file system names it.
std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

TFolderTableModel::TFolderTableModel(QObject* parent)
    : TRowsModel({{"RecID", "ID", -1, false},
                  {"ADate", "Date", 120},
                  {"FiscalCode", "Fiscal No.", 100},
                  {"CarrierNo", "CarrierNo"},
                  {"Directory", "Directory1"}},
                 parent) {}

QString TFolderTableModel::Field(const TDirectoryRow& r, int column) const {
    switch (column) {
    case 0:
        return QString::number(r.recId);
    case 1:
        return QString::fromStdString(r.addedAt);
    case 2:
        return QString::fromStdString(r.fiscalCode);
    case 3:
        return QString::number(r.carrierNo);
    case 4:
        return QFile::decodeName(QByteArray::fromStdString(r.directory));
    default:
        return {};
    }
}

TFilesPage::TFilesPage(TPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("Filestab");
    grid_ = new QTableView(this);
    grid_->setObjectName("DBGrid2");
    grid_->setModel(&model_);
    ShapeResultTable(*grid_, true);
    model_.Shape(*grid_);
    grid_->setAccessibleName("Folders");
    // A double-click does nothing: no handler.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
}

void TFilesPage::Refresh() {
    try {
        model_.SetRows(context_.session.Folders());
    } catch (const std::exception& e) {
        model_.SetRows({});
        context_.dialogs.Message(this, QString::fromStdString(e.what()));
    }
    model_.Shape(*grid_);
}

void TFilesPage::Show(const TResult& result) {
    // Each failed step on its own, labelled as the step it was.
    for (const std::string& problem : result.problems)
        context_.dialogs.Message(this, QString::fromStdString(problem));
    if (!result.ok && result.problems.empty() && !result.message.empty())
        context_.dialogs.Message(this, QString::fromStdString(result.message));
}

void TFilesPage::New() {
    Show(context_.session.New());
    Refresh();
}

// The folder last chosen ("DirStr"); empty when the settings file cannot
// be read (the chooser then starts where it likes).
std::string TFilesPage::LastFolder() {
    try {
        return ReadDirStr();
    } catch (const std::exception& e) {
        context_.dialogs.Message(this, QString::fromLocal8Bit(e.what()));
        return {};
    }
}

void TFilesPage::RememberFolder(const std::string& folder) {
    try {
        WriteDirStr(folder);
    } catch (const std::exception& e) {
        context_.dialogs.Message(this, QString::fromLocal8Bit(e.what()));
    }
}

void TFilesPage::Open() {
    // The folder table is emptied whether or not a folder is chosen.
    Show(context_.session.ForgetFolders());
    Refresh();
    const std::string last = LastFolder();
    const std::optional<QString> chosen = context_.dialogs.ChooseFolder(
        this, FolderChooserTexts(), QFile::decodeName(QByteArray::fromStdString(last)));
    if (chosen)
        OpenFolder(*chosen);
    else
        RememberFolder(last);
}

int TFilesPage::OpenFolder(const QString& folder) {
    Show(context_.session.Open(PathBytes(folder)));
    RememberFolder(PathBytes(folder));
    Refresh();
    return model_.rowCount();
}

void TFilesPage::Add() {
    const std::string last = LastFolder();
    const std::optional<QString> chosen = context_.dialogs.ChooseFolder(
        this, FolderChooserTexts(), QFile::decodeName(QByteArray::fromStdString(last)));
    if (chosen) Show(context_.session.Add(PathBytes(*chosen)));
    RememberFolder(chosen ? PathBytes(*chosen) : last);
    Refresh();
}

void TFilesPage::Load() {
    if (run_) return; // one load at a time
    // The selected rows, in the table's order.
    std::set<int> rows;
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows())
        rows.insert(index.row());
    std::vector<TDirectoryRow> selected;
    for (const int row : rows)
        selected.push_back(model_.Rows()[static_cast<size_t>(row)]);
    if (selected.empty()) {
        // Nothing selected: the data tables are emptied, and that is all.
        Show(context_.session.LoadNothing());
        return;
    }

    run_ = context_.session.StartLoad(selected);
    if (!run_) {
        context_.dialogs.Message(this,
                                 QString::fromStdString(context_.session.CardActionsProblem()));
        return;
    }
    TProgressfrm& progress = context_.progress;
    progress.SetTexts(Shown("s293"), Shown("s290"));
    progress.Update(0, 0);
    // The load runs on its own thread; this one paints the progress and
    // answers the window until it ends.
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        progress.Update(std::max(run_->Total(), 1), run_->Done());
        if (run_->Finished()) wait.quit();
    });
    poll.start();
    wait.exec();
    poll.stop();
    progress.hide();
    const TLoadSummary summary = run_->Summary();
    run_.reset();

    RecordLoad(SharedState(), static_cast<int32_t>(selected.size()), summary.lastFiscalCode,
               summary.lastCarrierNo, summary.files > 0);
    // What could not be loaded is said once, not lost.
    if (const std::string report = LoadReport(summary); !report.empty())
        context_.dialogs.Message(this, QFile::decodeName(QByteArray::fromStdString(report)));
    if (OnLoaded) OnLoaded(summary);
}

void TFilesPage::CancelLoad() {
    if (run_) run_->Cancel();
}

} // namespace torvaej
