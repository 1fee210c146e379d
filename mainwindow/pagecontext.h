#pragma once
// What every page of the main window works with.

namespace torvaej {

class TProgramSession;
class TDialogs;
class TProgressfrm;

struct TPageContext {
    TProgramSession& session;
    TDialogs& dialogs;
    TProgressfrm& progress;
};

} // namespace torvaej
