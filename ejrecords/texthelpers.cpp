/*
 * Text helpers for journal lines, settings and exports: case handling for ASCII letters only,
 * strict integer parsing, trimming, padding, detection and blanking of printer marks, quantity
 * formatting and CSV or column output. The functions share no state. ApplyDisplayRule builds on
 * Trim and the byte form of HasPrintMark, which the string_view overload bounds to the text's
 * length. CsvLine quotes each field through CsvField.
 */
#include "ejrecords/texthelpers.h"

#include <cstdio>

#include <algorithm>
#include <charconv>

namespace torvaej {

namespace {

// Only a-z and A-Z change. Bytes above 0x7F, which are code-page letters in journal text, are left
// alone and do not depend on the locale.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<int32_t> TryStrToInt(std::string_view text) {
    // from_chars rejects a leading '+', which a decimal number may still carry.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // A ptr short of end rejects trailing text such as "12a". An ec of result_out_of_range rejects
    // overflow such as "3000000000".
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

int32_t StrToInt(std::string_view text) {
    if (auto value = TryStrToInt(text)) return *value;
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    throw EConvertError(message);
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // The four-iterator std::equal returns false when the lengths differ, so "ab" and "abc" never
    // match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string_view Trim(std::string_view text) {
    // The cast to unsigned char keeps bytes 0x80 and above from counting as blank; as a signed
    // char they would be negative and so below 0x20.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Spaces(int n) {
    return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

std::string AlignText(std::string_view text, int mode, int width) {
    // A negative width is treated as 0, so any non-empty text comes back unchanged.
    if (text.size() > static_cast<size_t>(std::max(width, 0))) return std::string(text);
    int gap = width - static_cast<int>(text.size());
    switch (mode) {
    case 0: {
        // For example, gap 5 gives 2 blanks on the left and 3 on the right.
        int left = gap / 2;
        return Spaces(left) + std::string(text) + Spaces(gap - left);
    }
    case 1:
        return std::string(text) + Spaces(gap);
    case 2:
        return Spaces(gap) + std::string(text);
    default:
        return std::string(text);
    }
}

bool HasPrintMark(const uint8_t* buffer, int n, int mode) {
    if (buffer == nullptr || n <= 0) return false;
    const uint8_t* end = buffer + n;
    const uint8_t* textEnd = std::find(buffer, end, uint8_t{0});
    // std::all_of is true on an empty range, so a buffer whose first byte is zero counts as having
    // no mark.
    if (std::all_of(buffer, textEnd, [](uint8_t b) { return b == ' '; })) return false;
    // The mark scan covers all n bytes, also those after a zero byte.
    if (mode == 0) return std::find(buffer, end, uint8_t{0x01}) != end;
    // Stopping at p + 1 < end keeps p[1] within the n bytes; with n of 1 the loop never runs.
    for (const uint8_t* p = buffer; p + 1 < end; ++p) {
        if (p[0] == 0xFF && p[1] == 0x0B) return true;
    }
    return false;
}

TShownLine ApplyDisplayRule(std::string_view line, bool wholeLine) {
    TShownLine shown{std::string(line), false};
    if (Trim(line).empty()) return shown;
    // Both HasPrintMark below and reach clamp the scan to the line's length, so the blanking loops
    // never index past the end.
    const int scan = wholeLine ? static_cast<int>(line.size()) : 40;
    const size_t reach = std::min<size_t>(line.size(), static_cast<size_t>(scan));
    // The bold mark is tested first. A line holding both marks gets only the bold treatment: its
    // 0x01 bytes become blanks, while its 0xFF and 0x0B bytes stay.
    if (HasPrintMark(line, scan, 0)) {
        for (size_t i = 0; i < reach; ++i)
            if (shown.text[i] == '\x01') shown.text[i] = ' ';
        shown.bold = true;
    } else if (HasPrintMark(line, scan, 1)) {
        for (size_t i = 0; i < reach; ++i) {
            const auto b = static_cast<unsigned char>(shown.text[i]);
            // Every byte 2, 11, 12 or 255 within reach is blanked, not only the 0xFF 0x0B pair
            // that was found.
            if (b == 2 || b == 11 || b == 12 || b == 255) shown.text[i] = ' ';
        }
    }
    return shown;
}

bool HasPrintMark(std::string_view text, int n, int mode) {
    int limit =
        static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(std::max(n, 0))));
    // The bytes are read as unsigned, so 0xFF compares correctly whatever the signedness of char.
    return HasPrintMark(reinterpret_cast<const uint8_t*>(text.data()), limit, mode);
}

std::string QuantityText(double value) {
    char text[64];
    // "%.3f" rounds to three decimals. 2.5 prints "2.500" and trims to "2.5"; 3 prints "3.000",
    // trims to "3." and then to "3".
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0001 prints "-0.000", which trims to "-0" and is shown as "0".
    return s == "-0" ? "0" : s;
}

std::string CsvField(const std::string& text) {
    // For example, a"b becomes "a""b" with its quotes doubled, while plain text is returned
    // untouched.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += CsvField(fields[i]);
    }
    // An empty list of fields gives just "\r\n".
    return line + "\r\n";
}

std::string RightAlignedFields(const std::vector<std::string>& fields,
                               const std::vector<int>& widths) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ' ';
        // Fields without a width get 0, so they are written unpadded.
        const int width = i < widths.size() ? widths[i] : 0;
        // Spaces returns empty for a negative count, so a field longer than its width is kept
        // whole.
        line += Spaces(width - static_cast<int>(fields[i].size())) + fields[i];
    }
    return line;
}

} // namespace torvaej
