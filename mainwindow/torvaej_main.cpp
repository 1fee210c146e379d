// TorvaEJ: the desktop program.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "devicelink/notify.h"
#include "mainwindow/filespage.h"
#include "mainwindow/program.h"

using namespace torvaej;

namespace {

// Device waits run the window's events in between, so it repaints and a
// click on another button is seen (and refused while the device is busy).
void ProcessWindowEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The command line: [FOLDER], --help, --version.
void Describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Reads, searches, prints and verifies the electronic journal of fiscal cash registers "
        "and printers.\nThe program folder (settings, index, texts) is $TORVAEJ_HOME, or the "
        "folder of the program.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FOLDER", "A card folder to register, as Open does.", "[FOLDER]");
}

} // namespace

int main(int argc, char** argv) {
    // Help and version answer in a terminal without a display: no window system is started.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" ||
            arg == "--version") {
            QCoreApplication core(argc, argv);
            QCoreApplication::setApplicationName("TorvaEJ");
            QCoreApplication::setApplicationVersion(TORVAEJ_VERSION);
            QCommandLineParser parser;
            Describe(parser);
            parser.process(core); // prints and exits
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("TorvaEJ");
    QApplication::setApplicationVersion(TORVAEJ_VERSION);
    QCommandLineParser parser;
    Describe(parser);
    parser.process(app);
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "TorvaEJ: one folder at most\n");
        return 2;
    }

    TQtDialogs dialogs;
    TProgram program(dialogs);
    TProgramSession& session = program.session;
    TMainfrm& window = program.window;
    SetIdleHook(ProcessWindowEvents);
    if (TDevice* device = session.Device()) device->SetIdleCallback(ProcessWindowEvents);
    window.show();
    // After the first paint: what start-up could not do, then the folder asked for.
    QTimer::singleShot(0, &window, [&] {
        window.ReportStart();
        if (parser.positionalArguments().isEmpty() || !session.CardActionsEnabled()) return;
        const QString folder = QDir(parser.positionalArguments().front()).absolutePath();
        if (window.Files().OpenFolder(folder) == 0)
            dialogs.Message(&window, folder + ": no card folder with INDEX.HEX there.");
    });
    const int code = QApplication::exec();
    // The window goes before the library does: its waits must not run its events any more.
    SetIdleHook(nullptr);
    if (TDevice* device = session.Device()) device->SetIdleCallback(nullptr);
    return code;
}
