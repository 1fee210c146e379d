// Any bytes as a data file: records up to the damage, never a crash and
// never a read outside the file.
#include <cstddef>
#include <cstdint>

#include "ejrecords/sdcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    torvaej::TSdCardData card;
    const torvaej::TReadOutcome outcome = card.ReadBuffer(torvaej::Bytes(data, data + size));
    if (outcome.offset > size) __builtin_trap();
    size_t rendered = 0;
    for (const torvaej::TReceipt& receipt : card.Receipts)
        for (const std::string& line : receipt.Strings) rendered += line.size();
    if (rendered > size) __builtin_trap(); // every rendered byte comes from the file
    return 0;
}
