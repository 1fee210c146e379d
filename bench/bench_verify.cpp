// Verifying every control number of a year-sized card, side by side with
// sha1sum over the same rendered text.
//
//   bench_verify [receipts=100000] [--keep]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ejrecords/cardfolders.h"
#include "ejrecords/sdcard.h"
#include "tests/support/benchtime.h"
#include "tests/support/yearcard.h"
#include "verify/audit.h"
#include "verify/verification.h"

using namespace torvaej;
using Clock = std::chrono::steady_clock;


// Exits with 2 on bad arguments and 1 when no bench folder can be made, a check count is wrong or
// the audit finds anything; the speed goals are only printed.
int main(int argc, char** argv) {
    long receipts = 0;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;
    const std::string root = ejw::BenchFolder("bench_verify");
    if (root.empty()) return 1;
    const std::string folder = root + "/" + ejw::kYearCardFolder;
    const ejw::TYearCardCounts written = ejw::WriteYearCard(folder, receipts);

    // The rendered text of every document, joined as the Report page joins them.
    std::vector<std::string> lines;
    TFilesIndex index;
    index.LoadIndexFile(IndexFilePath(folder));
    TSdCardData card;
    for (const TFilesItem& entry : index) {
        card.ReadFile(DataFilePath(folder, entry.Z1Count));
        for (const TReceipt& r : card.Receipts) {
            // A line of 40 asterisks separates consecutive receipts and never precedes the first.
            if (!lines.empty()) lines.push_back(std::string(40, '*'));
            lines.insert(lines.end(), r.Strings.begin(), r.Strings.end());
        }
    }
    const std::string textFile = root + "/EJData.txt";
    size_t bytes = 0;
    {
        std::ofstream out(textFile, std::ios::binary);
        for (const std::string& l : lines) {
            out << l << "\r\n";
            // Each line is counted with its CR LF, so bytes matches the file size and all three
            // rates share the same megabytes.
            bytes += l.size() + 2;
        }
    }
    const double mb = static_cast<double>(bytes) / 1e6;

    TVerifyResult result;
    const double scan = ejw::BestSeconds(3, [&] {
        result = VerifyReceiptText(lines, "XQZ5550001234", 0, TVerifyTexts{});
    });
    // The scan must check exactly one document per receipt and Z report written, and fail none.
    const long expected = written.Receipts + written.ZReports;
    if (result.Checked != expected || result.Failed != 0) {
        std::printf("FAIL: checked %d failed %d, expected %ld checked\n", result.Checked, result.Failed,
                    expected);
        return 1;
    }
    TAuditReport audit;
    const double auditTime = ejw::BestSeconds(3, [&] {
        audit = AuditFolders({ParseCarrierFolder(folder)}, 0, TVerifyTexts{});
    });
    if (!audit.findings.empty()) {
        std::printf("FAIL: the audit of a clean card found %zu findings\n", audit.findings.size());
        return 1;
    }
    // Output goes to /dev/null so only sha1sum's own time is measured; a failure is printed but
    // does not stop the bench.
    const std::string command = "sha1sum '" + textFile + "' > /dev/null";
    const double sha1sum = ejw::BestSeconds(3, [&] {
        if (std::system(command.c_str()) != 0) std::printf("sha1sum failed\n");
    });

    std::printf("text: %.1f MB, %zu lines, %d documents checked\n", mb, lines.size(), result.Checked);
    std::printf("VerifyReceiptText: %.3f s = %.0f MB/s\n", scan, mb / scan);
    std::printf("audit (reads and decodes the card too): %.3f s = %.0f MB/s of text\n", auditTime,
                mb / auditTime);
    std::printf("sha1sum: %.3f s = %.0f MB/s\n", sha1sum, mb / sha1sum);
    // Ratios are time over sha1sum's time; e.g. 0.5 s against 0.3 s is 1.67x, which is met because
    // it is at most 2.
    std::printf("goal: within 2x of sha1sum: VerifyReceiptText %.2fx (%s), audit %.2fx (%s)\n",
                scan / sha1sum, scan <= 2 * sha1sum ? "met" : "not met", auditTime / sha1sum,
                auditTime <= 2 * sha1sum ? "met" : "not met");
    if (keep) std::printf("kept %s\n", root.c_str());
    else std::filesystem::remove_all(root);
    return 0;
}
