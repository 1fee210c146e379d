// Decoding speed and memory of a year-sized card, read the way the loader reads it.
//
//   bench_decode [receipts, default 100000] [--keep]
//
// Writes one card folder (INDEX.HEX and 365 daily data files) to a temporary directory, then
// re-runs itself with --decode-only so the peak RSS it reports covers decoding alone, not the
// writer. The files are still in the page cache, so this measures decoding, not the card reader.

#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"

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

constexpr int Days = 365;
constexpr int Attempts = 3;
constexpr const char* FolderName = "XQZ55500012340001";

// What the writer put on the card; the decoder must find the same.
struct TCounts {
    long Receipts = 0, NonFiscal = 0, ZReports = 0, SaleLines = 0, Nips = 0;
    bool operator==(const TCounts&) const = default;
};

struct TArticle {
    const char* Name;
    double Price;
    int TaxIdx;
    bool Weighed;
};

constexpr TArticle Articles[] = {
    {"CHLEB PSZENNY", 4.99, 2, false},
    {"MLEKO 2% 1L", 3.49, 2, false},
    {"MASLO EKSTRA 200G", 7.99, 2, false},
    {"JAJA L 10SZT", 11.90, 2, false},
    {"KAWA MIELONA 500G", 24.99, 1, false},
    {"WODA MINERALNA 1,5L", 1.99, 1, false},
    {"SER ZOLTY", 32.90, 2, true},
    {"JABLKA", 3.99, 2, true},
    {"PAPIER TOALETOWY 8R", 15.49, 0, false},
    {"SOK POMARANCZOWY 1L", 5.79, 1, false},
    {"PIWO JASNE 0,5L", 3.29, 0, false},
    {"TORBA REKLAMOWKA", 0.99, 0, false},
    {"KSIAZKA KUCHARSKA", 39.90, 3, false},
    {"SZYNKA KONSERWOWA", 45.90, 2, true},
};
constexpr double TaxRates[] = {23.0, 8.0, 5.0, 0.0};

ejw::Stamp DayStamp(int dayIndex, int hour, int minute) {
    static constexpr int MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (dayIndex >= MonthDays[month])
        dayIndex -= MonthDays[month++];
    return ejw::Stamp{24, month + 1, dayIndex + 1, hour, minute};
}

// Writes the card; returns what it wrote.
TCounts WriteCard(const std::string& folder, long receipts) {
    std::mt19937 rng(20240101);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ejw::MakeFolder(folder);
    TCounts counts;
    std::vector<ejw::IndexEntry> index;
    int64_t sno = 1;
    for (int day = 0; day < Days; ++day) {
        const int z1 = day + 1;
        const long today = receipts * (day + 1) / Days - receipts * day / Days;
        ejw::DataFileBuilder file(z1, ejw::DeviceId{});
        ejw::ZReport z;
        z.z1 = z1;
        if (z1 % 30 == 0) { // now and then a cash deposit in the morning
            file.AddNonFiscal(DayStamp(day, 7, 55), sno++, 4, {"WPLATA DO KASY", "200.00"});
            ++counts.NonFiscal;
        }
        for (long r = 0; r < today; ++r) {
            std::vector<ejw::Sale> sales(static_cast<size_t>(1 + below(6)));
            for (ejw::Sale& sale : sales) {
                const TArticle& a = Articles[below(std::size(Articles))];
                sale.name = a.Name;
                sale.barcode = "590" + std::to_string(1000000000 + below(900000000));
                sale.unitPrice = a.Price;
                sale.qty = a.Weighed ? (50 + below(1950)) / 1000.0 : 1 + below(3);
                sale.unit = a.Weighed ? "kg" : "szt";
                sale.amount = std::round(sale.unitPrice * sale.qty * 100) / 100;
                sale.taxIdx = a.TaxIdx;
                sale.taxRate = TaxRates[a.TaxIdx];
                z.taxAmts[static_cast<size_t>(a.TaxIdx)] += std::llround(sale.amount * 100);
                z.netSale += std::llround(sale.amount * 100);
            }
            const std::string nip =
                below(20) == 0 ? std::to_string(5260000000LL + below(99999999)) : "";
            const int minutes = static_cast<int>(r * 13 * 60 / std::max(today, 1L));
            file.AddReceipt(DayStamp(day, 8 + minutes / 60, minutes % 60), sno++, sales, nip);
            counts.SaleLines += static_cast<long>(sales.size());
            counts.Nips += nip.empty() ? 0 : 1;
        }
        z.stamp = DayStamp(day, 21, 30);
        z.receiptCnt = static_cast<int>(today);
        file.AddZReport(z.stamp, sno++, z);
        counts.Receipts += today;
        ++counts.ZReports;
        index.push_back({z.stamp, file.firstSno(), z1, 2, file.lastSno()});
        ejw::WriteBytes(DataFilePath(folder, z1), file.bytes());
    }
    ejw::WriteBytes(IndexFilePath(folder), ejw::IndexFile(index));
    return counts;
}

