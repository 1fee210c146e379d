#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvaej {

// A text that should be a number is not one.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Optional sign and decimal digits only, within the int32 range; nothing else (no blanks).
std::optional<int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, but throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Letter case of ASCII letters only: journal and settings texts are single-byte and
// must not depend on the locale.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// n blanks; empty when n <= 0.
// Without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view Trim(std::string_view text);
// Value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);

std::string Spaces(int n);

// Pads text with blanks to width: mode 0 centres (the odd blank goes right), mode 1 pads on
// the right, mode 2 on the left. A text longer than width, or any other mode, is returned as is.
std::string AlignText(std::string_view text, int mode, int width);

// Whether a journal line carries one of the printer's marks within its first n bytes:
// mode 0 asks for the bold mark (a byte 0x01), any other mode for the control pair 0xFF 0x0B.
// A line whose text before its first zero byte is only blanks has no mark.
// Reads at most n bytes of buffer.
bool HasPrintMark(const uint8_t* buffer, int n, int mode);

// Same, looking at no more than min(n, text.size()) bytes.
bool HasPrintMark(std::string_view text, int n, int mode);

// A journal line as a text view shows it: the bold mark (byte 1) or the
// control bytes of a marked line (2, 11, 12, 255) become blanks within the
// first 40 characters (the whole line with wholeLine), and bold says whether
// the row is drawn bold. Still the register's bytes: convert for display after.
struct TShownLine {
    std::string text;
    bool bold = false;
};
TShownLine ApplyDisplayRule(std::string_view line, bool wholeLine = false);

// A quantity as people write it: three decimals at most, trailing zeros
// left out ("2.5", "3", "-0.125").
std::string QuantityText(double value);

// One CSV field: quoted (with quotes doubled) when it holds a comma, a quote
// or a line break; and one CSV line of fields, ended by CR LF.
std::string CsvField(const std::string& text);
std::string CsvLine(const std::vector<std::string>& fields);

// One line of right-aligned fields separated by single blanks, each at
// least its width; a longer field is kept whole and pushes the rest right.
std::string RightAlignedFields(const std::vector<std::string>& fields,
                               const std::vector<int>& widths);

} // namespace torvaej
