// The fiscal memory table and the raw journal text on any bytes: false or a
// clean end, never a crash. The first byte picks the converter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "devicelib/textexport.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/support/devimages.h"

using namespace torvaej;
using torvaej::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool journal = (data[0] & 1) != 0;
    const bool noTarget = journal && (data[0] & 2) != 0;
    const std::span<const uint8_t> input(data + 1, size - 1);
    if (journal) {
        TEJTextExport ej;
        int32_t last = 0;
        ej.OnProgress = [&](int32_t n) {
            Check(n == last + 1);
            last = n;
        };
        TResult result;
        const ejw::TStreamRun run = ejw::OnMemoryStreams(
            input,
            [&](std::FILE* in, std::FILE* out) {
                result = ej.Convert(in, out);
                return result.ok;
            },
            !noTarget);
        Check(run.ok || !result.message.empty());
        if (noTarget && run.ok) Check(ej.Lines() == 0);
        return 0;
    }
    TFmTextExport table;
    table.DecimalSeparator = ",";
    TResult result;
    const ejw::TStreamRun run = ejw::OnMemoryStreams(input, [&](std::FILE* in, std::FILE* out) {
        result = table.Convert(in, out);
        return result.ok;
    });
    Check(run.ok || !result.message.empty());
    // The table always begins with its header line (text fields are written
    // as they are, so the lines after it may hold anything).
    Check(run.out.rfind("Tin\tMrc\t", 0) == 0 &&
          run.out.find("DailyResetCount\r\n") != std::string::npos);
    return 0;
}