// A field of /proc/self/status in MB ("VmHWM", "VmRSS").
double StatusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0 && line[std::strlen(field)] == ':')
            return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1000.0;
    return 0;
}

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
    for (const TFilesItem& entry : files) {
        const TReadOutcome outcome = card.ReadFile(DataFilePath(folder, entry.Z1Count));
        ++d.Files;
        d.Damaged += outcome.stop == TReadOutcome::Stop::DailyReport ? 0 : 1;
        d.Bytes += card.Content().size();
        d.LargestFile = std::max(d.LargestFile, card.Content().size());
        for (const TReceipt& doc : card.Receipts) {
            ++d.Documents;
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

int DecodeOnly(const std::string& folder, const TCounts& expected) {
    const double startRss = StatusMB("VmRSS");
    TDecoded d;
    double best = 1e300, bestCpu = 0;
    for (int i = 0; i < Attempts; ++i) {
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        const auto start = Clock::now();
        d = DecodeCard(folder);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        if (seconds < best) {
            best = seconds;
            bestCpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                      (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        }
    }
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
    if (argc == 8 && std::strcmp(argv[1], "--decode-only") == 0) {
        const TCounts expected{std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]),
                               std::atol(argv[6]), std::atol(argv[7])};
        return DecodeOnly(argv[2], expected);
    }
    long receipts = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (receipts = std::strtol(argv[i], &end, 10);
                   *end != '\0' || receipts < 1 || receipts > 10000000) {
            std::fprintf(stderr, "usage: %s [receipts, 1..10000000] [--keep]\n", argv[0]);
            return 2;
        }
    }

    const char* tmpdir = std::getenv("TMPDIR");
    std::string root = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/bench_decode.XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = root + "/" + FolderName;
    const auto start = Clock::now();
    const TCounts written = WriteCard(folder, receipts);
    std::printf("card: %s, %d data files, %ld receipts written in %.1f s\n", folder.c_str(), Days,
                written.Receipts, std::chrono::duration<double>(Clock::now() - start).count());
    std::fflush(stdout);

    // A fresh process, so its peak RSS is that of decoding and nothing else.
    std::vector<std::string> args = {"--decode-only", folder};
    for (long n :
         {written.Receipts, written.NonFiscal, written.ZReports, written.SaleLines, written.Nips})
        args.push_back(std::to_string(n));
    int rc = 1;
    if (const pid_t pid = ::fork(); pid == 0) {
        std::vector<char*> childArgv{argv[0]};
        for (const std::string& a : args)
            childArgv.push_back(const_cast<char*>(a.c_str()));
        childArgv.push_back(nullptr);
        ::execv("/proc/self/exe", childArgv.data());
        std::perror("execv");
        ::_exit(127);
    } else if (int status = 0; pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (keep)
        std::printf("kept %s\n", root.c_str());
    else
        std::filesystem::remove_all(root);
    return rc;
}
