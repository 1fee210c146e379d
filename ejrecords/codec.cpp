/*
 * Decodes fixed-width journal fields from byte buffers into FieldValue and encodes FieldValue back
 * into bytes. A numeric conversion code is mapped to a Conversion through one of four tables,
 * chosen by the codec's Numbering and by direction. Convert and WriteField then dispatch to the
 * static per-format routines. Reads check their byte range through CheckField, which throws
 * EFieldRange; writes use FitsField and return false. ReadField and WriteField move the caller's
 * position by n when AutoAdvance is set, and the ...At variants run the same dispatch on a scratch
 * copy holding only the field's n bytes.
 */
#include "ejrecords/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

// Read table for program numbering, indexed by code. The same code can mean different conversions
// under the two numberings: code 4 is Text here but DateTimeBCD in the library table.
constexpr std::array<Conversion, 9> kProgramRead = {
    Conversion::HexText, Conversion::IntLE,       Conversion::None,
    Conversion::ScaledIntBE, Conversion::Text,    Conversion::DateTimeBCD,
    Conversion::DateBCD, Conversion::TimeBCD,     Conversion::DoubleBE,
};
// Code 2 has no read conversion here but writes F-padded digits. Codes 1 and 5 to 7 have no write
// form, so WriteField returns false for them.
constexpr std::array<Conversion, 9> kProgramWrite = {
    Conversion::HexText, Conversion::None,        Conversion::FPaddedDigits,
    Conversion::ScaledIntBE, Conversion::Text,    Conversion::None,
    Conversion::None,    Conversion::None,        Conversion::DoubleBE,
};
// From ScaledIntBE on, library codes are the program's shifted down by one (program 3 is library
// 2, program 8 is library 7), with UIntBE added at 8 and no IntLE.
constexpr std::array<Conversion, 9> kLibraryRead = {
    Conversion::HexText, Conversion::None,        Conversion::ScaledIntBE,
    Conversion::Text,    Conversion::DateTimeBCD, Conversion::DateBCD,
    Conversion::TimeBCD, Conversion::DoubleBE,    Conversion::UIntBE,
};
// Code 1 writes F-padded digits, the library twin of program code 2; codes 4 to 6 and 8 have no
// write conversion.
constexpr std::array<Conversion, 9> kLibraryWrite = {
    Conversion::HexText, Conversion::FPaddedDigits, Conversion::ScaledIntBE,
    Conversion::Text,    Conversion::None,          Conversion::None,
    Conversion::None,    Conversion::DoubleBE,      Conversion::None,
};

// Any code of 9 or more maps to None, which reads as empty text and makes a write return false.
Conversion Lookup(const std::array<Conversion, 9>& table, uint8_t code) {
    return code < table.size() ? table[code] : Conversion::None;
}

double Pow10(int decimals) {
    static constexpr std::array<double, 19> kTable = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    // Exact table values for 0 to 18 decimals; a negative or larger count falls back to std::pow.
    if (decimals >= 0 && decimals < static_cast<int>(kTable.size())) return kTable[decimals];
    return std::pow(10.0, decimals);
}

void CheckIntWidth(int n, int maxWidth) {
    // A zero width would make the sign tests index one byte before pos, and widths above 8
    // overflow the 64-bit accumulator; both throw EJournalError, not EFieldRange.
    if (n < 1 || n > maxWidth) throw EJournalError("integer field width out of range");
}

// Two decimal digits from one packed-BCD byte; -1 when a nibble is above 9.
int BcdPair(uint8_t b) {
    // Example: 0x47 gives 47, while 0x4A gives -1 because its low nibble is 10.
    const int hi = b >> 4, lo = b & 0x0F;
    if (hi > 9 || lo > 9) return -1;
    return hi * 10 + lo;
}

