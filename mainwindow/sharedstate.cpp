#include "mainwindow/sharedstate.h"

namespace torvaej {

TSharedState& SharedState() {
    static TSharedState state;
    return state;
}

} // namespace torvaej
