#pragma once
// Journal writer for tests, benchmarks and the sample card: builds INDEX.HEX,
// data files and single journal records byte for byte, so tests can state
// cards in C++ and damage them on purpose.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ejrecords/codec.h"

namespace torvaej::ejw {

// Date and time as the header and the index entries carry them (packed BCD).
struct Stamp {
    int year = 24; // within the century
    int month = 2;
    int day = 29;
    int hour = 13;
    int minute = 5;
    std::string Date() const; // yyyy-mm-dd
    std::string Time() const; // hh:mm
};

// ------------------------------------------------------------- raw encoders
void PutBE(Bytes& out, int64_t value, int n);
void PutLE(Bytes& out, int64_t value, int n);
void PutBcd(Bytes& out, int value); // 0..99
void PutText(Bytes& out, std::string_view text, int n); // zero-padded, cut at n
void Append(Bytes& out, const Bytes& more);
Bytes Concat(std::initializer_list<Bytes> parts);

// The 20-byte header of a record whose body has bodySize bytes.
Bytes RecordHeader(int kind, size_t bodySize, const Stamp& stamp, int64_t sno, int z1,
                   int atype);
Bytes Record(int kind, const Stamp& stamp, int64_t sno, int z1, int atype, const Bytes& body);

// ------------------------------------------------- transaction-data pieces
Bytes TradeStartRec(const Stamp& stamp, int64_t sno, int z1, int atype, int64_t ecrId = 1,
                    int clerk = 1);
// 8-byte records: code, 6-byte amount (2 decimals), spare byte. Codes 0x02,
// 0x08-0x0B, 0x0E, 0x24, 0x28, 0x27, 0x2B, 0x2C, 0x2E.
Bytes AmountRec(uint8_t code, double amount);
// 2-byte records: 0x23, 0x2D, 0x2F, 0x30.
Bytes ShortRec(uint8_t code);
Bytes RateRec(uint8_t code, double rate, double amount); // 0x25, 0x26, 0x29, 0x2A
Bytes FcPayRec(int no, double fcAmount, double localAmount);
Bytes UserDefRec(double amount, int nameLen);
Bytes RcptInfoRec(int64_t number, int clientInfoLen);
Bytes Md5Rec(std::string_view digest16);

struct Sale {
    uint8_t code = 0x20; // 0x21/0x22: cancelled line (stored positive, read negated)
    std::string barcode = "5900000000017";
    double unitPrice = 0;
    double qty = 1;
    double amount = 0;
    std::string unit = "szt";
    int dep = 1;
    int taxIdx = 0;        // 0..8 = A..I
    double taxRate = 23.0; // percent; 100 means "no rate"
    std::string name;
};
Bytes SaleRec(const Sale& sale);

// Body of a buyer's tax number record.
Bytes NipBody(std::string_view nip, int64_t sno);

// --------------------------------------------------------- daily Z report
struct ZReport {
    Stamp stamp;
    int z1 = 1;
    std::array<int64_t, 9> taxAmts{}; // hundredths
    int64_t netSale = 0;
    int taxIndex = 0;
    int receiptCnt = 0;
    int voidCnt = 0;
    int64_t voidAmt = 0;
    int changeCnt = 0;
    std::array<int64_t, 9> netAmts{};
    int64_t allNetSale = 0;
    int prnLineCnt = 0;
    std::array<uint32_t, 5> dfrSha1{};
    std::array<uint32_t, 5> sha1{};
    int checkSum = 0;
};
Bytes ZReportBody(const ZReport& report);

// ----------------------------------------------------- configuration blocks
struct Department {
    std::string name;
    int taxIdx = 0;
    int limit = 0;
    int64_t unitPrice = 0; // hundredths
};
Bytes DepartmentsBody(const std::vector<Department>& departments); // up to ten
struct RecycleItem {
    std::string barcode; // up to 14 digits
    int64_t price = 0;   // hundredths
};
Bytes RecyclesBody(const std::vector<RecycleItem>& items); // up to one hundred
struct Sysset {
    std::string fiscalLetters = "XQZ";
    std::string fiscalNumber = "55500012"; // 8 characters
    int64_t ecrId = 1;
    std::array<std::string, 5> headerLines;
    std::array<int, 9> taxRates = {2300, 800, 500, 0, 10000, 10000, 10000, 10000, 10000};
    int nipSet = 1;
};
Bytes SyssetBody(const Sysset& settings);

// ------------------------------------------------------------ printed text
inline constexpr int kLineWidth = 40;

struct PrintLine {
    std::string text;  // printed bytes; padded with blanks to 40
    uint8_t attr = 0;  // 7, 8 or 9 to precede the line, 0 for none
};

// Exactly 40 bytes: cut or padded with blanks.
std::string PadLine(std::string_view text);
std::string Centre(std::string_view text);
std::string LeftRight(std::string_view left, std::string_view right);

// Print-text body: every line (after its attribute byte) in 40 bytes, then
// a blank trailer line, which the renderer never shows.
Bytes PrintBody(const std::vector<PrintLine>& lines);

struct DeviceId {
    std::string fiscalCode = "XQZ";          // 3 letters
    std::string fiscalNumber = "5550001234"; // 10 characters
    std::string DeviceNumber() const { return fiscalCode + fiscalNumber; }
};

// What the device hashes: lines [from, to] (40 bytes each, as rendered),
// star lines left out, concatenated.
std::string HashedText(const std::vector<PrintLine>& lines, size_t from, size_t to);

struct Titles {
    std::string receipt = "PARAGON FISKALNY";
    std::string zReport = "FIS Z1 REPORT";
    std::string marker = "TAX ID";
};

// A fiscal document as the device prints it. Lines: shop header (with a
// 0xFF 0x0B logo), the tax id line (start of the hashed part for machine
// type 0), date and number, title, body lines, a star line, totals in bold
// (0x01), the cashier line ending with the time, the control number, the
// buyer line when there is a buyer, and the device number line.
struct FiscalDoc {
    Stamp stamp;
    int64_t sno = 1;
    std::vector<std::string> shopLines = {"SKLEP SPOZYWCZY U ADAMA", "ul. Dluga 5, 00-950 Warszawa"};
    std::string sellerNip = "526-000-12-46";
    std::vector<std::string> bodyLines; // sale lines or report lines
    std::string buyerNip;               // printed as a "NABYWCY" line when set
    bool zReport = false;
    bool hashFromFirstLine = false; // machine types 1 and 2 hash from line 0
};

std::vector<PrintLine> FiscalDocLines(const FiscalDoc& doc, const DeviceId& device,
                                      const Titles& titles = {});
// Index of the control number line in FiscalDocLines' result.
size_t ControlLineIndex(const std::vector<PrintLine>& lines);

// A sale line as printed: name, quantity x price, amount and tax letter.
std::string SaleText(const Sale& sale);

// ------------------------------------------------------------------ cards

struct IndexEntry {
    Stamp stamp;
    int64_t sno = 0;
    int z1 = 0;
    int atype = 2;
    int64_t snoEnd = 0;
};
Bytes IndexEntryBytes(const IndexEntry& entry);
// Four entries per 256-byte block at 24, 48, 72, 96; the rest zero.
Bytes IndexFile(const std::vector<IndexEntry>& entries);

// Builds one data file (one daily period) document by document.
class DataFileBuilder {
public:
    DataFileBuilder(int z1, DeviceId device, Titles titles = {});

