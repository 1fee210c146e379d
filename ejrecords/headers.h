#pragma once
// Journal record header and the configuration-block records.

#include <array>
#include <string>

#include "ejrecords/records.h"

namespace torvaej {

// Record kinds of the journal.
enum EJRecordKind : int32_t {
    kPrintText = 1,
    kDailyReport = 2,
    kNipRecord = 3,
    kTransactionData = 4,
    kConfigBlock = 5,
};

inline constexpr int kRecordHeaderSize = 20;

class TEJHead : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    int32_t ej_type = 0; // bits 0-6 of the first byte
    int32_t len = 0;     // bytes after this 4-byte head: 16 header bytes + body
};

// The 20-byte record header.
class TEJTDIndex : public TBase {
public:
    // The head always comes from buf's offset 0, the other fields from start + 4.
    bool Decode(ByteView buf, int32_t start) override;
    // Copies date, numbers and type; not the head and not SNoEnd.
    void Assign(const TEJTDIndex& other);

    TEJHead ejHead;
    int32_t year = 0, month = 0, day = 0, hour = 0, min = 0;
    int64_t SNo = 0;
    int32_t Z1Count = 0;
    int32_t AType = 0;
    int64_t SNoEnd = 0;
};

class TDepartment : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    std::string Name;
    int32_t TaxIdx = 0;
    int32_t Limit = 0;
    double UnitPrice = 0;
};

class TRecycle : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;
    std::string Barcode;
    double UPrice = 0;
};

// System settings block.
class TSysset : public TBase {
public:
    bool Decode(ByteView buf, int32_t start) override;

    int32_t Z1Count = 0; // the settings are in force from this daily report on
    std::string CyName;
    std::string FiscalNo; // fiscal code letters, a blank, the fiscal number
    int64_t ecrId = 0;
    int32_t mPRate = 0;
    int32_t pPRate = 0;
    std::array<uint8_t, 4> Flags{};
    std::array<std::string, 5> HeaderLines;
    std::array<std::string, 2> FooterLines;
    std::array<int32_t, 10> Options{};
    int32_t prnSpeed = 0;
    std::string memCardFmt;
    int32_t ScaleType = 0;
    std::array<std::string, 4> PaymentNames;
    std::array<int32_t, 9> TaxRates{}; // hundredths of a percent, rates A to I
    int32_t AutoEuroYear = 0, AutoEuroMonth = 0, AutoEuroDay = 0;
    int32_t AutoEuroSet = 0, AutoEuroHour = 0, AutoEuroMinute = 0;
    int32_t ChgPriceF = 0;
    std::array<int32_t, 5> Switches{};
    std::array<int32_t, 11> Extra{};
    int32_t NIPSet = 0, TaxSet = 0, FisErr = 0, SetPsw = 0;
};

class TDepartments : public TRecords<TDepartment> {
public:
    void Load(ByteView bytes) override;
};

class TRecycles : public TRecords<TRecycle> {
public:
    void Load(ByteView bytes) override;
};

// Accumulates over files until the container is reset.
class TSyssets : public TRecords<TSysset> {
public:
    void Load(ByteView bytes) override;
    int32_t Z1Count = 0; // copied from the record header before Load
};

} // namespace torvaej