// Only blanks and tabs: other control characters make a field unreadable.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool FitsField(size_t size, int64_t pos, int64_t n) {
    // Negative positions or widths fail, and pos + n is summed in 64 bits. Example: size 10 with
    // pos 8 fits n 2 but not n 3.
    return pos >= 0 && n >= 0 && static_cast<uint64_t>(pos + n) <= size;
}

} // namespace

void CheckField(size_t size, int64_t pos, int64_t n) {
    // The throwing form used by reads; writes call FitsField directly so they can return false
    // instead.
    if (!FitsField(size, pos, n)) throw EFieldRange("field outside its buffer");
}

bool IsValidDate(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // 2000 is leap (divisible by 400) and 2100 is not, so February 29 passes only in such years;
    // the year itself is not range-checked.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

std::string TDateTime::ToString() const {
    if (IsZero()) return {};
    char out[32];
    // A time-only value from TimeBCD has zero year, month and day but is not the zero date-time,
    // so 13:45:10 prints as 0000-00-00 13:45:10.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return out;
}

Conversion ReadConversion(Numbering numbering, uint8_t code) {
    return Lookup(numbering == Numbering::Program ? kProgramRead : kLibraryRead, code);
}

Conversion WriteConversion(Numbering numbering, uint8_t code) {
    return Lookup(numbering == Numbering::Program ? kProgramWrite : kLibraryWrite, code);
}

// ---------------------------------------------------------------- FieldValue

bool FieldValue::IsEmptyText() const {
    // True only for a text value of length zero; the number 0 and the zero date-time are not empty
    // text.
    const auto* s = std::get_if<std::string>(&v_);
    return s != nullptr && s->empty();
}

std::string FieldValue::AsText() && {
    // Moves the string out of a text value; other kinds delegate to the const overload, which
    // formats them.
    if (auto* s = std::get_if<std::string>(&v_)) return std::move(*s);
    return static_cast<const FieldValue&>(*this).AsText();
}

std::string FieldValue::AsText() const& {
    switch (kind()) {
    case Kind::Text:
        return std::get<std::string>(v_);
    case Kind::Number: {
        char out[32];
        // Without a format, to_chars gives the shortest text that reads back to the same double:
        // 2.5 gives "2.5" and 3.0 gives "3".
        const auto r = std::to_chars(out, out + sizeof out, std::get<double>(v_));
        return std::string(out, r.ptr);
    }
    case Kind::Integer:
        return std::to_string(std::get<int64_t>(v_));
    case Kind::DateTime:
        return std::get<TDateTime>(v_).ToString();
    }
    // Reached only if kind() returned a value outside the enum.
    return {};
}

double FieldValue::AsNumber() const {
    switch (kind()) {
    case Kind::Number:
        return std::get<double>(v_);
    case Kind::Integer:
        return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Text: {
        // Blanks and tabs are trimmed and a leading '+' is skipped, since from_chars accepts '-'
        // but not '+'. The whole rest must parse, so " 12.50 " gives 12.5, while "12,50", "+" and
        // "" throw.
        const std::string_view t = TrimBlanks(std::get<std::string>(v_));
        double d = 0;
        const char* first = t.data();
        if (!t.empty() && t.front() == '+') ++first;
        const auto r = std::from_chars(first, t.data() + t.size(), d);
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
            throw EJournalError("'" + std::string(t) + "' is not a valid number");
        return d;
    }
    case Kind::DateTime:
        break;
    }
    throw EJournalError("value is not a number");
}

int64_t FieldValue::AsInteger() const {
    if (kind() == Kind::Integer) return std::get<int64_t>(v_);
    // Other kinds go through their text form, so the number 3.0 reads as 3 while 2.5 throws.
    // Unlike AsNumber, no '+' is skipped, so "+5" throws.
    const std::string text = AsText();
    const std::string_view t = TrimBlanks(text);
    int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EJournalError("'" + std::string(t) + "' is not a valid integer value");
    return v;
}

TDateTime FieldValue::AsDateTime() const {
    const auto* dt = std::get_if<TDateTime>(&v_);
    return dt ? *dt : TDateTime{};
}

// ---------------------------------------------------------- read conversions

std::string TTorvaencode::HexText(ByteView buf, int32_t pos, int n) {
    CheckField(buf.size(), pos, n);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Each byte becomes two uppercase hex digits, high nibble first: {0x0A, 0xF3} gives "0AF3". An
    // n of 0 gives empty text.
    std::string out(static_cast<size_t>(n) * 2, '0');
    for (int i = 0; i < n; ++i) {
        const uint8_t b = buf[pos + i];
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0F];
    }
    return out;
}

