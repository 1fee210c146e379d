#pragma once
// State the windows share while the program runs: the card folder last loaded.
// Only the window reads and writes it; the work below takes what it needs as values.

#include <cstdint>
#include <string>

namespace torvaej {

struct TSharedState {
    std::string CurrentFiscalCode; // of the card folder loaded last
    int32_t CurrentCarrierNo = 0;
    int32_t LoadedFolderCount = 0; // folders selected at the last Load
    std::string ShownFiscalCode;   // of the documents on show
    bool DeviceOpen = false;       // the library's active flag after the last open or close
    std::string LanguageFile;      // the language file in use
};

// The process-wide shared state, used by the interface thread only.
TSharedState& SharedState();

// After a Load of folders folders: the folder count, and the source last
// imported (when any file was).
void RecordLoad(TSharedState& state, int32_t folders, const std::string& lastFiscalCode,
                int32_t lastCarrierNo, bool imported);

} // namespace torvaej
