// The Files page: New, Open, Add and Load of the sample card with the
// progress window, the problems of a damaged card in one message, a close
// during a load, and shutdown emptying the index.

#include <QAction>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "ejdb/database.h"
#include "ejrecords/language.h"
#include "ejrecords/sdcard.h"
#include "ejrecords/settings.h"
#include "mainwindow/sharedstate.h"
#include "tests/mainwindow/uisupport.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"
#include "tests/support/yearcard.h"

namespace torvaej::ui {
namespace {

namespace fs = std::filesystem;

// What torvaej-cli's load prints for the same card, in its own program folder.
std::string CliLoad(const std::string& card) {
    // The CLI gets its own program folder, emptied first, so it loads into a fresh index and its
    // counts compare like with like.
    const std::string home = ProgramFolder() + "-cli";
    fs::remove_all(home);
    fs::create_directories(home);
    // Standard error is discarded so only the printed report is captured. The paths are
    // single-quoted for the shell.
    const std::string command =
        ExecutableFolder() + "/torvaej-cli --home '" + home + "' load '" + card + "' 2>/dev/null";
    std::string out;
    // If popen fails, the returned empty string makes the caller's find fail, so the test reports
    // the problem instead of passing.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        // fgets reads at most 511 characters at a time. Longer lines arrive in pieces, and every
        // piece is appended to out.
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// The caller searches the CLI's output for this string, so its wording and spacing must match what
// the CLI prints.
std::string Counts(const TIndexCounts& n) {
    return "documents=" + std::to_string(n.documents) + " sales=" + std::to_string(n.sales) +
           " nip=" + std::to_string(n.nips) + " zreports=" + std::to_string(n.zreports);
}

void SelectAll(TFilesPage& page) {
    // Load works on the grid's selected rows, so the tests select all of them before loading.
    page.Grid().selectAll();
}

TEST(FilesPage, OpenAndLoadTheSampleCardAsTheCliDoes) {
    const std::string home = FreshHome("sample");
    ejw::WriteFileText(home + "/duDezaro.ini", "[set]\nLanguage=English\n");
    TWindow w;
    TFilesPage& files = w.window.Files();
    // The dialog stub hands out queued answers in order. This one is the folder that the following
    // Open will choose.
    w.dialogs.folders.push_back(QString(TORVAEJ_SAMPLE_CARD));
    files.Open();
    EXPECT_EQ(w.dialogs.chooserTexts.caption, QString::fromStdString(Language().Caption("s285")));
    // Opening the card lists its carrier folders and stores the chosen path as the read directory.
    ASSERT_EQ(files.Folders().rowCount(), 3) << "the three carrier folders under the card";
    EXPECT_EQ(ReadDirStr(), TORVAEJ_SAMPLE_CARD);
    QStringList codes;
    for (int row = 0; row < files.Folders().rowCount(); ++row)
        codes << files.Folders().Cell(row, 2) + "/" + files.Folders().Cell(row, 3);
    EXPECT_TRUE(codes.contains("XQZ 5550001234/1")) << codes.join(", ").toStdString();
    Grab(w.window, "files-open");

    // The progress window is up while the load runs.
    bool progressSeen = false;
    // The timer polls every 5 ms while Load runs. It can only fire if Load processes events, which
    // progressSeen then proves.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The first time the progress window is seen, its modality is checked and a screenshot is
        // taken. Later ticks only keep the flag set.
        if (!progressSeen && w.progress.isVisible()) {
            EXPECT_EQ(w.progress.windowModality(), Qt::ApplicationModal);
            Grab(w.progress, "progress");
        }
        progressSeen |= w.progress.isVisible();
    });
    watch.start(5);
    SelectAll(files);
    files.Load();
    watch.stop();
    EXPECT_TRUE(progressSeen);
    // After the load the progress window is hidden again, and loading the sample card raised no
    // message.
    EXPECT_FALSE(w.progress.isVisible());
    EXPECT_EQ(w.progress.windowTitle(), QString::fromStdString(Language().Shown("s293")));
    EXPECT_TRUE(w.dialogs.messages.empty()) << w.dialogs.All();

    const TIndexCounts n = CountIndexRows(w.session.Index()->Connection());
    EXPECT_GT(n.documents, 0);
    // The window and the CLI must end with the same index counts for the same card.
    const std::string cli = CliLoad(TORVAEJ_SAMPLE_CARD);
    EXPECT_NE(cli.find(Counts(n)), std::string::npos) << "CLI: " << cli << "window: " << Counts(n);
    EXPECT_EQ(SharedState().LoadedFolderCount, 3);
    EXPECT_FALSE(SharedState().CurrentFiscalCode.empty());
    Grab(w.window, "files-loaded");

    // Load with nothing selected empties the data tables and does nothing else.
    files.Grid().clearSelection();
    // Reset, so the next check shows that a Load with nothing selected never opens the progress
    // window.
    progressSeen = false;
    watch.start(5);
    files.Load();
    watch.stop();
    EXPECT_FALSE(progressSeen);
    EXPECT_EQ(CountIndexRows(w.session.Index()->Connection()).documents, 0);
    EXPECT_EQ(files.Folders().rowCount(), 3) << "the folders stay registered";
    // The folder count of the previous real load stays.
    EXPECT_EQ(SharedState().LoadedFolderCount, 3) << "a Load of nothing is no Load";