int64_t TTorvaencode::SignedLE(ByteView buf, int32_t pos, int n) {
    CheckIntWidth(n, 8);
    CheckField(buf.size(), pos, n);
    uint64_t u = 0;
    // Bytes are folded from the last, most significant one down to the first. Example: {0xFE,
    // 0xFF} with n 2 is 0xFFFE.
    for (int i = n - 1; i >= 0; --i) u = (u << 8) | buf[pos + i];
    // If the top byte's sign bit is set, every bit above 8n is set to one, so 0xFFFE becomes -2.
    // Width 8 is excluded because it needs no extension and a 64-bit shift would be undefined.
    if (n < 8 && (buf[pos + n - 1] & 0x80)) u |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(u);
}

int64_t TTorvaencode::SignedBE(ByteView buf, int32_t pos, int n) {
    CheckIntWidth(n, 8);
    CheckField(buf.size(), pos, n);
    uint64_t u = 0;
    for (int i = 0; i < n; ++i) u = (u << 8) | buf[pos + i];
    // Same sign extension, keyed on the first byte: {0x80, 0x00} is -32768.
    if (n < 8 && (buf[pos] & 0x80)) u |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(u);
}

double TTorvaencode::IntLE(ByteView buf, int32_t pos, int n) {
    // The double is exact only up to 2^53, so wider 8-byte values round.
    return static_cast<double>(SignedLE(buf, pos, n));
}

double TTorvaencode::ScaledIntBE(ByteView buf, int32_t pos, int decimals, int n) {
    const double v = static_cast<double>(SignedBE(buf, pos, n));
    // Example: bytes {0x04, 0xD2} with 2 decimals are 1234 / 100 = 12.34.
    return decimals == 0 ? v : v / Pow10(decimals);
}

std::string TTorvaencode::Text(ByteView buf, int32_t pos, int n) {
    CheckField(buf.size(), pos, n);
    if (n == 0) return {};
    const auto* first = reinterpret_cast<const char*>(buf.data() + pos);
    // The text ends at the first NUL inside the field, or runs all n bytes when there is none:
    // "AB\0CD" with n 5 gives "AB".
    const void* zero = std::memchr(first, 0, static_cast<size_t>(n));
    const size_t len = zero ? static_cast<const char*>(zero) - first : static_cast<size_t>(n);
    return std::string(first, len);
}

TDateTime TTorvaencode::DateTimeBCD(ByteView buf, int32_t pos, int n) {
    // Five bytes are always read, so at least five are range-checked even when n is smaller.
    CheckField(buf.size(), pos, std::max(n, 5));
    int v[5];
    for (int i = 0; i < 5; ++i)
        if ((v[i] = BcdPair(buf[pos + i])) < 0) return {};
    // The year is 2000 plus the first byte's two digits, so only 2000 to 2099 can be read; seconds
    // are always 0.
    const TDateTime dt{2000 + v[0], v[1], v[2], v[3], v[4], 0};
    // An impossible date or time also reads as the zero date-time, whose ToString is empty.
    if (!IsValidDate(dt.year, dt.month, dt.day) || dt.hour > 23 || dt.minute > 59) return {};
    return dt;
}

