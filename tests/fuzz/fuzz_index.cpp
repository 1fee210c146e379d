// Any bytes as an index file: entries or nothing, never a crash.
#include <cstddef>
#include <cstdint>

#include "ejrecords/sdcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    torvaej::TFilesIndex index;
    index.Load(torvaej::ByteView(data, size));
    for (const torvaej::TFilesItem& item : index)
        if (torvaej::DataFilePath("card", item.Z1Count).empty()) __builtin_trap();
    return 0;
}
