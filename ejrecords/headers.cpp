/*
 * Decodes the journal's record header and its configuration blocks from raw bytes. Each Decode
 * hands DecodeFields a lambda whose Int, Text, Scaled, Hex and Skip calls read fields one after
 * another from start, so the order of the calls is the byte layout. Each Load method first decodes
 * the 4-byte block head at offset 0, then decodes fixed-size records through Add.
 */
#include "ejrecords/headers.h"

namespace torvaej {

bool TEJHead::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        // The kind byte comes first and len takes the three bytes after it, so the head spans 4
        // bytes.
        ej_type = static_cast<int32_t>(Int(buf, 1) & 0x7F);
        len = static_cast<int32_t>(Int(buf, 3));
    });
}

bool TEJTDIndex::Decode(ByteView buf, int32_t start) {
    // The head is read from offset 0 whatever start is, and a head that fails stops decoding
    // before any other field is touched.
    if (!ejHead.Decode(buf, 0)) return false;
    return DecodeFields(start + 4, [&] {
        BcdStamp(buf, year, month, day, hour, min);
        SNo = Int(buf, 4);
        Z1Count = static_cast<int32_t>(Int(buf, 2));
        AType = static_cast<int32_t>(Int(buf, 1));
        Skip(buf, 4);
    });
}

void TEJTDIndex::Assign(const TEJTDIndex& other) {
    year = other.year;
    month = other.month;
    day = other.day;
    hour = other.hour;
    min = other.min;
    SNo = other.SNo;
    Z1Count = other.Z1Count;
    AType = other.AType;
}

bool TDepartment::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        Name = Text(buf, 18);
        TaxIdx = static_cast<int32_t>(Int(buf, 1));
        Limit = static_cast<int32_t>(Int(buf, 1));
        // 18 + 1 + 1 + 4 + 8 bytes make one department 32 bytes long, the stride
        // TDepartments::Load uses.
        UnitPrice = Scaled(buf, 4, PriceRP);
        Skip(buf, 8);
    });
}

bool TRecycle::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        // 7 + 6 + 3 bytes make one recycle record 16 bytes long, the stride TRecycles::Load uses.
        Barcode = Hex(buf, 7);
        UPrice = Scaled(buf, 6, PriceRP);
        Skip(buf, 3);
    });
}

bool TSysset::Decode(ByteView buf, int32_t start) {
    // Offsets below are body offsets; start is 4, just past the block head.
    return DecodeFields(start, [&] {
        // Reads one byte as an int; most of the trailing settings are single bytes.
        auto small = [&] { return static_cast<int32_t>(Int(buf, 1)); };
        Skip(buf, 3);
        const std::string letters = Text(buf, 3);
        Skip(buf, 1);
        // The byte between the letters and the number is skipped and replaced by a blank.
        FiscalNo = letters + " " + Text(buf, 8);
        Skip(buf, 18);
        ecrId = Int(buf, 4);
        mPRate = static_cast<int32_t>(Int(buf, 2));
        pPRate = static_cast<int32_t>(Int(buf, 2));
        for (auto& b : Flags) b = static_cast<uint8_t>(Int(buf, 1));
        for (auto& line : HeaderLines) line = Text(buf, 40);
        for (auto& line : FooterLines) line = Text(buf, 40);
        for (auto& v : Options) v = static_cast<int32_t>(Int(buf, 1) & 0xFF); // raw bytes
        prnSpeed = small();
        memCardFmt = Text(buf, 24);
        ScaleType = small();
        Skip(buf, 90);
        for (auto& name : PaymentNames) {
            Skip(buf, 2);
            name = Text(buf, 10);
        }
        Skip(buf, 48);
        // The tax rates are the only little-endian fields in this block; every other integer comes
        // from Int.
        for (auto& rate : TaxRates) rate = static_cast<int32_t>(IntLE(buf, 2));
        AutoEuroYear = small();
        AutoEuroMonth = small();
        AutoEuroDay = small();
        AutoEuroSet = small();
        AutoEuroHour = small();
        AutoEuroMinute = small();
        ChgPriceF = small();
        for (auto& v : Switches) v = small();
        for (auto& v : Extra) v = small();
        NIPSet = small();
        TaxSet = small();
        FisErr = small();
        SetPsw = small();
    });
}

void TDepartments::Load(ByteView bytes) {
    // Clearing first means a block whose head fails leaves the list empty rather than holding the
    // previous block's records.
    Clear();
    if (!head.Decode(bytes, 0)) return;
    // Ten records of 32 bytes follow the 4-byte head, at offsets 4, 36, and so on up to 292.
    for (int k = 0; k < 10; ++k) Add(TDepartment{}, bytes, 4 + 32 * k);
}

void TRecycles::Load(ByteView bytes) {
    Clear();
    if (!head.Decode(bytes, 0)) return;
    // 100 records of 16 bytes follow the head, at offsets 4 up to 1588.
    for (int k = 0; k < 100; ++k) Add(TRecycle{}, bytes, 4 + 16 * k);
}

void TSyssets::Load(ByteView bytes) {
    // A head that fails adds nothing and leaves earlier settings in place.
    if (!head.Decode(bytes, 0)) return;
    TSysset settings;
    // Each record takes the report count set on the container, so that count has to be updated
    // before every Load.
    settings.Z1Count = Z1Count;
    Add(std::move(settings), bytes, 4);
}

} // namespace torvaej
