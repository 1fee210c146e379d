#pragma once
// A year-sized card for benchmarks: one carrier folder, 365 daily periods,
// receipts of 1 to 9 sale lines (about 5 on average), some buyer NIPs, a cash
// deposit now and then, and a Z report closing every day.

#include <string>

namespace torvaej::ejw {

struct TYearCardCounts {
    long Receipts = 0, NonFiscal = 0, ZReports = 0, SaleLines = 0, Nips = 0;
    bool operator==(const TYearCardCounts&) const = default;
};

inline constexpr const char* kYearCardFolder = "XQZ55500012340001";
inline constexpr int kYearCardDays = 365;

// Writes INDEX.HEX and the data files into folder; the same card for the same count.
TYearCardCounts WriteYearCard(const std::string& folder, long receipts);

// The benchmarks' arguments: [receipts, default 100000] [--keep]. False after
// printing the usage for anything else.
bool ParseYearCardArgs(int argc, char** argv, long& receipts, bool& keep);

} // namespace torvaej::ejw
