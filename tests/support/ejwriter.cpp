/*
 * Encodes journal records byte for byte for tests: small encoders write big-endian, little-endian,
 * BCD and zero-padded text fields, and Record wraps a body in a 20-byte header. Printed documents
 * are laid out as 40-byte lines, hashed with SHA-1 over a chosen range and framed into print-text
 * bodies. DataFileBuilder appends records for one period in call order and tracks the first and
 * last document numbers, while IndexFile lays out 24-byte index entries four to a 256-byte block.
 * WriteOneDayCard combines these into a card with one data file and its index.
 */
#include "tests/support/ejwriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "ejrecords/headers.h"
#include "verify/sha1.h"

namespace torvaej::ejw {

namespace {

// Rounds to the nearest hundredth as an integer: 12.34 gives 1234.
int64_t Hundredths(double units) { return std::llround(units * 100.0); }

std::string Format(const char* fmt, auto... args) {
    char text[128];
    // snprintf cuts output longer than 127 characters and always ends the text with a zero byte.
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

} // namespace

// The year holds only the years within the century: year 24, month 2, day 29 give "2024-02-29".
std::string Stamp::Date() const { return Format("%04d-%02d-%02d", 2000 + year, month, day); }
std::string Stamp::Time() const { return Format("%02d:%02d", hour, minute); }

// Two decimals, with a minus sign for negatives: 12.3 gives "12.30".
std::string Money(double units) { return Format("%.2f", units); }

// ------------------------------------------------------------- raw encoders

void PutBE(Bytes& out, int64_t value, int n) {
    // Casting to unsigned writes negatives in two's complement; only the low n bytes are kept,
    // most significant first, so PutBE(out, 0x012345, 3) appends 01 23 45 and PutLE the reverse,
    // 45 23 01.
    const auto u = static_cast<uint64_t>(value);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void PutLE(Bytes& out, int64_t value, int n) {
    const auto u = static_cast<uint64_t>(value);
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void PutBcd(Bytes& out, int value) {
    // Tens go in the high nibble and units in the low: 24 gives 0x24, and only the last two digits
    // survive, so 123 gives 0x23.
    out.push_back(static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)));
}

void PutText(Bytes& out, std::string_view text, int n) {
    // Always appends exactly n bytes: the text's first n characters, then zero bytes.
    for (int i = 0; i < n; ++i)
        out.push_back(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : 0);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

static void PutStamp(Bytes& out, const Stamp& s) {
    PutBcd(out, s.year);
    PutBcd(out, s.month);
    PutBcd(out, s.day);
    PutBcd(out, s.hour);
    PutBcd(out, s.minute);
}

Bytes RecordHeader(int kind, size_t bodySize, const Stamp& stamp, int64_t sno, int z1,
                   int atype) {
    Bytes out;
    out.push_back(static_cast<uint8_t>(kind));
    // The length counts the body plus the 16 header bytes after kind and length, since the header
    // is 1 + 3 + 5 + 4 + 2 + 1 + 4 = 20 bytes: a 24-byte body gives 40, in a 44-byte record.
    PutBE(out, static_cast<int64_t>(bodySize) + 16, 3);
    PutStamp(out, stamp);
    PutBE(out, sno, 4);
    PutBE(out, z1, 2);
    PutBE(out, atype, 1);
    PutBE(out, 0, 4);
    return out;
}

Bytes Record(int kind, const Stamp& stamp, int64_t sno, int z1, int atype, const Bytes& body) {
    Bytes out = RecordHeader(kind, body.size(), stamp, sno, z1, atype);
    Append(out, body);
    return out;
}

// ------------------------------------------------- transaction-data pieces

Bytes TradeStartRec(const Stamp& stamp, int64_t sno, int z1, int atype, int64_t ecrId,
                    int clerk) {
    // Eighteen bytes: code 0x01, stamp, document number, period, type, register id and clerk.
    Bytes out{0x01};
    PutStamp(out, stamp);
    PutBE(out, sno, 4);
    PutBE(out, z1, 2);
    PutBE(out, atype, 1);
    PutBE(out, ecrId, 4);
    PutBE(out, clerk, 1);
    return out;
}

Bytes AmountRec(uint8_t code, double amount) {
    Bytes out{code};
    // Six bytes of hundredths, so 12.34 gives 00 00 00 00 04 D2, then a zero spare byte.
    PutBE(out, Hundredths(amount), 6);
    out.push_back(0);
    return out;
}

Bytes ShortRec(uint8_t code) { return Bytes{code, 0}; }

Bytes RateRec(uint8_t code, double rate, double amount) {
    Bytes out{code};
    // The rate is also in hundredths, in two bytes: 23.0 gives 0x08FC.
    PutBE(out, Hundredths(rate), 2);
    PutBE(out, Hundredths(amount), 6);
    out.push_back(0);
    return out;
}

Bytes FcPayRec(int no, double fcAmount, double localAmount) {
    Bytes out{0x0C};
    PutBE(out, no, 1);
    PutBE(out, Hundredths(fcAmount), 6);
    PutBE(out, Hundredths(localAmount), 6);
    return out;
}

Bytes UserDefRec(double amount, int nameLen) {
    Bytes out{0x0D};
    PutBE(out, Hundredths(amount), 6);
    // Only the name's length is written; the name bytes are not appended here.
    PutBE(out, nameLen, 1);
    return out;
}

Bytes RcptInfoRec(int64_t number, int clientInfoLen) {
    Bytes out{0x31};
    PutBE(out, number, 4);
    PutBE(out, clientInfoLen, 1);
    return out;
}

Bytes Md5Rec(std::string_view digest16) {
    Bytes out{0x32, 0};
    // The digest is stored as 16 raw bytes after the code and a zero byte, cut or zero-padded to
    // that size.
    PutText(out, digest16, 16);
    return out;
}

Bytes SaleRec(const Sale& sale) {
    Bytes out{sale.code};
    // The barcode is 14 hex digits, right-aligned, zero-filled.
    std::string digits = sale.barcode.substr(0, 14);
    // The default "5900000000017" becomes "05900000000017" and then bytes 05 90 00 00 00 00 17; a
    // pair not starting with a hex digit makes std::stoi throw std::invalid_argument.
    digits.insert(0, 14 - digits.size(), '0');
    for (size_t i = 0; i < 14; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    PutBE(out, Hundredths(sale.unitPrice), 4);
    // Quantity in thousandths: 1.5 gives 1500.
    PutBE(out, std::llround(sale.qty * 1000.0), 4);
    PutBE(out, Hundredths(sale.amount), 6);
    PutText(out, sale.unit, 4);
    PutBE(out, sale.dep, 1);
    PutBE(out, sale.taxIdx, 1);
    PutBE(out, Hundredths(sale.taxRate), 2);
    out.push_back(0);
    // After 31 fixed bytes come the name's length in one byte and its raw bytes.
    PutBE(out, static_cast<int64_t>(sale.name.size()), 1);
    for (char c : sale.name) out.push_back(static_cast<uint8_t>(c));
    return out;
}

Bytes NipBody(std::string_view nip, int64_t sno) {
    Bytes out;
    // 24 bytes: the tax number cut or padded to 10, ten zero bytes, then the document number.
    PutText(out, nip, 10);
    PutText(out, "", 10);
    PutBE(out, sno, 4);
    return out;
}

// --------------------------------------------------------- daily Z report

Bytes ZReportBody(const ZReport& r) {
    Bytes out;
    // Unlike the record header, the stamp here runs day, month, year; most counts are
    // little-endian, the single-byte fields go through PutBE, and the body totals 224 bytes.
    PutBcd(out, r.stamp.day);
    PutBcd(out, r.stamp.month);
    PutBcd(out, r.stamp.year);
    PutBcd(out, r.stamp.hour);
    PutBcd(out, r.stamp.minute);
    PutLE(out, r.z1, 2);
    for (int64_t amount : r.taxAmts) PutLE(out, amount, 8);
    PutLE(out, r.netSale, 8);
    PutBE(out, r.taxIndex, 1);
    PutLE(out, r.receiptCnt, 2);
    PutLE(out, r.voidCnt, 2);
    PutLE(out, r.voidAmt, 8);
    PutLE(out, r.changeCnt, 2);
    for (int64_t amount : r.netAmts) PutLE(out, amount, 8);
    PutLE(out, r.allNetSale, 8);
    PutBE(out, r.prnLineCnt, 1);
    for (uint32_t word : r.dfrSha1) PutLE(out, word, 4);
    for (uint32_t word : r.sha1) PutLE(out, word, 4);
    PutBE(out, r.checkSum, 1);
    return out;
}

// ----------------------------------------------------- configuration blocks

static Bytes BlockHead(int id, size_t bodySize) {
    Bytes out{static_cast<uint8_t>(id), 0};
    PutBE(out, static_cast<int64_t>(bodySize), 2);
    return out;
}

Bytes DepartmentsBody(const std::vector<Department>& departments) {
    // The announced size matches the loop: ten entries of 18 + 1 + 1 + 4 + 8 = 32 bytes make 320.
    Bytes out = BlockHead(1, 320);
    for (size_t k = 0; k < 10; ++k) {
        // Slots beyond the given departments are written from a default Department, so the block
        // always has ten entries; entries past the tenth are ignored.
        const Department d = k < departments.size() ? departments[k] : Department{};
        PutText(out, d.name, 18);
        PutBE(out, d.taxIdx, 1);
        PutBE(out, d.limit, 1);
        PutBE(out, d.unitPrice, 4);
        PutText(out, "", 8);
    }
    return out;
}

Bytes RecyclesBody(const std::vector<RecycleItem>& items) {
    Bytes out = BlockHead(2, 1600);
    for (size_t k = 0; k < 100; ++k) {
        const RecycleItem item = k < items.size() ? items[k] : RecycleItem{};
        // Each of the 100 entries is 16 bytes, giving 1600: the barcode as seven hex-pair bytes as
        // in SaleRec, a six-byte price and three zero bytes; an empty barcode gives seven zero
        // bytes.
        std::string digits = item.barcode.substr(0, 14);
        digits.insert(0, 14 - digits.size(), '0');
        for (size_t i = 0; i < 14; i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        PutBE(out, item.price, 6);
        PutText(out, "", 3);
    }
    return out;
}

Bytes SyssetBody(const Sysset& s) {
    Bytes out = BlockHead(3, 592);
    // The trailing numbers are each field's offset from the start of the block, head included; the
    // block ends at 596 bytes, the 4-byte head plus the 592 it announces.
    PutText(out, "", 3);                 // 4
    PutText(out, s.fiscalLetters, 3);    // 7
    PutText(out, "", 1);                 // 10
    PutText(out, s.fiscalNumber, 8);     // 11
    PutText(out, "", 18);                // 19
    PutBE(out, s.ecrId, 4);              // 37
    PutBE(out, 0, 2);                    // 41 mPRate
    PutBE(out, 0, 2);                    // 43 pPRate
    PutText(out, "", 4);                 // 45
    // Five header lines of 40 bytes each fill offsets 49 to 248.
    for (const auto& line : s.headerLines) PutText(out, line, 40); // 49
    PutText(out, "", 80);                // 249
    PutText(out, "", 10);                // 329
    PutBE(out, 3, 1);                    // 339 prnSpeed
    PutText(out, "FAT32", 24);           // 340
    PutBE(out, 0, 1);                    // 364
    PutText(out, "", 90);                // 365
    // Four fixed names, each behind two zero bytes, 12 bytes apiece.
    for (const char* name : {"GOTOWKA", "KARTA", "CZEK", "BON"}) {
        PutText(out, "", 2);
        PutText(out, name, 10);
    }                                    // 455
    PutText(out, "", 48);                // 503
    // Nine rates in two little-endian bytes each, 18 bytes.
    for (int rate : s.taxRates) PutLE(out, rate, 2); // 551
    PutText(out, "", 7 + 5 + 11);        // 569
    PutBE(out, s.nipSet, 1);             // 592
    PutText(out, "", 3);                 // 593..595
    return out;
}

// ------------------------------------------------------------ printed text

std::string PadLine(std::string_view text) {
    // Longer text is cut to 40 bytes, shorter text padded with blanks.
    std::string line(text.substr(0, kLineWidth));
    line.resize(kLineWidth, ' ');
    return line;
}

std::string Centre(std::string_view text) {
    if (text.size() >= kLineWidth) return PadLine(text);
    // An odd leftover goes to the right: 15 characters get 12 blanks on the left and 13 on the
    // right.
    const size_t left = (kLineWidth - text.size()) / 2;
    return PadLine(std::string(left, ' ') + std::string(text));
}

std::string LeftRight(std::string_view left, std::string_view right) {
    // When the two parts do not fit with at least one blank between them, they are joined by one
    // blank and cut to 40, which can lose the end of the right part; otherwise "GOTOWKA" and
    // "20.00" get 28 blanks between them.
    if (left.size() + right.size() >= kLineWidth) return PadLine(std::string(left) + " " + std::string(right));
    return std::string(left) + std::string(kLineWidth - left.size() - right.size(), ' ') +
           std::string(right);
}

Bytes PrintBody(const std::vector<PrintLine>& lines) {
    Bytes out;
    size_t attributes = 0;
    for (const PrintLine& line : lines) {
        // A zero attribute writes no byte, so only non-zero attributes shift later lines and
        // shorten the trailer.
        if (line.attr != 0) {
            out.push_back(line.attr);
            ++attributes;
        }
        const std::string padded = PadLine(line.text);
        out.insert(out.end(), padded.begin(), padded.end());
    }
    // The renderer shows ceil(size / 40) - 1 lines: a trailer of 40 - a bytes
    // (a attribute bytes) makes that exactly the lines written.
    if (attributes > kLineWidth)
        throw std::invalid_argument("more attribute bytes than one print body can frame");
    // For example, ten lines, two of them with attributes: 402 bytes plus a 38-byte trailer make
    // 440, and 440 / 40 - 1 = 10.
    out.insert(out.end(), kLineWidth - attributes, ' ');
    return out;
}

std::string HashedText(const std::vector<PrintLine>& lines, size_t from, size_t to) {
    std::string text;
    // The range is inclusive and stops at the end of lines, so to may lie past the last index.
    for (size_t i = from; i <= to && i < lines.size(); ++i) {
        const std::string line = PadLine(lines[i].text);
        // Star lines are recognised by the first three characters of their padded text.
        if (line.rfind("***", 0) == 0) continue;
        text += line;
    }
    return text;
}

std::string SaleText(const Sale& sale) {
    static constexpr char kLetters[] = "ABCDEFGHI";
    const bool cancelled = sale.code != 0x20;
    // Whole quantities print without decimals, others with three: 2 gives "2", 1.5 gives "1.500".
    const std::string qty = sale.qty == std::floor(sale.qty) ? Format("%.0f", sale.qty)
                                                              : Format("%.3f", sale.qty);
    // A default sale with price 5 and amount 5 gives "1 x5.00 5.00 A"; any code other than 0x20
    // prints the amount negated.
    const std::string right = qty + " x" + Money(sale.unitPrice) + " " +
                              Money(cancelled ? -sale.amount : sale.amount) + " " +
                              (sale.taxIdx >= 0 && sale.taxIdx <= 8 ? kLetters[sale.taxIdx] : '?');
    const std::string name = (cancelled ? "ANUL. " : "") + sale.name;
    // While the right part is shorter than 40 characters, the name is cut so that at least one
    // blank separates the two.
    return LeftRight(name.substr(0, kLineWidth - 1 - right.size()), right);
}

// HashedText leaves this line out because it starts with "***".
static const std::string kStarLine(kLineWidth, '*');

std::vector<PrintLine> FiscalDocLines(const FiscalDoc& doc, const DeviceId& device,
                                      const Titles& titles) {
    std::vector<PrintLine> lines;
    const PrintLine dateAndNumber{
        LeftRight(doc.stamp.Date(), Format("%06lld", static_cast<long long>(doc.sno)))};
    for (size_t i = 0; i < doc.shopLines.size(); ++i) {
        // The logo: a control sequence that the printer turns into a picture.
        std::string text = i == 0 ? "\xFF\x0B" + Centre(doc.shopLines[i]).substr(2)
                                  : Centre(doc.shopLines[i]);
        // Only the first shop line gets attribute 8.
        lines.push_back({text, static_cast<uint8_t>(i == 0 ? 8 : 0)});
        // Devices that hash from their first line print date and number right below it.
        if (i == 0 && doc.hashFromFirstLine) lines.push_back(dateAndNumber);
    }
    // Without hashFromFirstLine the hash starts at the tax id line, which is pushed next.
    const size_t start = doc.hashFromFirstLine ? 0 : lines.size();
    lines.push_back({Centre(titles.marker + " " + doc.sellerNip)});
    if (!doc.hashFromFirstLine) lines.push_back(dateAndNumber);
    lines.push_back({Centre(doc.zReport ? titles.zReport : titles.receipt)});
    for (const std::string& body : doc.bodyLines) lines.push_back({PadLine(body)});
    lines.push_back({kStarLine});
    lines.push_back({LeftRight("#001     Kasjer 1", doc.stamp.Time())});
    const size_t last = lines.size() - 1;
    // The hash covers start through the cashier line inclusive, and its hex digest becomes the
    // line right after it, the one ControlLineIndex finds.
    lines.push_back({SHA1Hex(HashedText(lines, start, last))});
    if (!doc.buyerNip.empty()) lines.push_back({LeftRight("NIP NABYWCY:", doc.buyerNip)});
    lines.push_back({Centre(device.DeviceNumber())});
    return lines;
}

size_t ControlLineIndex(const std::vector<PrintLine>& lines) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text.rfind("#001", 0) == 0) return i + 1;
    return lines.size();
}

// ------------------------------------------------------------------ cards

Bytes IndexEntryBytes(const IndexEntry& e) {
    Bytes out;
    // 24 bytes: stamp, first number, period, type, five zero bytes, last number, three zero bytes.
    PutStamp(out, e.stamp);
    PutBE(out, e.sno, 4);
    PutBE(out, e.z1, 2);
    PutBE(out, e.atype, 1);
    PutText(out, "", 5);
    PutBE(out, e.snoEnd, 4);
    PutText(out, "", 3);
    return out;
}

Bytes IndexFile(const std::vector<IndexEntry>& entries) {
    // There is at least one block even for no entries; entry i goes to block i / 4 at 24 + (i % 4)
    // × 24, so entry 5 lands at 256 + 24 + 24 = 304.
    const size_t blocks = std::max<size_t>(1, (entries.size() + 3) / 4);
    Bytes out(blocks * 256, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Bytes entry = IndexEntryBytes(entries[i]);
        std::copy(entry.begin(), entry.end(), out.begin() + (i / 4) * 256 + 24 + (i % 4) * 24);
    }
    return out;
}

DataFileBuilder::DataFileBuilder(int z1, DeviceId device, Titles titles)
    : z1_(z1), device_(std::move(device)), titles_(std::move(titles)) {}

void DataFileBuilder::Note(int64_t sno) {
    // The first call with a non-zero number fixes firstSno_, and every call moves lastSno_.
    if (firstSno_ == 0) firstSno_ = sno;
    lastSno_ = sno;
}

void DataFileBuilder::AddSettings(const Stamp& stamp, const Sysset& settings) {
    AddRecord(Record(kConfigBlock, stamp, 0, z1_, 0, SyssetBody(settings)));
}

void DataFileBuilder::AddDepartments(const Stamp& stamp,
                                     const std::vector<Department>& departments) {
    AddRecord(Record(kConfigBlock, stamp, 0, z1_, 0, DepartmentsBody(departments)));
}

std::vector<PrintLine> DataFileBuilder::AddReceipt(const Stamp& stamp, int64_t sno,
                                                   const std::vector<Sale>& sales,
                                                   const std::string& buyerNip,
                                                   uint8_t paymentForm) {
    static constexpr char kLetters[] = "ABCDEFGHI";
    FiscalDoc doc;
    doc.stamp = stamp;
    doc.sno = sno;
    doc.buyerNip = buyerNip;
    double total = 0;
    std::map<int, double> perRate;
    for (const Sale& sale : sales) {
        doc.bodyLines.push_back(SaleText(sale));
        // Cancelled lines (codes other than 0x20) count negative in the total and in their tax
        // index's sum.
        const double signedAmount = sale.code == 0x20 ? sale.amount : -sale.amount;
        total += signedAmount;
        perRate[sale.taxIdx] += signedAmount;
    }
    doc.bodyLines.push_back(std::string(kLineWidth, '-'));
    // std::map iterates in ascending tax index, so the per-rate lines come in letter order.
    for (const auto& [rate, amount] : perRate)
        doc.bodyLines.push_back(
            LeftRight(std::string("SPRZED. OPODATK. ") + kLetters[rate % 9], Money(amount)));
    doc.bodyLines.push_back(LeftRight("\x01SUMA PLN", Money(total)));
    // Payment rounds the total up to the next multiple of ten: 15.00 pays 20.00 with 5.00 change,
    // and 20.00 pays 20.00 with 0.00.
    const double paid = std::ceil(total / 10.0) * 10.0;
    doc.bodyLines.push_back(LeftRight("GOTOWKA", Money(paid)));
    doc.bodyLines.push_back(LeftRight("RESZTA", Money(paid - total)));
    const std::vector<PrintLine> lines = FiscalDocLines(doc, device_, titles_);

    // The transaction record is appended first, then the NIP record when there is a buyer, then
    // the print text.
    Bytes data = TradeStartRec(stamp, sno, z1_, 1);
    for (const Sale& sale : sales) Append(data, SaleRec(sale));
    Append(data, AmountRec(0x27, total));
    Append(data, AmountRec(paymentForm, paid));
    Append(data, AmountRec(0x0E, paid - total));
    Append(data, AmountRec(0x02, total));
    AddRecord(Record(kTransactionData, stamp, sno, z1_, 1, data));
    if (!buyerNip.empty()) AddRecord(Record(kNipRecord, stamp, sno, z1_, 1, NipBody(buyerNip, sno)));
    AddRecord(Record(kPrintText, stamp, sno, z1_, 1, PrintBody(lines)));
    Note(sno);
    return lines;
}

void DataFileBuilder::AddNonFiscal(const Stamp& stamp, int64_t sno, int atype,
                                   const std::vector<std::string>& text) {
    std::vector<PrintLine> lines;
    for (const std::string& line : text) lines.push_back({PadLine(line)});
    // Non-fiscal documents get only a print-text record, with no hash or control line.
    lines.push_back({Centre("NIEFISKALNY")});
    AddRecord(Record(kPrintText, stamp, sno, z1_, atype, PrintBody(lines)));
    Note(sno);
}

std::vector<PrintLine> DataFileBuilder::AddZReport(const Stamp& stamp, int64_t sno,
                                                   const ZReport& report) {
    static constexpr char kLetters[] = "ABCDEFGHI";
    FiscalDoc doc;
    doc.stamp = stamp;
    doc.sno = sno;
    doc.zReport = true;
    doc.bodyLines.push_back(LeftRight("RAPORT DOBOWY NR", std::to_string(report.z1)));
    // Zero tax amounts print no line; amounts are in hundredths, so 1234 prints as 12.34.
    for (int i = 0; i < 9; ++i)
        if (report.taxAmts[static_cast<size_t>(i)] != 0)
            doc.bodyLines.push_back(
                LeftRight(std::string("SPRZEDAZ ") + kLetters[i],
                          Money(static_cast<double>(report.taxAmts[static_cast<size_t>(i)]) / 100)));
    doc.bodyLines.push_back(LeftRight("LICZBA PARAGONOW", std::to_string(report.receiptCnt)));
    doc.bodyLines.push_back(
        LeftRight("\x01RAZEM", Money(static_cast<double>(report.netSale) / 100)));
    const std::vector<PrintLine> lines = FiscalDocLines(doc, device_, titles_);
    // Print text comes before the daily-report record; both headers carry the builder's period,
    // while the printed number comes from report.z1.
    AddRecord(Record(kPrintText, stamp, sno, z1_, 2, PrintBody(lines)));
    AddRecord(Record(kDailyReport, stamp, sno, z1_, 2, ZReportBody(report)));
    Note(sno);
    return lines;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so that case throws here too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string WriteOneDayCard(const std::string& root) {
    const std::string folder = root + "/XQZ55500012340001";
    // Everything under root is removed before writing, so each call makes the card anew.
    std::filesystem::remove_all(root);
    MakeFolder(folder);
    DataFileBuilder file(3, DeviceId{});
    for (int i = 1; i <= 5; ++i) {
        Sale s;
        s.name = "Towar " + std::to_string(i);
        s.unitPrice = s.amount = i;
        // Receipt i sells one item at i units, at minutes 11 to 15 of the same day, with document
        // number i.
        file.AddReceipt(Stamp{24, 3, 1, 9, 10 + i}, i, {s});
    }
    file.AddNonFiscal(Stamp{24, 3, 1, 12, 0}, 6, 4, {"WPLATA"});
    ZReport z;
    z.z1 = 3;
    file.AddZReport(Stamp{24, 3, 1, 22, 0}, 7, z);
    WriteBytes(folder + "/3.HEX", file.bytes());
    IndexEntry e;
    e.z1 = 3;
    e.sno = 1;
    e.snoEnd = 7;
    // One index entry spans documents 1 to 7 of period 3, with the default stamp and type.
    WriteBytes(folder + "/INDEX.HEX", IndexFile({e}));
    return folder;
}

// This overload of create_directories throws std::filesystem_error on failure; a folder that
// already exists is not an error.
void MakeFolder(const std::string& path) { std::filesystem::create_directories(path); }

} // namespace torvaej::ejw
