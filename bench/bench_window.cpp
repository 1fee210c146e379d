// The desktop window on a year-sized card: how soon it is shown, and how a
// Load in the window compares with the CLI's load of the same card.
//
//   bench_window [receipts, default 100000] [--keep]
//
// Runs on the offscreen platform unless a display is set. Goals: the window
// shown within 1 s of start; a Load in the window within 1.2x of the CLI's;
// the window answering (its timers firing) at least every 100 ms meanwhile.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ejdb/database.h"
#include "ejrecords/programfolder.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/filespage.h"
#include "mainwindow/program.h"
#include "mainwindow/radiogroup.h"
#include "mainwindow/reportpage.h"
#include "mainwindow/salepage.h"
#include "tests/support/benchtime.h"
#include "tests/support/yearcard.h"

extern char** environ;

namespace {

using namespace torvaej;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nothing waits for a person here: messages are counted, dialogs cancelled.
class TQuietDialogs : public TDialogs {
public:
    std::vector<QString> messages;
    void Message(QWidget*, const QString& text) override { messages.push_back(text); }
    bool Question(QWidget*, const QString&) override { return false; }
    std::optional<QString> ChooseFolder(QWidget*, const TFolderChooserTexts&,
                                        const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> SaveFileName(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    bool SetUpPrinter(QWidget*, QPrinter&) override { return false; }
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program to its end; seconds of wall time, or -1 when it failed.
double Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = Since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void CopyLanguageFiles(const std::string& home) {
    for (const char* file : {"EnglishLanguage.ini", "PolishLanguage.ini"})
        fs::copy_file(ExecutableFolder() + "/" + file, home + "/" + file,
                      fs::copy_options::overwrite_existing);
}

// The pages on the loaded year card: the searches users wait for, and a
// long selection shown. Each runs on the window's thread: its time is also
// how long the window does not answer.
void PageFigures(TMainfrm& window) {
    TReportPage& report = window.Report();
    auto& range = *report.findChild<TRadioGroup*>("RadioGroup2");
    range.SetItemIndex(1);
    report.ApplyRangeRule();
    report.findChild<QDateEdit*>("DateTimePicker3")->setDate(QDate(2024, 3, 1));
    report.findChild<QDateEdit*>("DateTimePicker4")->setDate(QDate(2024, 3, 31));
    const double month = ejw::BestMilliseconds(5, [&] {
        report.Search();
        QApplication::processEvents(); // until the rows are painted
    });
    const int monthRows = report.Documents().rowCount();
    range.SetItemIndex(0);
    report.Search();
    const int rows = std::min(report.Documents().rowCount(), 1000);
    const double shown = ejw::BestMilliseconds(3, [&] {
        QItemSelection selection(report.Documents().index(0, 0),
                                 report.Documents().index(rows - 1, 0));
        report.Grid().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
        report.Rebuild();
        QApplication::processEvents();
    });
    const size_t lines = report.Text().Lines().size();
    TSaleReceiptPage& sale = window.Sale();
    const double sales = ejw::BestMilliseconds(5, [&] {
        sale.SearchTotals();
        QApplication::processEvents();
    });
    std::printf("report search of one month: %.1f ms best of 5, %d rows (goal < 100 ms)\n", month,
                monthRows);
    std::printf("%d documents selected and shown: %.1f ms best of 3, %zu lines (goal < 300 ms)\n",
                rows, shown, lines);
    std::printf("sale search (rate A, any NIP): %.1f ms best of 5, %d rows (goal < 150 ms)\n",
                sales, sale.TotalsModel().rowCount());
}

} // namespace

int main(int argc, char** argv) {
    long receipts = 100000;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string root = ejw::BenchFolder("bench_window");
    if (root.empty()) return 1;
    const std::string card = root + "/card";
    const std::string folder = card + "/" + ejw::kYearCardFolder;
    ejw::WriteYearCard(folder, receipts);
    const std::string cli = ExecutableFolder() + "/torvaej-cli";

    // A process start of the program's own libraries, for scale.
    const double versionSeconds = Run({ExecutableFolder() + "/TorvaEJ", "--version"});

    QApplication app(argc, argv);
    double shownBest = 1e30, loadBest = 1e30, worstGapMs = 0, cliSeconds = 1e30;
    size_t messages = 0;
    TIndexCounts counts;
    // In rounds, each load after sync(): what one load left for the disk to
    // write must not slow the next, whichever face it is.
    for (int run = 0; run < 3; ++run) {
        const std::string cliHome = root + "/cli" + std::to_string(run);
        fs::create_directories(cliHome);
        CopyLanguageFiles(cliHome);
        sync();
        const double s = Run({cli, "--home", cliHome, "load", card});
        if (s < 0) {
            std::printf("FAIL: torvaej-cli load\n");
            return 1;
        }
        cliSeconds = std::min(cliSeconds, s);
        fs::remove_all(cliHome);
        sync();

        const std::string home = root + "/window" + std::to_string(run);
        fs::create_directories(home);
        CopyLanguageFiles(home);
        setenv("TORVAEJ_HOME", home.c_str(), 1);

        // Start-up: the session (index, settings, ports, library) and the
        // window, until the window is on the screen.
        const auto start = Clock::now();
        TQuietDialogs dialogs;
        TProgram program(dialogs);
        TProgramSession& session = program.session;
        TMainfrm& window = program.window;
        window.show();
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
        shownBest = std::min(shownBest, Since(start));

        // A Load of the year card, and how often the window's own timer got
        // to run meanwhile.
        window.Files().OpenFolder(QString::fromStdString(card));
        window.Files().Grid().selectAll();
        QElapsedTimer beat;
        beat.start();
        qint64 worst = 0;
        QTimer heart;
        QObject::connect(&heart, &QTimer::timeout,
                         [&] { worst = std::max(worst, beat.restart()); });
        heart.start(10);
        const auto loadStart = Clock::now();
        window.Files().Load();
        loadBest = std::min(loadBest, Since(loadStart));
        heart.stop();
        worstGapMs = std::max(worstGapMs, static_cast<double>(worst));
        messages += dialogs.messages.size();
        counts = CountIndexRows(session.Index()->Connection());
        if (run == 2) PageFigures(window);
        window.close();
        fs::remove_all(home + "/temp");
    }
    std::printf("window: shown %.0f ms after the start of its session, best of 3 (goal < 1000 ms); "
                "a process start of TorvaEJ --version takes %.0f ms\n",
                shownBest * 1000, versionSeconds * 1000);
    std::printf("load in the window: %.2f s best of 3, the CLI's %.2f s: %.2fx (goal <= 1.2x); "
                "documents=%lld sales=%lld nip=%lld zreports=%lld; %zu messages\n",
                loadBest, cliSeconds, loadBest / cliSeconds, counts.documents, counts.sales,
                counts.nips, counts.zreports, messages);
    std::printf("the window answered at least every %.0f ms during the loads (goal <= 100 ms)\n",
                worstGapMs);
    if (!keep) fs::remove_all(root);
    return 0;
}
