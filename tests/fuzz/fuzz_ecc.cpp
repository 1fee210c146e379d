// The ECC converter on any bytes: it returns false or ends cleanly, writes
// no more records than the input has 512-byte units, and every record it
// writes is the 8 hexadecimal digits of its length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "devicelib/ecc.h"
#include "tests/fuzz/fuzzcheck.h"
#include "tests/support/devimages.h"

using namespace torvaej;
using torvaej::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TECCControl ecc;
    const int32_t total = static_cast<int32_t>((size + kEccBlockSize - 1) / kEccBlockSize);
    int32_t last = 0;
    ecc.OnConversion = [&](int32_t t, int32_t done) {
        Check(t == total && done >= last && done <= total);
        last = done;
    };
    ecc.OnRecord = [&](int32_t record) { Check(record >= 0 && record < total); };
    TResult result;
    const ejw::TStreamRun run = ejw::OnMemoryStreams(std::span<const uint8_t>(data, size),
                                                     [&](std::FILE* in, std::FILE* out) {
                                                         result = ecc.Convert(in, out);
                                                         return result.ok;
                                                     });
    const std::string& written = run.out;

    Check(run.ok || !result.message.empty());
    Check(size > kEccHeaderOffset ? written.size() >= 24 : written.empty());
    size_t at = 24, records = 0;
    while (at < written.size()) {
        Check(at + 8 <= written.size());
        const unsigned long stated = std::stoul(written.substr(at, 8), nullptr, 16);
        Check(stated <= static_cast<unsigned long>(kEccMaxRecord));
        at += 8 + stated;
        ++records;
    }
    Check(at == written.size() || written.size() < 24);
    Check(static_cast<int32_t>(records) == ecc.Converted() && ecc.Converted() <= total);
    return 0;
}
