#pragma once
// The daily fiscal (Z) report record. Its counters and amounts are
// little-endian; amounts are kept unscaled, in hundredths (525 is 5.25).

#include <array>
#include <string>

#include "ejrecords/records.h"

namespace torvaej {

inline constexpr int kZReportBodySize = 224;

class TEpromZ1rep : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    double TaxAmts(int index) const { return taxAmts_.at(static_cast<size_t>(index)); }

    int32_t Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0;
    int32_t Z1Count = 0;
    double NetSale = 0;
    int32_t TaxIndex = 0;
    int32_t ReceiptCnt = 0;
    int32_t VoidCnt = 0;
    double VoidAmt = 0;
    int32_t ChangeCnt = 0;
    std::array<double, 9> NetAmts{};
    double AllNetSale = 0;
    int32_t PrnLineCnt = 0;
    std::string DFRSha1; // 40 upper-case hex digits
    std::string SHA1;    // 40 upper-case hex digits
    int32_t CheckSum = 0;

private:
    std::string HashWords(ByteView buf);
    std::array<double, 9> taxAmts_{};
};

class TEpromZ1reps : public TRecords<TEpromZ1rep> {
public:
    void Load(ByteView bytes) override;
    // Keeps a copy of a report decoded elsewhere.
    void Append(const TEpromZ1rep& report) { records.push_back(report); }
};

} // namespace torvaej
