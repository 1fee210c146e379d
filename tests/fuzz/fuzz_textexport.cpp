// The fiscal memory table and the raw journal text on any bytes: false or a
// clean end, never a crash. The first byte picks the converter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devicelib/textexport.h"

using namespace torvaej;

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool journal = (data[0] & 1) != 0;
    const bool noTarget = (data[0] & 2) != 0;
    std::vector<uint8_t> input(data + 1, data + size);
    std::FILE* in = fmemopen(input.data(), input.size(), "rb");
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (in == nullptr || out == nullptr) std::abort();

    if (journal) {
        TEJTextExport ej;
        int32_t last = 0;
        ej.OnProgress = [&](int32_t n) {
            Check(n == last + 1);
            last = n;
        };
        const bool ok = ej.Convert(in, noTarget ? nullptr : out);
        Check(ok || !ej.Error().empty());
        if (noTarget) Check(ok ? ej.Lines() == 0 : true);
    } else {
        TFmTextExport table;
        table.DecimalSeparator = ",";
        const bool ok = table.Convert(in, out);
        Check(ok || !table.Error().empty());
    }
    std::fclose(in);
    std::fclose(out);
    const std::string written(buffer, length);
    std::free(buffer);
    // The table always begins with its header line (text fields are written
    // as they are, so the lines after it may hold anything).
    if (!journal)
        Check(written.rfind("Tin\tMrc\t", 0) == 0 &&
              written.find("DailyResetCount\r\n") != std::string::npos);
    return 0;
}
