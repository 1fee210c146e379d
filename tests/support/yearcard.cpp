/*
 * Builds a year of electronic-journal data files plus their index in a folder, for benchmarks, and
 * counts what it wrote. A fixed-seed generator makes the same receipts count give the same card.
 * Each day becomes one data file: an occasional deposit, that day's receipts with random sale
 * lines, and a closing Z report whose tax and sale totals add up those lines. Document numbers run
 * on across days, and each day's first and last numbers go into the index, which is written last.
 */
#include "tests/support/yearcard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"

namespace torvaej::ejw {

namespace {

struct TArticle {
    const char* Name;
    double Price;
    int TaxIdx;
    bool Weighed;
};

// Names in the register's code page, Windows-1250: Polish letters as it prints them.
constexpr TArticle Articles[] = {
    {"CHLEB PSZENNY", 4.99, 2, false},
    {"MLEKO 2% 1L", 3.49, 2, false},
    {"MAS\xA3O EKSTRA 200G", 7.99, 2, false},
    {"JAJA L 10SZT", 11.90, 2, false},
    {"KAWA MIELONA 500G", 24.99, 1, false},
    {"WODA MINERALNA 1,5L", 1.99, 1, false},
    {"SER \xAF\xD3\xA3TY", 32.90, 2, true},
    {"JAB\xA3KA", 3.99, 2, true},
    {"PAPIER TOALETOWY 8R", 15.49, 0, false},
    {"SOK POMARA\xD1" "CZOWY 1L", 5.79, 1, false},
    {"PIWO JASNE 0,5L", 3.29, 0, false},
    {"TORBA REKLAM\xD3WKA", 0.99, 0, false},
    {"KSI\xA5\xAFKA KUCHARSKA", 39.90, 3, false},
    {"SZYNKA KONSERWOWA", 45.90, 2, true},
};
// Indexed by TArticle::TaxIdx; each sale's taxRate is taken from here.
constexpr double TaxRates[] = {23.0, 8.0, 5.0, 0.0};

// Turns a day of the year into a stamp in year 24, using a 29-day February. Day 59: 59 − 31 = 28,
// and 28 < 29, so the stamp is February 29.
Stamp DayStamp(int dayIndex, int hour, int minute) {
    static constexpr int MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (dayIndex >= MonthDays[month])
        dayIndex -= MonthDays[month++];
    return Stamp{24, month + 1, dayIndex + 1, hour, minute};
}

} // namespace

TYearCardCounts WriteYearCard(const std::string& folder, long receipts) {
    std::mt19937 rng(20240101);
    // Draws from 0 to n−1 with the modulo method.
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    MakeFolder(folder);
    TYearCardCounts counts;
    std::vector<IndexEntry> index;
    int64_t sno = 1;
    for (int day = 0; day < kYearCardDays; ++day) {
        const int z1 = day + 1;
        // The differences telescope, so the days add up to exactly receipts. For 100000 receipts,
        // day 0 gets 273 and day 1 gets 547 − 273 = 274.
        const long today = receipts * (day + 1) / kYearCardDays - receipts * day / kYearCardDays;
        DataFileBuilder file(z1, DeviceId{});
        ZReport z;
        z.z1 = z1;
        // z1 30, 60, … 360 gives 12 deposits in the year.
        if (z1 % 30 == 0) { // now and then a cash deposit in the morning
            file.AddNonFiscal(DayStamp(day, 7, 55), sno++, 4, {"WPLATA DO KASY", "200.00"});
            ++counts.NonFiscal;
        }
        for (long r = 0; r < today; ++r) {
            std::vector<Sale> sales(static_cast<size_t>(1 + below(9)));
            for (Sale& sale : sales) {
                const TArticle& a = Articles[below(std::size(Articles))];
                sale.name = a.Name;
                sale.barcode = "590" + std::to_string(1000000000 + below(900000000));
                sale.unitPrice = a.Price;
                // Weighed goods get 0.050 to 1.999 kg; others 1 to 3 pieces.
                sale.qty = a.Weighed ? (50 + below(1950)) / 1000.0 : 1 + below(3);
                sale.unit = a.Weighed ? "kg" : "szt";
                // The amount is rounded to cents before it goes into the Z totals, which are
                // summed in hundredths, so the totals match the printed lines.
                sale.amount = std::round(sale.unitPrice * sale.qty * 100) / 100;
                sale.taxIdx = a.TaxIdx;
                sale.taxRate = TaxRates[a.TaxIdx];
                z.taxAmts[static_cast<size_t>(a.TaxIdx)] += std::llround(sale.amount * 100);
                z.netSale += std::llround(sale.amount * 100);
            }
            const std::string nip =
                below(20) == 0 ? std::to_string(5260000000LL + below(99999999)) : "";
            // Receipts are spread over 13 hours from 8:00. With 274 receipts, receipt 137 lands at
            // 390 minutes, which is 14:30. max guards the division when today is 0.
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
        WriteBytes(DataFilePath(folder, z1), file.bytes());
    }
    WriteBytes(IndexFilePath(folder), IndexFile(index));
    return counts;
}

bool ParseYearCardArgs(int argc, char** argv, long& receipts, bool& keep) {
    receipts = 100000;
    keep = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (receipts = std::strtol(argv[i], &end, 10);
                   *end != '\0' || receipts < 1 || receipts > 10000000) {
            std::fprintf(stderr, "usage: %s [receipts, 1..10000000] [--keep]\n", argv[0]);
            return false;
        }
    }
    return true;
}

} // namespace torvaej::ejw
