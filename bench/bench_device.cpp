// The device library as the program uses it, against the emulated register:
// one table command round trip over UDP loopback and over a pseudo-terminal,
// and a read of a whole card's receipts by number over UDP loopback.
//
//   bench_device [receipts for the read, default 1000] [--keep]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ejrecords/rawfile.h"
#include "mainwindow/devicelibrary.h"
#include "tests/support/benchtime.h"
#include "tests/support/yearcard.h"
#include "tools/devsim/devsim.h"

using namespace torvaej;

namespace {

// Milliseconds of the fastest command round trip on an opened connection.
double ExecuteMs(TDeviceLibrary& lib, bool& ok) {
    lib.Open();
    if (!lib.Active()) {
        ok = false;
        return 0;
    }
    std::vector<char> reply(64 * 1024 + 1, '\0');
    const double ms =
        ejw::BestMilliseconds(50, [&] { ok = ok && lib.Execute(1, 0, "X", reply.data()) == 1; });
    lib.Close();
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    long receipts = 0;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;
    if (argc < 2) receipts = 1000;
    const std::string root = ejw::BenchFolder("bench_device");
    if (root.empty()) return 1;
    setenv("TORVAEJ_HOME", root.c_str(), 1); // the library's trace and the read file go there
    const std::string folder = root + "/" + ejw::kYearCardFolder;
    const ejw::TYearCardCounts counts = ejw::WriteYearCard(folder, receipts);

    TDeviceLibrary lib;
    if (!lib.Loaded()) {
        std::printf("FAIL: %s\n", lib.Status().message.c_str());
        return 1;
    }
    TSimOptions options;
    options.cardFolder = folder;
    TDeviceSim sim(options);
    if (!sim.Start()) {
        std::printf("FAIL: devsim: %s\n", sim.Error().c_str());
        return 1;
    }
    lib.DllFromCreate();

    bool ok = true;
    lib.Config(2000, 2, 115200, 1, "", "127.0.0.2");
    const double udpMs = ExecuteMs(lib, ok);
    if (!ok) std::printf("FAIL: no command round trip over UDP\n");
    lib.Config(2000, 2, 115200, 0, sim.PtyPath().c_str(), "");
    const double ptyMs = ExecuteMs(lib, ok);
    if (!ok) std::printf("FAIL: no command round trip over the pseudo-terminal\n");

    // Every document by number; the Ex read leaves the connection closed,
    // so each run opens it first, as the EJ Reader page does.
    lib.Config(2000, 2, 115200, 1, "", "127.0.0.2");
    const std::string file = root + "/journal.bin";
    size_t lines = 0;
    const double readMs = ejw::BestMilliseconds(3, [&] {
        lib.Open();
        ok = ok && lib.Active() &&
             lib.ReadRcptbyNOEx("1", "9999999999", file.c_str(), nullptr, 1, 0, 0);
    });
    const bool readOk = ok;
    if (!ok) std::printf("FAIL: the read did not complete\n");
    const TRawDecodeResult decoded = DecodeRawFile(file, 0);
    lines = decoded.lines.size();
    // Decoding is not timed; a damaged result is worth a word all the same.
    if (readOk && decoded.stop != TRawDecodeResult::Stop::End)
        std::printf("NOTE: the documents read decode only in part: %s\n", decoded.message.c_str());
    std::error_code ec;
    const auto bytes = static_cast<size_t>(std::filesystem::file_size(file, ec));
    lib.DllFromDestroy();
    sim.Stop();
    if (!ok) {
        std::printf("FAIL: an exchange did not complete\n");
        return 1;
    }
    std::printf("__Execute round trip over UDP loopback: %.3f ms best of 50 (goal < 2 ms)\n",
                udpMs);
    std::printf("__Execute round trip over a pseudo-terminal: %.3f ms best of 50 (goal < 2 ms)\n",
                ptyMs);
    std::printf(
        "__ReadRcptbyNOEx of %ld receipts (%zu documents, %.2f MB, %zu lines) over UDP: %.1f ms "
        "best of 3 (goal < 1 s)\n",
        counts.Receipts, sim.DocumentCount(), static_cast<double>(bytes) / 1e6, lines, readMs);
    if (keep)
        std::printf("kept %s\n", root.c_str());
    else
        std::filesystem::remove_all(root);
    return 0;
}
