/*
 * Implements the field readers that all journal records share. Each reader goes through the
 * record's codec at the running position and every read moves that position on, so the order of
 * calls inside a Decode fixes the byte layout. Conversion failures arrive as EJournalError, and
 * DecodeFields turns them into a false result.
 */
#include "ejrecords/records.h"

#include <charconv>

namespace torvaej {

using namespace fieldcode;

int32_t TBase::BcdByte(ByteView buf) {
    // Packed BCD read as hex digits, then taken as a decimal number: a nibble
    // above 9 is not a digit and the record does not decode.
    const std::string digits = Encoding.ReadField(kHex, buf, position, 0, 1).AsText();
    // A byte 0x25 reads as "25" and gives 25. A byte with a hex letter, such as 0x2A, stops
    // from_chars after the "2", so the end-of-text check fails.
    int32_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        throw EDecodeError("'" + digits + "' is not a valid integer value");
    return value;
}

void TBase::BcdStamp(ByteView buf, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                     int32_t& min) {
    // The order matters: each call reads the next byte.
    year = BcdByte(buf);
    month = BcdByte(buf);
    day = BcdByte(buf);
    hour = BcdByte(buf);
    min = BcdByte(buf);
}

int64_t TBase::Int(ByteView buf, int n) {
    // A scaled read with no decimals, cut to a whole number.
    return static_cast<int64_t>(Encoding.ReadField(kScaled, buf, position, 0, n).AsNumber());
}

double TBase::Scaled(ByteView buf, int n, int decimals) {
    return Encoding.ReadField(kScaled, buf, position, decimals, n).AsNumber();
}

double TBase::IntLE(ByteView buf, int n) {
    return Encoding.ReadField(kIntLE, buf, position, 0, n).AsNumber();
}

std::string TBase::Text(ByteView buf, int n) {
    return Encoding.ReadField(kText, buf, position, 0, n).AsText();
}

std::string TBase::Hex(ByteView buf, int n) {
    return Encoding.ReadField(kHex, buf, position, 0, n).AsText();
}

void TBase::Skip(ByteView buf, int n) { Encoding.ReadField(kSkip, buf, position, 0, n); }

bool TDailyInfoHead::Decode(ByteView buf, int32_t start) {
    return DecodeFields(start, [&] {
        id = static_cast<int32_t>(Int(buf, 1));
        reserve = static_cast<int32_t>(Int(buf, 1));
        len = static_cast<int32_t>(Int(buf, 2));
    });
}

} // namespace torvaej
