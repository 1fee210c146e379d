// ECC conversion throughput: a 64 MB error-corrected journal image, one
// single-bit error in every tenth record, file to file (both in the page
// cache, as after a card was just copied).
//
//   bench_ecc [size in MB, default 64]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "devicelib/ecc.h"
#include "tests/support/benchtime.h"
#include "tests/support/devimages.h"

using namespace torvaej;

int main(int argc, char** argv) {
    // atol of a non-number gives 0; the loop then never runs and the image holds only the end
    // marker.
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 64;
    const std::string dir = ejw::BenchFolder("bench_ecc");
    if (dir.empty()) {
        std::fprintf(stderr, "bench_ecc: no scratch folder\n");
        return 1;
    }
    // A fixed seed gives the same records and the same bit flips on every run, so throughput
    // figures are comparable.
    std::mt19937 random(2026);
    ejw::DevBytes image, record;
    size_t records = 0, flipped = 0;
    // The size is in MiB: the default 64 gives 67108864 bytes, and the last record may carry the
    // image past that.
    while (image.size() < megabytes << 20) {
        record.resize(1 + random() % kEccMaxRecord);
        for (auto& b : record)
            b = static_cast<uint8_t>(random());
        // The flip below lands at this offset plus a position within the record, so it treats the
        // record's bytes as starting 8 bytes past the image's previous end.
        const size_t at = image.size() + 8;
        ejw::AppendEccRecord(image, record);
        // Records 0, 10, 20 and so on each get one bit flipped in one byte.
        if (records++ % 10 == 0) {
            image[at + random() % record.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            ++flipped;
        }
    }
    ejw::AppendEccEnd(image);
    const std::string source = dir + "/image.bin", target = dir + "/records.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    TECCControl ecc;
    ecc.Source = source;
    ecc.Target = target;
    int32_t unrepaired = 0;
    // Every OnRecord call is counted, and the run passes only if there are none.
    ecc.OnRecord = [&](int32_t) { ++unrepaired; };
    TResult result;
    result.ok = true;
    // Once a Convert fails, the later attempts skip converting, so the failure message survives to
    // the report.
    const double seconds = ejw::BestSeconds(5, [&] {
        if (result.ok) result = ecc.Convert();
    });
    const double mb = static_cast<double>(image.size()) / 1e6;
    std::printf(
        "ecc: %.1f MB, %zu records, %zu single-bit errors: %.3f s, %.0f MB/s (goal >= 200), "
        "unrepaired %d, %s\n",
        mb, records, flipped, seconds, mb / seconds, unrepaired,
        result.ok ? "converted" : result.message.c_str());
    std::filesystem::remove_all(dir);
    return result.ok && unrepaired == 0 ? 0 : 1;
}
