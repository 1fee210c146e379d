#pragma once
// State the windows share while the program runs: the card folder last loaded.
// Only the window reads and writes it; the work below takes what it needs as values.

#include <cstdint>
#include <string>

namespace torvaej {

struct TSharedState {
    std::string CurrentFiscalCode; // of the card folder being loaded
    int32_t CurrentCarrierNo = 0;
};

// The process-wide shared state, used by the interface thread only.
TSharedState& SharedState();

} // namespace torvaej