    // New empties everything; the page then shows the (empty) file list.
    files.New();
    EXPECT_EQ(files.Folders().rowCount(), 0);

    // Add keeps what is there; a cancelled Add changes nothing.
    w.dialogs.folders.push_back(QString(TORVAEJ_SAMPLE_CARD) + "/XQZ55500012340001");
    // Add registers one carrier folder directly, not the card root.
    files.Add();
    EXPECT_EQ(files.Folders().rowCount(), 1);
    // nullopt stands for a cancelled dialog. The row count stays 1, and the read directory remains
    // the last folder actually chosen.
    w.dialogs.folders.push_back(std::nullopt);
    files.Add();
    EXPECT_EQ(files.Folders().rowCount(), 1);
    EXPECT_EQ(ReadDirStr(), std::string(TORVAEJ_SAMPLE_CARD) + "/XQZ55500012340001");
    // A cancelled Open still empties the folder table.
    w.dialogs.folders.push_back(std::nullopt);
    // Open clears the folder table before asking, so even a cancel leaves it empty.
    files.Open();
    EXPECT_EQ(files.Folders().rowCount(), 0);
}

TEST(FilesPage, TheProblemsOfADamagedCardAreShownInOneMessage) {
    const std::string home = FreshHome("damaged-card");
    const std::string card = home + "/card";
    // The test damages a copy so the shared sample card stays intact for the other tests.
    fs::copy(TORVAEJ_SAMPLE_CARD, card, fs::copy_options::recursive);
    // The first data file of one carrier, cut in the middle of a record.
    const std::string folder = card + "/XQZ55500012340001";
    std::string cut;
    // The path that sorts first among all files except INDEX.HEX is the one to cut.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "INDEX.HEX" && (cut.empty() || entry.path() < cut))
            cut = entry.path().string();
    // Halving the size cuts the file partway through its data.
    fs::resize_file(cut, fs::file_size(cut) / 2);

    TWindow w;
    w.window.Files().OpenFolder(QString::fromStdString(card));
    SelectAll(w.window.Files());
    w.window.Files().Load();
    Grab(w.window, "files-damaged");
    // All problems of this load are gathered into a single message, and that message names the cut
    // file.
    ASSERT_EQ(w.dialogs.messages.size(), 1u) << w.dialogs.All();
    EXPECT_TRUE(w.dialogs.messages[0].contains(QString::fromStdString(fs::path(cut).filename())))
        << w.dialogs.All();
    // Documents read before the damage remain in the index.
    EXPECT_GT(CountIndexRows(w.session.Index()->Connection()).documents, 0)
        << "what came before the damage is kept";
}

TEST(FilesPage, ClosingDuringALoadStopsItAndShutsDownAfterIt) {
    const std::string home = FreshHome("close-during-load");
    const std::string folder = home + "/card/" + ejw::kYearCardFolder;
    // A long year card, so the load is still running when the close arrives.
    ejw::WriteYearCard(folder, 3000);
    auto w = std::make_unique<TWindow>();
    TMainfrm& window = w->window;
    window.Files().OpenFolder(QString::fromStdString(home + "/card"));
    SelectAll(window.Files());
    // Close as soon as the first file is in.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The closer waits until a load is running and the bar shows progress, then stops itself
        // so the window is closed only once.
        if (window.Files().Loading() && w->progress.Bar().value() > 0) {
            closer.stop();
            window.close();
        }
    });
    closer.start(5);
    bool cancelled = false;
    int filesLoaded = -1;
    // The page's own OnLoaded handler is kept and chained. The wrapper records the summary and
    // checks that shutdown has not happened yet, then runs the normal handling.
    const auto shutDownAfter = window.Files().OnLoaded;
    window.Files().OnLoaded = [&](const TLoadSummary& summary) {
        cancelled = summary.cancelled;
        filesLoaded = summary.files;
        EXPECT_FALSE(window.ShutDown()) << "not while the load ran";
        shutDownAfter(summary);
    };
    // Load returns after the cancelled load. The close requested during it has to finish
    // afterwards.
    window.Files().Load();
    EXPECT_TRUE(cancelled) << "the close stopped the load";
    EXPECT_GT(filesLoaded, 0);
    // Some files were loaded, but fewer than a full year's days.
    EXPECT_LT(filesLoaded, ejw::kYearCardDays);
    // Events are pumped, up to 100 rounds of at most 20 ms each, until the deferred shutdown
    // completes.
    for (int i = 0; i < 100 && !window.ShutDown(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window.ShutDown()) << "the close finished once the load returned";
    EXPECT_FALSE(window.isVisible());
    // Shutdown empties the tables.
    EXPECT_EQ(CountIndexRows(w->session.Index()->Connection()).documents, 0);
    TSettings saved;
    LoadSettings(saved, home + "/duDezaro.ini");
    // With no settings file, the saved language is the language control's shown text, and the
    // default address is written unchanged.
    EXPECT_EQ(saved.Language, "Polski") << "and saves the settings the controls show";
    EXPECT_EQ(saved.Ipaddress, "192.168.1.87");
}

} // namespace
} // namespace torvaej::ui
