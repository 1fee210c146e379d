// Decoding speed and memory of a year-sized card, read the way the loader reads it.
//
//   bench_decode [receipts, default 100000] [--keep]
//
// Writes one card folder (INDEX.HEX and 365 daily data files) to a temporary directory, then
// re-runs itself with --decode-only so the peak RSS it reports covers decoding alone, not the
// writer. The files are still in the page cache, so this measures decoding, not the card reader.

#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"
#include "tests/support/yearcard.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace torvaej;
using Clock = std::chrono::steady_clock;

// Number of data files the writer puts on the card; DecodeOnly reports FAIL unless it reads
// exactly this many.
constexpr int Days = ejw::kYearCardDays;
// Decoding runs this many times and only the fastest wall time is reported, which keeps out noise
// from other work on the machine.
constexpr int Attempts = 3;
constexpr const char* FolderName = ejw::kYearCardFolder;

using TCounts = ejw::TYearCardCounts;

// Returns a /proc/self/status field such as "VmRSS" or "VmHWM" in MB, taking the kernel's kB
// figure as 1000 bytes: "VmHWM:  204800 kB" gives 204.8. The ':' check keeps a name from matching
// a longer field that only starts with it. Returns 0 if the field is absent or the file cannot be
// read.
double StatusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0 && line[std::strlen(field)] == ':')
            return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1000.0;
    return 0;
}

// Totals of one pass over the card. Damaged counts files whose reading stopped anywhere other than
// at their daily report. Bytes is raw file content, while TextBytes is only the rendered receipt
// lines, so the two differ.
struct TDecoded {
    TCounts Counts;
    long Documents = 0, Files = 0, Damaged = 0;
    size_t Bytes = 0, LargestFile = 0, TextBytes = 0;
};

// One pass over the card: the index, then each data file into the same reader.
TDecoded DecodeCard(const std::string& folder) {
    TDecoded d;
    TFilesIndex files;
    files.LoadIndexFile(IndexFilePath(folder));
    TSdCardData card;
    // Each index entry names its data file by Z1Count, and one reader is reused for every file.
    // The sale, NIP and Z report counts are added after each ReadFile, one file at a time.
    for (const TFilesItem& entry : files) {
        const TReadOutcome outcome = card.ReadFile(DataFilePath(folder, entry.Z1Count));
        ++d.Files;
        // Any stop reason other than DailyReport marks the file as damaged.
        d.Damaged += outcome.stop == TReadOutcome::Stop::DailyReport ? 0 : 1;
        d.Bytes += card.Content().size();
        d.LargestFile = std::max(d.LargestFile, card.Content().size());
        for (const TReceipt& doc : card.Receipts) {
            ++d.Documents;
            // AType 1 counts as a receipt and 4 as non-fiscal. Other types add only to Documents.
            d.Counts.Receipts += doc.EJHeadInfo.AType == 1 ? 1 : 0;
            d.Counts.NonFiscal += doc.EJHeadInfo.AType == 4 ? 1 : 0;
            for (const std::string& line : doc.Strings)
                d.TextBytes += line.size();
        }
        d.Counts.SaleLines += card.PLUSales.Count();
        d.Counts.Nips += card.NipSales.Count();
        d.Counts.ZReports += card.Z1Reps.Count();
    }
    return d;
}

