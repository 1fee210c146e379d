// Any bytes as a raw journal file, under both header sizes: never a crash,
// never a read outside the file, and no line longer than a print line.
#include <cstddef>
#include <cstdint>

#include "ejrecords/rawfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int machineType : {0, 1}) {
        const torvaej::TRawDecodeResult r =
            torvaej::DecodeRawBytes(torvaej::ByteView(data, size), machineType);
        if (r.fiscalCode.size() > 13) __builtin_trap();
        if (r.stop != torvaej::TRawDecodeResult::Stop::End && r.stopOffset >= size) __builtin_trap();
        size_t rendered = 0;
        for (const std::string& line : r.lines) {
            if (line.size() > 40) __builtin_trap();
            rendered += line.size();
        }
        if (rendered > size) __builtin_trap(); // every line byte comes from the file, once
        if (r.lines.size() < 4 * static_cast<size_t>(r.records)) __builtin_trap();
    }
    return 0;
}
