/*
 * Keeps one function-local static TSharedState, made on first use; RecordLoad always sets the
 * folder count but changes the current source only after an import.
 */
#include "mainwindow/sharedstate.h"

namespace torvaej {

TSharedState& SharedState() {
    static TSharedState state;
    return state;
}

void RecordLoad(TSharedState& state, int32_t folders, const std::string& lastFiscalCode,
                int32_t lastCarrierNo, bool imported) {
    state.LoadedFolderCount = folders;
    if (!imported) return;
    state.CurrentFiscalCode = lastFiscalCode;
    state.CurrentCarrierNo = lastCarrierNo;
}

} // namespace torvaej
