/*
 * Decodes one Z-report record from a byte buffer, field by field in the record's byte order.
 * DecodeFields runs the lambda from start, and each reader (BcdByte, IntLE, Int, HashWords) takes
 * its bytes at the shared position and moves it on. Load decodes one record at offset 0.
 */
#include "ejrecords/zreport.h"

#include <cstdio>

namespace torvaej {

namespace {
// A plain static_cast: a reading beyond the int32 range wraps modulo 2^32 rather than failing.
int32_t I32(int64_t v) { return static_cast<int32_t>(v); }
} // namespace

std::string TEpromZ1rep::HashWords(ByteView buf) {
    // Five little-endian 32-bit words, each written as 8 hex digits.
    std::string out;
    out.reserve(40);
    for (int w = 0; w < 5; ++w) {
        // Each word is checked against the buffer size at the current position before it is read.
        CheckField(buf.size(), position, 4);
        const auto word = static_cast<uint32_t>(TTorvaencode::SignedLE(buf, position, 4));
        position += 4;
        char digits[9];
        // %08X pads each word to eight upper-case digits, so five words always give 40 characters;
        // 0x1A becomes "0000001A".
        std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(word));
        out += digits;
    }
    return out;
}

bool TEpromZ1rep::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        Day = BcdByte(buf);
        Month = BcdByte(buf);
        Year = BcdByte(buf);
        Hour = BcdByte(buf);
        Minute = BcdByte(buf);
        // The reads must stay in this order: moving or resizing one shifts every field after it.
        Z1Count = I32(static_cast<int64_t>(IntLE(buf, 2)));
        for (double& amount : taxAmts_) amount = IntLE(buf, 8);
        NetSale = IntLE(buf, 8);
        TaxIndex = I32(Int(buf, 1));
        ReceiptCnt = I32(static_cast<int64_t>(IntLE(buf, 2)));
        VoidCnt = I32(static_cast<int64_t>(IntLE(buf, 2)));
        VoidAmt = IntLE(buf, 8);
        ChangeCnt = I32(static_cast<int64_t>(IntLE(buf, 2)));
        for (double& amount : NetAmts) amount = IntLE(buf, 8);
        AllNetSale = IntLE(buf, 8);
        PrnLineCnt = I32(Int(buf, 1));
        // Two 20-byte hashes follow each other, DFRSha1 first.
        DFRSha1 = HashWords(buf);
        SHA1 = HashWords(buf);
        CheckSum = I32(Int(buf, 1));
    });
}

void TEpromZ1reps::Load(ByteView bytes) { Add(TEpromZ1rep{}, bytes, 0); }

} // namespace torvaej