// Runs in the re-executed child. VmRSS is read before any decoding so the report can set the
// starting size beside the peak. Returns 1 if the counts differ from those the writer passed on
// the command line, if any file is damaged, or if the file count is not Days. Otherwise returns 0.
int DecodeOnly(const std::string& folder, const TCounts& expected) {
    const double startRss = StatusMB("VmRSS");
    TDecoded d;
    // best starts huge so the first attempt always replaces it. bestCpu changes only together with
    // best, so both figures describe the same run.
    double best = 1e300, bestCpu = 0;
    for (int i = 0; i < Attempts; ++i) {
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        const auto start = Clock::now();
        // d is overwritten on each attempt, so the totals printed come from the last pass over the
        // same card.
        d = DecodeCard(folder);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        if (seconds < best) {
            best = seconds;
            // The nanosecond difference may be negative and needs no borrow: cpu0 = 1 s 900000000
            // ns and cpu1 = 2 s 100000000 ns give 1 + (-0.8) = 0.2 s.
            bestCpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                      (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        }
    }
    // MB here are decimal (1e6 bytes), and throughput is MB divided by the best wall time.
    const double mb = static_cast<double>(d.Bytes) / 1e6;
    std::printf("decode: %.1f MB in %.2f s = %.0f MB/s, %ld receipts (%.0f documents/s); "
                "peak RSS %.1f MB, largest data file %.2f MB\n",
                mb, best, mb / best, d.Counts.Receipts, static_cast<double>(d.Documents) / best,
                StatusMB("VmHWM"), static_cast<double>(d.LargestFile) / 1e6);
    std::printf("documents: %ld (%ld receipts, %ld non-fiscal, %ld Z reports), %ld sale lines, "
                "%ld buyer NIPs, %.1f MB of rendered text, %ld data files\n",
                d.Documents, d.Counts.Receipts, d.Counts.NonFiscal, d.Counts.ZReports,
                d.Counts.SaleLines, d.Counts.Nips, static_cast<double>(d.TextBytes) / 1e6, d.Files);
    std::printf("memory: RSS %.1f MB before decoding, peak %.1f MB; card %.1f MB\n", startRss,
                StatusMB("VmHWM"), mb);
    std::printf("goal: < 1 s on one core: %s (best of %d: %.2f s wall, %.2f s CPU)\n",
                best < 1.0 ? "met" : "MISSED", Attempts, best, bestCpu);
    // The process fails on a count mismatch, any damaged file, or a file count other than Days.
    if (!(d.Counts == expected) || d.Damaged != 0 || d.Files != Days) {
        std::printf("FAIL: wrote %ld receipts, %ld non-fiscal, %ld Z reports, %ld sale lines, "
                    "%ld NIPs in %d files; %ld files did not end at their Z report\n",
                    expected.Receipts, expected.NonFiscal, expected.ZReports, expected.SaleLines,
                    expected.Nips, Days, d.Damaged);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The eight arguments are the program, the flag, the folder and five counts. The counts come
    // in the order Receipts, NonFiscal, ZReports, SaleLines, Nips, which is the order main pushes
    // them below.
    if (argc == 8 && std::strcmp(argv[1], "--decode-only") == 0) {
        // atol gives 0 for text that is not a number, so a malformed count shows up as a FAIL
        // mismatch rather than a parse error.
        const TCounts expected{std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]),
                               std::atol(argv[6]), std::atol(argv[7])};
        return DecodeOnly(argv[2], expected);
    }
    long receipts = 0;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;

    const char* tmpdir = std::getenv("TMPDIR");
    // mkdtemp rewrites the trailing XXXXXX in place through data(), so the string keeps its length
    // and ends up naming the new directory.
    std::string root = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/bench_decode.XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = root + "/" + FolderName;
    const auto start = Clock::now();
    const TCounts written = ejw::WriteYearCard(folder, receipts);
    std::printf("card: %s, %d data files, %ld receipts written in %.1f s\n", folder.c_str(), Days,
                written.Receipts, std::chrono::duration<double>(Clock::now() - start).count());
    // Flushed before forking so the card line reaches stdout ahead of the child's lines. Otherwise
    // it would stay buffered until this process exits, after the child has printed.
    std::fflush(stdout);

    // A fresh process, so its peak RSS is that of decoding and nothing else.
    std::vector<std::string> args = {"--decode-only", folder};
    // Must keep the order the --decode-only branch reads them in.
    for (long n :
         {written.Receipts, written.NonFiscal, written.ZReports, written.SaleLines, written.Nips})
        args.push_back(std::to_string(n));
    int rc = 1;
    // The child execs /proc/self/exe, this same binary, so decoding runs in a new image whose peak
    // RSS does not include the writer's.
    if (const pid_t pid = ::fork(); pid == 0) {
        std::vector<char*> childArgv{argv[0]};
        for (const std::string& a : args)
            childArgv.push_back(const_cast<char*>(a.c_str()));
        childArgv.push_back(nullptr);
        ::execv("/proc/self/exe", childArgv.data());
        // Reached only if execv fails. _exit leaves with 127 without flushing stdio buffers copied
        // from the parent.
        std::perror("execv");
        ::_exit(127);
    } else if (int status = 0; pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        // rc stays 1 if fork or waitpid fails or the child dies by a signal. Otherwise it is the
        // child's exit status, which is 127 when execv failed.
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (keep)
        std::printf("kept %s\n", root.c_str());
    else
        std::filesystem::remove_all(root);
    return rc;
}
