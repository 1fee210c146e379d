/*
 * Turns device data files into text. Fiscal memory records become tab-separated lines whose amount
 * fields are reparsed and reformatted, and raw journal dumps become their printed lines. For
 * fiscal memory, Stream writes a header row from kFmColumns, then decodes each full record with
 * DecodeFmRecord. DecodeFmRecord uses ParseGrosz and FormatAmount with the exporter's
 * DecimalSeparator. For the journal, Stream first reads the index to learn how many documents to
 * convert and where a skip ends, then passes the header, then hands each record to WriteLines,
 * which counts every written line in lines_.
 */
#include "devicelib/textexport.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <vector>

#include "devicelib/convfile.h"
#include "ejrecords/codec.h"

namespace torvaej {

// Each offset is the previous offset plus its width, so the 25 fields tile the record exactly: the
// last starts at 200 and is 3 wide, ending at 203, which is kFmRecordSize. The 14 money fields are
// the ones marked as amounts.
const std::array<TFmColumn, kFmColumnCount> kFmColumns = {{
    {"Tin", 0, 10, false},
    {"Mrc", 10, 10, false},
    {"Z_number", 20, 4, false},
    {"Z_date", 24, 6, false},
    {"Taxable1", 30, 10, true},
    {"Tax1", 40, 10, true},
    {"Taxable2", 50, 10, true},
    {"Tax2", 60, 10, true},
    {"Taxable3", 70, 10, true},
    {"Tax3", 80, 10, true},
    {"NonTaxable", 90, 10, true},
    {"RefTaxable1", 100, 10, true},
    {"RefTax1", 110, 10, true},
    {"RefTaxable2", 120, 10, true},
    {"RefTax2", 130, 10, true},
    {"RefTaxable3", 140, 10, true},
    {"RefTax3", 150, 10, true},
    {"RefNonTaxable", 160, 10, true},
    {"DailyFiscRec", 170, 4, false},
    {"DailyNonFiscRec", 174, 4, false},
    {"DailyRefRec", 178, 4, false},
    {"DateLastFiscRec", 182, 6, false},
    {"TimeLastFiscRec", 188, 4, false},
    {"TotalFiscRec", 192, 8, false},
    {"DailyResetCount", 200, 3, false},
}};

namespace {

constexpr char kLineEnd[] = "\r\n";

// Trims spaces only; a tab or other blank is left in place and later fails the digit check.
std::string_view Blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Whole grosz: decimal digits with an optional sign, blanks around allowed.
bool ParseGrosz(std::string_view text, int64_t& value) {
    // For example, " -1234 " trims to "-1234", the sign is taken, and 1234 is negated to -1234. A
    // lone sign leaves nothing and fails.
    text = Blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Eighteen digits cannot overflow; the fields hold ten.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

bool IsFilled(std::span<const uint8_t> bytes, uint8_t with) {
    return std::all_of(bytes.begin(), bytes.end(), [with](uint8_t b) { return b == with; });
}

} // namespace

// newlocale with "" takes the numeric category from the environment. The separator is copied into
// a std::string before freelocale, because the text nl_langinfo_l returns belongs to that locale
// object.
std::string UserDecimalSeparator() {
    // A locale object of its own: the host's global locale stays untouched.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    std::string separator = nl_langinfo_l(RADIXCHAR, user);
    freelocale(user);
    return separator.empty() ? "." : separator;
}

std::string FormatAmount(int64_t grosz, std::string_view separator) {
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
    const uint64_t magnitude =
        grosz < 0 ? 0 - static_cast<uint64_t>(grosz) : static_cast<uint64_t>(grosz);
    const unsigned cents = static_cast<unsigned>(magnitude % 100);
    std::string text = grosz < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += separator;
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    // For example, -5 gives magnitude 5 and "-0.05", padded to "     -0.05", while 123456 gives
    // "1234.56" with three leading spaces. Text already 10 characters or longer is left unpadded.
    if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
    return text;
}

bool DecodeFmRecord(std::span<const uint8_t, kFmRecordSize> bytes, std::string_view separator,
                    TFmDataRec& rec, std::string& why) {
    // Values are stored column by column. On failure, rec already holds the values of the columns
    // before the bad one, and why names that column with its raw text.
    for (size_t c = 0; c < kFmColumnCount; ++c) {
        const TFmColumn& column = kFmColumns[c];
        std::string text = TTorvaencode::Text(bytes, column.Offset, column.Width);
        if (column.Amount) {
            int64_t grosz = 0;
            if (!ParseGrosz(text, grosz)) {
                why = std::string(column.Name) + " \"" + text + "\" is not a number";
                return false;
            }
            text = FormatAmount(grosz, separator);
        }
        rec.Values[c] = std::move(text);
    }
    return true;
}

TResult TFmTextExport::Convert(const std::string& source, const std::string& target) {
    return Answer(OnFiles(source, target, TOrder::SourceFirst,
                          [this](std::FILE* in, std::FILE* out) { return Stream(in, out); }));
}

TResult TFmTextExport::Convert(std::FILE* in, std::FILE* out) {
    return Answer(Stream(in, out));
}

bool TFmTextExport::Stream(std::FILE* in, std::FILE* out) {
    Clear();
    std::string line;
    for (size_t c = 0; c < kFmColumnCount; ++c) {
        if (c > 0) line += '\t';
        line += kFmColumns[c].Name;
    }
    line += kLineEnd;
    if (!WriteAll(out, line.data(), line.size())) return Fail("cannot write the table");

    std::array<uint8_t, kFmRecordSize> bytes{};
    TFmDataRec rec;
    // Only a full 203-byte read continues the loop, so a shorter tail ends it quietly. record
    // counts from 1 for error messages.
    for (size_t record = 1; ReadSome(in, bytes.data(), bytes.size()) == bytes.size(); ++record) {
        std::string why;
        if (!DecodeFmRecord(bytes, DecimalSeparator, rec, why))
            return Fail("record " + std::to_string(record) + ": " + why);
        line.clear();
        for (size_t c = 0; c < kFmColumnCount; ++c) {
            if (c > 0) line += '\t';
            line += rec.Values[c];
        }
        line += kLineEnd;
        if (!WriteAll(out, line.data(), line.size())) return Fail("cannot write the table");
    }
    return true;
}

TResult TEJTextExport::Convert(const std::string& source, const std::string& target) {
    // Reset before the files are opened, so a failed open reports zero lines.
    lines_ = 0;
    return Answer(OnFiles(source, target, TOrder::TargetFirst,
                          [this](std::FILE* in, std::FILE* out) { return Stream(in, out); }));
}

TResult TEJTextExport::Convert(std::FILE* in, std::FILE* out) {
    return Answer(Stream(in, out));
}

bool TEJTextExport::WriteLines(std::span<const uint8_t> record, std::FILE* out) {
    const size_t length = record.size();
    // There must be room for one line at offset 66 plus the final 32 bytes, which are never
    // printed. With length 130, limit is 98 and exactly one line, bytes 66 to 97, is written.
    if (length < kEjLinesOffset + 2 * kEjLineSize) return true; // not even one printed line
    const size_t limit = length - kEjLineSize;
    const auto marker = [&](size_t at, uint8_t code) {
        return at + 3 <= length && record[at] == code && record[at + 1] == code &&
               record[at + 2] == code;
    };
    bool doubleHeight = false;
    for (size_t p = kEjLinesOffset; p < limit && limit - p >= kEjLineSize;) {
        // Three 0x07 bytes switch double height on and three 0x08 bytes switch it off. Each marker
        // takes up 3 bytes ahead of the line.
        if (marker(p, 0x07)) {
            doubleHeight = true;
            p += 3;
        }
        if (marker(p, 0x08)) {
            doubleHeight = false;
            p += 3;
        }
        // A marker may push the line into the unprinted tail, never past the record.
        if (p + kEjLineSize > length) break;
        const auto* first = reinterpret_cast<const char*>(record.data() + p);
        const void* zero = std::memchr(first, 0, kEjLineSize);
        // A line ends at its first zero byte, or else is the full 32 bytes.
        const size_t width =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - first) : kEjLineSize;
        if (out == nullptr) return Fail("there is text to write but no target file");
        if (!WriteAll(out, first, width) || !WriteAll(out, kLineEnd, 2))
            return Fail("cannot write the text");
        ++lines_;
        p += kEjLineSize;
        // A tall line fills three 32-byte slots, so the next line starts 96 bytes on.
        if (doubleHeight) p += 2 * kEjLineSize; // the two rows that print the line tall
    }
    return true;
}

bool TEJTextExport::Stream(std::FILE* in, std::FILE* out) {
    Clear();
    lines_ = 0;
    int32_t entries = 0;
    int64_t lastDocument = -1; // no entry: a skip that never ends
    bool skip = false;
    for (;;) {
        std::array<uint8_t, kEjIndexEntrySize> entry{};
        const size_t got = ReadSome(in, entry.data(), entry.size());
        if (got == 0) break; // no end entry: the header read below fails
        if (got < entry.size()) return Fail("the index ends inside an entry");
        // An entry of all 0xFF ends the index. An entry of all 0xEE also ends it and starts the
        // skip.
        if (IsFilled(entry, 0xFF)) break;
        if (IsFilled(entry, 0xEE)) {
            skip = true;
            break;
        }
        // The entry's key (bytes 0-4) plays no part in the conversion.
        lastDocument = entry[5] << 8 | entry[6];
        // Saturates rather than wrapping, so the document limit below stays positive.
        if (entries < INT32_MAX) ++entries;
    }
    std::array<uint8_t, kEjHeaderSize> header{};
    if (ReadSome(in, header.data(), header.size()) < header.size())
        return Fail("the file ends before the journal header");

    int64_t document = 1;
    int32_t converted = 0;
    std::vector<uint8_t> data;
    for (;;) {
        std::array<uint8_t, 4> head{};
        const size_t got = ReadSome(in, head.data(), head.size());
        if (got == 0) break;
        if (got < head.size()) return Fail("a record head is cut short");
        const int64_t length = TTorvaencode::SignedBE(head, 1, 3);
        if (length < 0) break;
        data.resize(static_cast<size_t>(length));
        if (ReadSome(in, data.data(), data.size()) < data.size())
            break; // a record cut short ends the journal
        // Too short to say which document it belongs to: the journal is damaged here.
        if (data.size() < 13) break;
        // The record's document number is big-endian in data bytes 9 and 10. A clear 0x04 bit in
        // byte 12 marks the document's last record.
        const int64_t number = data[9] << 8 | data[10];
        const bool endsDocument = (data[12] & 0x04) == 0;
        if (skip) {
            // With 300 as the last indexed document, records are dropped until one ends document
            // 299, and conversion resumes with the next record.
            if (endsDocument && number == lastDocument - 1) skip = false;
            continue;
        }
        if (!WriteLines(data, out)) return false;
        // document starts at 1 and rises at each ending record. With 2 entries, the first end
        // makes it 2 and conversion goes on; the second makes it 3 and stops, so two documents are
        // written. That final record is not counted in converted.
        if (endsDocument && ++document > entries) break;
        ++converted;
        if (OnProgress) OnProgress(converted);
    }
    return true;
}

} // namespace torvaej
