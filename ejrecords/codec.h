#pragma once
// Field codec of the electronic journal: every fixed-width journal field
// (packed-BCD dates, scaled big/little-endian integers, texts, hex codes)
// is turned into a value here and back.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvaej {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;

// Every decoding failure inside the journal code derives from this, so a
// record decoder can catch exactly the failures that mean "not decoded".
class EJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field that does not lie wholly inside its buffer.
class EFieldRange : public EJournalError {
public:
    using EJournalError::EJournalError;
};

// Calendar date with time of day, one-second resolution, no time zone.
// All fields zero is the zero date-time: the absence of a date.
struct TDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    bool IsZero() const { return *this == TDateTime{}; }
    bool operator==(const TDateTime&) const = default;
    // "yyyy-MM-dd HH:mm:ss"; the zero date-time gives an empty text.
    std::string ToString() const;
};

bool IsValidDate(int year, int month, int day);

// The result of a read and the input of a write.
class FieldValue {
public:
    enum class Kind { Text, Number, Integer, DateTime };

    FieldValue() = default;
    FieldValue(std::string text) : v_(std::move(text)) {}
    FieldValue(const char* text) : v_(std::string(text)) {}
    FieldValue(double number) : v_(number) {}
    FieldValue(int64_t integer) : v_(integer) {}
    FieldValue(int integer) : v_(static_cast<int64_t>(integer)) {}
    FieldValue(TDateTime dt) : v_(dt) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsEmptyText() const;

    // Text form of any value (numbers in shortest round-trip form).
    std::string AsText() const&;
    std::string AsText() &&;
    // Numeric value; a text is parsed as a decimal number. Throws
    // EJournalError when the value is not a number.
    double AsNumber() const;
    int64_t AsInteger() const;
    // The zero date-time for anything that is not a date-time.
    TDateTime AsDateTime() const;

    bool operator==(const FieldValue&) const = default;

private:
    std::variant<std::string, double, int64_t, TDateTime> v_;
};

// The conversions themselves; the numeric codes of ReadField/WriteField
// are two dispatch tables over this one set.
enum class Conversion : uint8_t {
    None,
    HexText,
    IntLE,
    ScaledIntBE,
    Text,
    DateTimeBCD,
    DateBCD,
    TimeBCD,
    DoubleBE,
    UIntBE,
    FPaddedDigits,
};

// The journal reader program numbers its conversions one way, the device
// library another; the library also turns conversion failures into empty
// text instead of letting them reach the caller.
enum class Numbering { Program, Library };

Conversion ReadConversion(Numbering numbering, uint8_t code);
Conversion WriteConversion(Numbering numbering, uint8_t code);

class TTorvaencode {
public:
    explicit TTorvaencode(Numbering numbering = Numbering::Program) : numbering_(numbering) {}

    bool AutoAdvance = true;
    Numbering numbering() const { return numbering_; }

    // Converts the n bytes at position. Throws EFieldRange when they do not
    // lie inside buf (program numbering); the library numbering yields empty
    // text and leaves the position alone instead.
    FieldValue ReadField(uint8_t code, ByteView buf, int32_t& position, int decimals,
                         int n) const;
    // Writes value into the n bytes at position. False for a value that
    // cannot be converted, a code without a write conversion, or a field
    // outside buf.
    bool WriteField(uint8_t code, const FieldValue& value, int decimals, int n,
                    int32_t& position, MutableByteView buf) const;

    // Read through a private copy of the n bytes at position.
    FieldValue ReadFieldAt(uint8_t code, ByteView raw, int32_t& position, int decimals,
                           int n) const;
    // Write into a zeroed n-byte scratch field, then copy it into raw.
    bool WriteFieldAt(uint8_t code, const FieldValue& value, int decimals, int n,
                      int32_t& position, MutableByteView raw) const;

    // Read conversions; none moves a position. All check the field against buf.
    static std::string HexText(ByteView buf, int32_t pos, int n);
    static double IntLE(ByteView buf, int32_t pos, int n);
    static double ScaledIntBE(ByteView buf, int32_t pos, int decimals, int n);
    static std::string Text(ByteView buf, int32_t pos, int n);
    static TDateTime DateTimeBCD(ByteView buf, int32_t pos, int n);
    static TDateTime DateBCD(ByteView buf, int32_t pos, int n);
    static TDateTime TimeBCD(ByteView buf, int32_t pos, int n);
    static double DoubleBE(ByteView buf, int32_t pos, int decimals, int n);
    static std::string DigitText(ByteView buf, int32_t pos, int n);
    static uint32_t UIntBE(ByteView buf, int32_t pos, int n);
    // Raw two's-complement integers, the exact forms behind IntLE/ScaledIntBE.
    static int64_t SignedLE(ByteView buf, int32_t pos, int n);
    static int64_t SignedBE(ByteView buf, int32_t pos, int n);

    // Write conversions; bytes outside the written ones keep their content.
    static bool WriteHexText(std::string_view text, int32_t pos, int n, MutableByteView buf);
    static bool WriteFPaddedDigits(std::string_view text, int32_t pos, int n,
                                   MutableByteView buf);
    static bool WriteScaledIntBE(const FieldValue& value, int32_t pos, int decimals, int n,
                                 MutableByteView buf);
    static bool WriteText(std::string_view text, int32_t pos, int n, MutableByteView buf);
    static bool WriteDoubleBE(const FieldValue& value, int32_t pos, int decimals, int n,
                              MutableByteView buf);

private:
    FieldValue Convert(Conversion c, ByteView buf, int32_t pos, int decimals, int n) const;
    Numbering numbering_;
};

// Throws EFieldRange unless [pos, pos + n) lies inside a buffer of size bytes.
void CheckField(size_t size, int64_t pos, int64_t n);

} // namespace torvaej
