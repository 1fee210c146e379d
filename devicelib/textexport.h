#pragma once
// Device data files to text, without the device: the daily records of a
// fiscal memory file as a tab-separated table, and the printed lines of a
// raw journal dump as plain lines.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "devicelib/convfile.h"

namespace torvaej {

// ---- Fiscal memory: records of 203 single-byte characters, 25 fields.
inline constexpr size_t kFmRecordSize = 203;
inline constexpr size_t kFmColumnCount = 25;

struct TFmColumn {
    std::string_view Name;
    uint8_t Offset, Width;
    bool Amount; // whole grosz in decimal digits, written as "%10.2f"
};
extern const std::array<TFmColumn, kFmColumnCount> kFmColumns;

// One record's values, in column order, as they are written.
struct TFmDataRec {
    std::array<std::string, kFmColumnCount> Values;
};

// The user's decimal separator (LC_ALL, LC_NUMERIC, LANG), "." when unknown.
std::string UserDecimalSeparator();
// grosz / 100 with two decimals, right-aligned in 10 characters.
std::string FormatAmount(int64_t grosz, std::string_view separator);
// A record's values; false with why set when an amount is not a number.
bool DecodeFmRecord(std::span<const uint8_t, kFmRecordSize> bytes, std::string_view separator,
                    TFmDataRec& rec, std::string& why);

class TFmTextExport : public TFileConversion {
public:
    std::string DecimalSeparator = UserDecimalSeparator();

    // Writes the header line and one line per complete record (CR LF ends
    // each); a shorter rest is ignored. False at a missing Source, a Target
    // that cannot be written, or an amount that is not a number; the lines
    // before it stay in Target.
    TResult Convert(const std::string& source, const std::string& target);
    TResult Convert(std::FILE* in, std::FILE* out);

private:
    bool Stream(std::FILE* in, std::FILE* out);
};

// ---- Raw journal: an index of 11-byte entries ended by 11 bytes 0xFF (or
// 0xEE: skip up to the document before the last indexed one), a 20-byte
// header, then records of a 4-byte head (bytes 1-3 the signed length) and
// their data, whose printed lines are 32 bytes each from offset 66 up to the
// last 32 bytes.
inline constexpr size_t kEjIndexEntrySize = 11;
inline constexpr size_t kEjHeaderSize = 20;
inline constexpr size_t kEjLineSize = 32;
inline constexpr size_t kEjLinesOffset = 66;

class TEJTextExport : public TFileConversion {
public:
    // Records converted so far; not called for the record that ends the conversion.
    std::function<void(int32_t)> OnProgress;

    // False when the index, the header or a record head is cut short, or a
    // file cannot be opened or written. A record cut short or a negative
    // length ends the conversion with true and what was written so far. An
    // empty target is only an error once there is a line to write.
    TResult Convert(const std::string& source, const std::string& target);
    // out may be null: then a line to write is an error.
    TResult Convert(std::FILE* in, std::FILE* out);
    // Lines written by the last conversion.
    size_t Lines() const { return lines_; }

private:
    bool Stream(std::FILE* in, std::FILE* out);
    bool WriteLines(std::span<const uint8_t> record, std::FILE* out);
    size_t lines_ = 0;
};

} // namespace torvaej