TDateTime TTorvaencode::DateBCD(ByteView buf, int32_t pos, int n) {
    CheckField(buf.size(), pos, std::max(n, 3));
    int v[3];
    for (int i = 0; i < 3; ++i)
        if ((v[i] = BcdPair(buf[pos + i])) < 0) return {};
    // A valid result always has a year of 2000 or later, so it can never equal the zero date-time.
    if (!IsValidDate(2000 + v[0], v[1], v[2])) return {};
    return TDateTime{2000 + v[0], v[1], v[2], 0, 0, 0};
}

TDateTime TTorvaencode::TimeBCD(ByteView buf, int32_t pos, int n) {
    CheckField(buf.size(), pos, std::max(n, 2));
    const int hh = BcdPair(buf[pos]), mm = BcdPair(buf[pos + 1]);
    // The seconds byte is read only when n is 3 or more. Midnight 00:00:00 comes back equal to the
    // zero date-time, the same value as an unreadable time.
    const int ss = n >= 3 ? BcdPair(buf[pos + 2]) : 0;
    if (hh < 0 || mm < 0 || ss < 0 || hh > 23 || mm > 59 || ss > 59) return {};
    return TDateTime{0, 0, 0, hh, mm, ss};
}

double TTorvaencode::DoubleBE(ByteView buf, int32_t pos, int decimals, int n) {
    CheckField(buf.size(), pos, std::max(n, 8));
    uint64_t u = 0;
    // Eight bytes are always read, most significant first, and reinterpreted bit for bit as a
    // double; n only widens the check. The division undoes WriteDoubleBE's multiply.
    for (int i = 0; i < 8; ++i) u = (u << 8) | buf[pos + i];
    return std::bit_cast<double>(u) / Pow10(decimals);
}

std::string TTorvaencode::DigitText(ByteView buf, int32_t pos, int n) {
    std::string hex = HexText(buf, pos, n);
    // Leading '0' digits are dropped first; then any leading 'F's left turn into '0'. Example:
    // {0x00, 0xFF, 0x12} gives "00FF12", then "FF12", then "0012". All-zero bytes give empty text.
    // This undoes WriteFPaddedDigits on a zero-filled field.
    const size_t firstNonZero = hex.find_first_not_of('0');
    hex.erase(0, firstNonZero == std::string::npos ? hex.size() : firstNonZero);
    for (char& c : hex) {
        if (c != 'F') break;
        c = '0';
    }
    return hex;
}

uint32_t TTorvaencode::UIntBE(ByteView buf, int32_t pos, int n) {
    // Width is capped at 4 so the value fits uint32_t, and there is no sign extension: {0xFF,
    // 0xFF} is 65535.
    CheckIntWidth(n, 4);
    CheckField(buf.size(), pos, n);
    uint32_t u = 0;
    for (int i = 0; i < n; ++i) u = (u << 8) | buf[pos + i];
    return u;
}

// --------------------------------------------------------- write conversions

bool TTorvaencode::WriteHexText(std::string_view text, int32_t pos, int n,
                                MutableByteView buf) {
    if (!FitsField(buf.size(), pos, n)) return false;
    text = TrimBlanks(text);
    // Pairs go from the right end of the text into the field from its last byte.
    size_t end = text.size();
    // With text "123" and n 2, the pair "23" fills the last byte and the lone "1", with a zero
    // high nibble, fills the first. Text longer than 2n keeps only its rightmost digits, and
    // shorter text leaves the leading bytes untouched. A character HexDigitValue rejects stops the
    // loop, keeps the bytes already written, and still returns true.
    for (int b = n - 1; b >= 0 && end > 0; --b) {
        const int hi = end >= 2 ? HexDigitValue(text[end - 2]) : 0;
        const int lo = HexDigitValue(text[end - 1]);
        if (hi < 0 || lo < 0) break;
        buf[pos + b] = static_cast<uint8_t>(hi * 16 + lo);
        end = end >= 2 ? end - 2 : 0;
    }
    return true;
}

