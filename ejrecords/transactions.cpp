/*
 * Decoders for the typed records of a transaction-data body, and the lists that collect them. Each
 * Decode calls the TBase field readers inside DecodeFields from start, in the record's byte order,
 * so moving a line shifts every later field. Most lists take one record at their position with
 * transaction precision. TPLUSalefmts moves its position past each variable-length line, and
 * TNipSalefmts always reads at offset 0.
 */
#include "ejrecords/transactions.h"

namespace torvaej {

namespace {
// Narrows the 64-bit reader results into the int32 fields.
int32_t I32(int64_t v) { return static_cast<int32_t>(v); }
} // namespace

bool Ttradestart::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        // Fills year, month, day, hour and min from the BCD date and time that follow the type
        // code.
        BcdStamp(buf, year, month, day, hour, min);
        SNo = Int(buf, 4);
        Z1Count = I32(Int(buf, 2));
        AType = I32(Int(buf, 1));
        ecrId = Int(buf, 4);
        clerk = I32(Int(buf, 1));
    });
}

bool TIdAmountfmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        value_ = Scaled(buf, 6, PriceRP);
        // 1 + 6 + 1: each record of this shape spans 8 bytes.
        Skip(buf, 1);
    });
}

bool TIdOnlyfmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        reserved = I32(Int(buf, 1));
    });
}

bool TFcpayfmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        No = I32(Int(buf, 1));
        // 1 + 1 + 6 + 6: a foreign-currency payment spans 14 bytes.
        fcAmt = Scaled(buf, 6, PriceRP);
        localAmt = Scaled(buf, 6, PriceRP);
    });
}

bool TUserdeffmt::Decode(ByteView buf, int32_t start) {
    // The name follows the 8-byte record; the body walk still steps 8 bytes,
    // as the device's stream gives no other length for this record.
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        payAmt = Scaled(buf, 6, PriceRP);
        nameLen = I32(Int(buf, 1));
        Name = Text(buf, nameLen);
    });
}

bool TPLUSalefmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        barcode = Hex(buf, 7);
        UnitPrice = Scaled(buf, 4, PriceRP);
        qty = Scaled(buf, 4, QtyRP);
        amount = Scaled(buf, 6, PriceRP);
        Unitname = Text(buf, 4);
        dep = I32(Int(buf, 1));
        TaxIdx = I32(Int(buf, 1));
        static constexpr char kRates[] = "ABCDEFGHI";
        // Indexes 0 to 8 map to A to I, so 2 gives "C"; a negative index or one above 8 gives an
        // empty letter.
        TaxStr = TaxIdx >= 0 && TaxIdx <= 8 ? std::string(1, kRates[TaxIdx]) : std::string();
        TaxRate = Scaled(buf, 2, RateRP);
        if (TaxRate == 100.0) TaxRate = 0; // 100.00 stands for "no rate"
        reserved = I32(Int(buf, 1));
        nameLen = I32(Int(buf, 1));
        name = Text(buf, nameLen);
        // The fixed fields take 32 bytes before the name, so a line with nameLen 10 spans 42
        // bytes, and Offset lets the list step past it.
        Offset = position;
    });
}

bool TPLUMratefmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        // 1 + 2 + 6 + 1: a rate record spans 10 bytes.
        mPRate = Scaled(buf, 2, RateRP);
        amount = Scaled(buf, 6, PriceRP);
        reserved = I32(Int(buf, 1));
    });
}

bool TRcptinfofmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        RcptNoRtn = Int(buf, 4);
        // Only the length of the client information is read here; its bytes are not.
        ClientInfoLen = I32(Int(buf, 1));
    });
}

bool TRcptmd5fmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        ID = I32(Int(buf, 1));
        reserved = I32(Int(buf, 1));
        // The 16 checksum bytes are kept as they are, not turned into hex digits.
        MD5Sum = Text(buf, 16);
    });
}

bool TNipSalefmt::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        // The record has no type code: 10 bytes of tax number, 10 skipped bytes and a 4-byte
        // number, 24 bytes in all.
        CustomerNip = Text(buf, 10);
        Skip(buf, 10);
        sno = Int(buf, 4);
    });
}

void Ttradestarts::Load(ByteView bytes) {
    Ttradestart record;
    SetTransactionPrecision(record);
    // Each record copies the list's header, so header must be set before Load.
    record.EJHeadInfo.Assign(header);
    Add(std::move(record), bytes, position);
}

bool TPLUSalefmts::LoadLine(ByteView bytes) {
    TPLUSalefmt line;
    SetTransactionPrecision(line);
    // The list's SNo is stamped here, so the caller must set it for the current header before
    // loading lines.
    line.Z1Count = SNo;
    // On failure neither position nor the list changes, and the caller cannot know how far to
    // step.
    if (!line.Decode(bytes, position)) return false;
    // Cancelled lines are stored with qty and amount negated, so sums over all lines subtract
    // them.
    if (Negate) {
        line.qty = -line.qty;
        line.amount = -line.amount;
    }
    NameLen = line.nameLen;
    // Moving position to just past the name lets the next LoadLine start at the following line.
    position = line.Offset;
    records.push_back(std::move(line));
    return true;
}

void TNipSalefmts::Load(ByteView bytes) {
    TNipSalefmt record;
    SetTransactionPrecision(record);
    // Always reads from offset 0, whatever position holds.
    Add(std::move(record), bytes, 0);
}

} // namespace torvaej
