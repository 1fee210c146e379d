// TorvaEJ: the desktop program.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("TorvaEJ");
    QApplication::setApplicationVersion(TORVAEJ_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Reads, searches, prints and verifies the electronic journal of fiscal cash registers "
        "and printers.\nThe program folder (settings, index, texts) is $TORVAEJ_HOME, or the "
        "folder of the program.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FOLDER", "A card folder to register, as Open does.", "[FOLDER]");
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
        if (!parser.positionalArguments().isEmpty() && session.CardActionsEnabled())
            window.Files().OpenFolder(QDir(parser.positionalArguments().front()).absolutePath());
    });
    const int code = QApplication::exec();
    SetIdleHook(nullptr);
    return code;
}
