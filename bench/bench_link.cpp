// Round trips of the device links against the emulated register: one
// acknowledged frame over a pseudo-terminal, one request and answer over UDP
// loopback, and a journal transfer of about 1 MB over UDP.
//
//   bench_link [receipts for the transfer, default 1200] [--keep]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "devicelink/fplink.h"
#include "devicelink/framelink.h"
#include "ejrecords/programfolder.h"
#include "tests/support/benchtime.h"
#include "tests/support/yearcard.h"
#include "tools/devsim/devsim.h"

using namespace torvaej;
using Clock = std::chrono::steady_clock;


int main(int argc, char** argv) {
    long receipts = 0;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;
    if (argc < 2) receipts = 1200;
    const std::string root = ejw::BenchFolder("bench_link");
    if (root.empty()) return 1;
    setenv("TORVAEJ_HOME", root.c_str(), 1); // DEBUG.LOG and the read file go there
    const std::string folder = root + "/" + ejw::kYearCardFolder;
    ejw::WriteYearCard(folder, receipts);

    TSimOptions options;
    options.cardFolder = folder;
    TDeviceSim sim(options);
    if (!sim.Start()) {
        std::printf("FAIL: devsim: %s\n", sim.Error().c_str());
        return 1;
    }

    // One acknowledged frame over the pseudo-terminal.
    TDudeZEdeComm frameLink;
    frameLink.CommName = sim.PtyPath();
    frameLink.OpenLink();
    bool ok = true;
    const double frameMs = ejw::BestMilliseconds(50, [&] { ok = ok && frameLink.SendBlock(1, 0); });
    frameLink.CloseLink();

    // One request and its answer over UDP loopback.
    TEthFpComm link;
    link.ConnType = 1;
    link.IP = "127.0.0.2";
    link.RetryInterval = 2000;
    link.OpenLink();
    const std::vector<uint8_t> info = TEthFpComm::Frame(std::string_view("INFO"));
    const double udpMs = ejw::BestMilliseconds(50, [&] { ok = ok && link.Transfer("", info, true); });

    // The whole journal by number, as one transfer.
    const std::vector<uint8_t> request = TEthFpComm::Frame(std::string_view("S0000000001999999999910"));
    size_t bytes = 0;
    const double transferMs = ejw::BestMilliseconds(3, [&] {
        ok = ok && link.Transfer(root + "/journal.hex", request, true);
        bytes = link.ResultStream.size();
    });
    link.CloseLink();
    sim.Stop();
    if (!ok) {
        std::printf("FAIL: an exchange did not complete\n");
        return 1;
    }
    std::printf("frame over a pseudo-terminal, sent and acknowledged: %.3f ms best of 50 (goal < 2 ms)\n",
                frameMs);
    std::printf("request and answer over UDP loopback: %.3f ms best of 50 (goal < 2 ms)\n", udpMs);
    std::printf("journal transfer over UDP: %.2f MB in %.1f ms = %.1f MB/s (goal: 1 MB < 1 s)\n",
                static_cast<double>(bytes) / 1e6, transferMs,
                static_cast<double>(bytes) / 1e6 / (transferMs / 1000));
    if (keep) std::printf("kept %s\n", root.c_str());
    else std::filesystem::remove_all(root);
    return 0;
}