    void AddRecord(const Bytes& record) { Append(bytes_, record); }
    void AddSettings(const Stamp& stamp, const Sysset& settings);
    void AddDepartments(const Stamp& stamp, const std::vector<Department>& departments);

    // A fiscal receipt: print text, transaction data (start, sale lines,
    // subtotal, payment, change, end) and, with a buyer, the NIP record.
    // Returns the printed lines.
    std::vector<PrintLine> AddReceipt(const Stamp& stamp, int64_t sno,
                                      const std::vector<Sale>& sales,
                                      const std::string& buyerNip = {}, uint8_t paymentForm = 0x08);
    void AddNonFiscal(const Stamp& stamp, int64_t sno, int atype,
                      const std::vector<std::string>& lines);
    // The Z report's print text and its kind-2 record; it ends the period.
    std::vector<PrintLine> AddZReport(const Stamp& stamp, int64_t sno, const ZReport& report);

    int z1() const { return z1_; }
    int64_t firstSno() const { return firstSno_; }
    int64_t lastSno() const { return lastSno_; }
    const Bytes& bytes() const { return bytes_; }
    Bytes Take() { return std::move(bytes_); }

private:
    void Note(int64_t sno);

    int z1_;
    DeviceId device_;
    Titles titles_;
    Bytes bytes_;
    int64_t firstSno_ = 0;
    int64_t lastSno_ = 0;
};

void WriteBytes(const std::string& path, const Bytes& bytes);

// A card root holding one carrier folder XQZ55500012340001 of one day
// (period 3): receipts 1-5, a non-fiscal document 6, the Z report 7. The
// root is made anew; answers the carrier folder.
std::string WriteOneDayCard(const std::string& root);
// Creates the folder (and parents) when missing.
void MakeFolder(const std::string& path);

// Text of an amount in hundredths or units: "12.34".
std::string Money(double units);

} // namespace torvaej::ejw
