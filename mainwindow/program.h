#pragma once
// The program as its main() builds it: the session below the window, the
// progress window, and the main window over them. Tests and benchmarks build
// the same, with dialogs of their own.

#include "mainwindow/dialogs.h"
#include "mainwindow/mainform.h"
#include "mainwindow/pagecontext.h"
#include "mainwindow/progresswindow.h"
#include "mainwindow/session.h"

namespace torvaej {

struct TProgram {
    explicit TProgram(TDialogs& dialogs, TProgramSession::TOptions options = {})
        : session(options), context{session, dialogs, progress}, window(context) {
        progress.SetOwner(&window);
    }
    TProgramSession session;
    TProgressfrm progress;
    TPageContext context;
    TMainfrm window;
};

} // namespace torvaej