bool TTorvaencode::WriteFPaddedDigits(std::string_view text, int32_t pos, int n,
                                      MutableByteView buf) {
    std::string padded(text);
    // Only leading '0' characters become 'F', so "0045" becomes "FF45". Blanks are trimmed only
    // later, in WriteHexText, so a leading blank stops the replacement.
    for (char& c : padded) {
        if (c != '0') break;
        c = 'F';
    }
    return WriteHexText(padded, pos, n, buf);
}

bool TTorvaencode::WriteScaledIntBE(const FieldValue& value, int32_t pos, int decimals, int n,
                                    MutableByteView buf) {
    // The width is checked here because the byte loop below relies on 1 to 8 bytes.
    if (n < 1 || n > 8 || !FitsField(buf.size(), pos, n)) return false;
    double number = 0;
    try {
        // A text that does not parse, or a date-time, throws here; that becomes false with buf
        // unchanged.
        number = value.AsNumber();
    } catch (const EJournalError&) {
        return false;
    }
    // nearbyint under the default rounding mode rounds ties to even.
    const double scaled = std::nearbyint(number * Pow10(decimals));
    // The negated comparison also rejects NaN, and the bound keeps the int64 cast defined. Ties
    // round to even: 0.125 with 2 decimals stores 12, 0.375 stores 38.
    if (!(std::fabs(scaled) < 9.2e18)) return false;
    auto u = static_cast<uint64_t>(static_cast<int64_t>(scaled));
    // Two's-complement bytes are written from the last byte back. Bits above 8n are dropped, so
    // 300 in one byte stores 0x2C.
    for (int b = n - 1; b >= 0; --b, u >>= 8) buf[pos + b] = static_cast<uint8_t>(u & 0xFF);
    return true;
}

bool TTorvaencode::WriteText(std::string_view text, int32_t pos, int n, MutableByteView buf) {
    if (!FitsField(buf.size(), pos, n)) return false;
    // Text longer than n is cut to n bytes with no terminator. Shorter text gets one NUL after it,
    // and later bytes keep their content: "AB" into n 4 writes 'A', 'B', 0.
    const size_t len = std::min(text.size(), static_cast<size_t>(n));
    std::copy_n(text.begin(), len, buf.begin() + pos);
    if (len < static_cast<size_t>(n)) buf[pos + len] = 0;
    return true;
}

bool TTorvaencode::WriteDoubleBE(const FieldValue& value, int32_t pos, int decimals, int n,
                                 MutableByteView buf) {
    // Eight bytes are written whatever n is, so n only widens the check.
    if (!FitsField(buf.size(), pos, std::max(n, 8))) return false;
    double number = 0;
    try {
        number = value.AsNumber();
    } catch (const EJournalError&) {
        return false;
    }
    // No rounding here: the scaled double's bits are stored as they are, most significant byte
    // first.
    auto u = std::bit_cast<uint64_t>(number * Pow10(decimals));
    for (int b = 7; b >= 0; --b, u >>= 8) buf[pos + b] = static_cast<uint8_t>(u & 0xFF);
    return true;
}

// ------------------------------------------------------------------ dispatch

FieldValue TTorvaencode::Convert(Conversion c, ByteView buf, int32_t pos, int decimals,
                                 int n) const {
    switch (c) {
    case Conversion::HexText:
        return HexText(buf, pos, n);
    case Conversion::IntLE:
        return IntLE(buf, pos, n);
    case Conversion::ScaledIntBE:
        return ScaledIntBE(buf, pos, decimals, n);
    case Conversion::Text:
        return Text(buf, pos, n);
    case Conversion::DateTimeBCD:
        return DateTimeBCD(buf, pos, n);
    case Conversion::DateBCD:
        return DateBCD(buf, pos, n);
    case Conversion::TimeBCD:
        return TimeBCD(buf, pos, n);
    case Conversion::DoubleBE:
        return DoubleBE(buf, pos, decimals, n);
    case Conversion::UIntBE:
        // Widened to int64 so the result is an Integer-kind value; the other numeric reads give
        // doubles.
        return static_cast<int64_t>(UIntBE(buf, pos, n));
    case Conversion::None:
    case Conversion::FPaddedDigits:
        break;
    }
    // None and FPaddedDigits have no read form and give empty text rather than throwing.
    return std::string();
}

