// Every conversion of both numberings at any position, width and code.
#include <cstddef>
#include <cstdint>

#include "ejrecords/codec.h"

using namespace torvaej;

// The first four bytes choose the code, the width (-2 to 21), the decimals (-1 to 10) and the
// start position (-4 to 59). The remaining bytes are the field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t code = data[0];
    const int n = data[1] % 24 - 2;        // a few negative widths too
    const int decimals = data[2] % 12 - 1;
    int32_t start = static_cast<int32_t>(data[3] % 64) - 4;
    const ByteView field(data + 4, size - 4);
    // For each numbering the target reads a value and writes it back into a copy of the field with
    // both write calls, starting from the same position. It then reads the copy again.
    for (Numbering numbering : {Numbering::Program, Numbering::Library}) {
        TTorvaencode codec(numbering);
        int32_t pos = start;
        try {
            const FieldValue v = codec.ReadField(code, field, pos, decimals, n);
            Bytes out(field.begin(), field.end());
            int32_t wpos = start;
            codec.WriteField(code, v, decimals, n, wpos, out);
            wpos = start;
            codec.WriteFieldAt(code, v, decimals, n, wpos, out);
            pos = start;
            codec.ReadFieldAt(code, out, pos, decimals, n);
        } catch (const EJournalError&) {
            // An EJournalError is accepted only under Program numbering; under Library numbering
            // any such throw traps.
            if (numbering == Numbering::Library) __builtin_trap(); // the library never throws
        }
    }
    return 0;
}