FieldValue TTorvaencode::ReadField(uint8_t code, ByteView buf, int32_t& position, int decimals,
                                   int n) const {
    FieldValue result;
    // Under library numbering any EJournalError, range or width alike, becomes empty text, and the
    // early return skips the advance. Under program numbering the exception propagates, also
    // without advancing.
    if (numbering_ == Numbering::Library) {
        try {
            result = Convert(ReadConversion(numbering_, code), buf, position, decimals, n);
        } catch (const EJournalError&) {
            return std::string();
        }
    } else {
        result = Convert(ReadConversion(numbering_, code), buf, position, decimals, n);
    }
    // The advance is always n, even for conversions that read a fixed count, such as DateTimeBCD's
    // five bytes or DoubleBE's eight.
    if (AutoAdvance) position += n;
    return result;
}

bool TTorvaencode::WriteField(uint8_t code, const FieldValue& value, int decimals, int n,
                              int32_t& position, MutableByteView buf) const {
    bool ok = false;
    switch (WriteConversion(numbering_, code)) {
    case Conversion::HexText:
        // AsText formats numbers and date-times, so they can reach the hex and text writers.
        ok = WriteHexText(value.AsText(), position, n, buf);
        break;
    case Conversion::FPaddedDigits:
        ok = WriteFPaddedDigits(value.AsText(), position, n, buf);
        break;
    case Conversion::ScaledIntBE:
        ok = WriteScaledIntBE(value, position, decimals, n, buf);
        break;
    case Conversion::Text:
        ok = WriteText(value.AsText(), position, n, buf);
        break;
    case Conversion::DoubleBE:
        ok = WriteDoubleBE(value, position, decimals, n, buf);
        break;
    // Codes whose write conversion is None, and codes of 9 or more, land here.
    default:
        ok = false;
        break;
    }
    // The position advances even after a failed write, so the following fields keep their offsets.
    if (AutoAdvance) position += n;
    return ok;
}

FieldValue TTorvaencode::ReadFieldAt(uint8_t code, ByteView raw, int32_t& position,
                                     int decimals, int n) const {
    // An out-of-range field gives empty text under library numbering, without moving the position.
    if (!FitsField(raw.size(), position, n)) {
        if (numbering_ == Numbering::Library) return std::string();
        throw EFieldRange("field outside its buffer");
    }
    // The conversion sees only these n bytes. A fixed-count read longer than n, such as DoubleBE
    // with n 4, now fails its range check instead of reading past the field.
    const Bytes scratch(raw.begin() + position, raw.begin() + position + n);
    // The inner ReadField advances only this local copy, so position moves once.
    int32_t local = 0;
    FieldValue result = ReadField(code, scratch, local, decimals, n);
    if (AutoAdvance) position += n;
    return result;
}

bool TTorvaencode::WriteFieldAt(uint8_t code, const FieldValue& value, int decimals, int n,
                                int32_t& position, MutableByteView raw) const {
    if (!FitsField(raw.size(), position, n)) return false;
    // Zero-filled, so bytes the conversion leaves alone (the head of short hex text, the tail
    // after a text's NUL) reach raw as 0 rather than keeping raw's old content.
    Bytes scratch(static_cast<size_t>(n), 0);
    int32_t local = 0;
    const bool ok = WriteField(code, value, decimals, n, local, scratch);
    // Copied even when ok is false, so a failed write leaves the field zeroed or partly written.
    std::copy(scratch.begin(), scratch.end(), raw.begin() + position);
    if (AutoAdvance) position += n;
    return ok;
}

} // namespace torvaej
