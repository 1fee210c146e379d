#pragma once
// What each row of the search index says, built from decoded records without
// any database: the local index (SQLite) and the archive store the same rows.
// Texts are UTF-8 decoded from the register's code page; paths stay bytes.

#include <QDateTime>
#include <QLocale>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ejrecords/codepage.h"
#include "ejrecords/language.h"
#include "ejrecords/receipt.h"
#include "ejrecords/sdcard.h"

namespace torvaej {

// Journal bytes as UTF-8, counting the bytes the code page leaves undefined
// (each becomes U+FFFD): many of them mean the wrong code page is set.
class TJournalText {
public:
    explicit TJournalText(TCodePage page = TCodePage::Windows1250) : converter_(page) {}
    std::string operator()(std::string_view bytes) { return converter_.ToUtf8(bytes, &undefined_); }
    TCodePage Page() const { return converter_.Page(); }
    int Undefined() const { return undefined_; }

private:
    TCodePageConverter converter_;
    int undefined_ = 0;
};

// The language texts a row carries, taken from the language file in use when
// the load starts, so a language switch meanwhile changes nothing half way.
struct TIndexTexts {
    std::map<int32_t, std::string> typeNames; // UTF-8, by document type; none: empty name
    bool english = false; // the interface language picks the receipt and Z report titles
};
// The type names of the language (Windows-1250 by its file format) as UTF-8.
TIndexTexts IndexTextsOf(const TLanguage& language, bool english);

// The folder being loaded, which every row of it names.
struct TRowSource {
    std::string fiscalCode; // "XQZ 5550001234", UTF-8
    int32_t carrierNo = 0;
    std::string name; // "XQZ 5550001234/007", UTF-8
};
TRowSource RowSourceOf(const std::string& fiscalCodeBytes, int32_t carrierNo, TJournalText& text);

enum class TDocumentKind { FiscalReceipt, ZReport, Other };
// By the title its text carries, in the interface language's words.
TDocumentKind ClassifyDocument(std::string_view joinedText, bool english);

struct TDirectoryIndexRow {
    std::string addedAt;   // yyyy-MM-dd HH:mm:ss
    std::string directory; // bytes
    std::string fiscalCode;
    int32_t carrierNo = 0;
};
TDirectoryIndexRow DirectoryRow(const std::string& folderPath, const std::string& folderName,
                                const QDateTime& when, TJournalText& text);

struct TFileIndexRow {
    std::string date; // of the index entry; empty for an impossible one
    int64_t sno = 0, snoEnd = 0;
    int32_t z1Count = 0, aType = 0;
    std::string fileName; // bytes
    int32_t carrierNo = 0;
    std::string fiscalCode;
};
TFileIndexRow FileIndexRow(const TFilesItem& entry, const std::string& dataFile,
                           const TRowSource& source);

struct TDocumentIndexRow {
    std::string saleDate;
    int64_t sno = 0;
    std::string number; // SNo_1: at least four digits
    int32_t z1Count = 0, type = 0;
    std::string typeName;
    int32_t carrierNo = 0;
    std::string textFile; // bytes
    std::string fiscalCode, source;
    TDocumentKind kind = TDocumentKind::Other;
};
// joinedText: the document's rendered lines joined without line ends.
TDocumentIndexRow DocumentRow(const TReceipt& receipt, const std::string& textFile,
                              const std::string& z1Text, std::string_view joinedText,
                              const TRowSource& source, const TIndexTexts& texts);

struct TSaleIndexRow {
    int32_t id = 0;
    std::string barcode;
    double unitPrice = 0, qty = 0, amount = 0;
    int32_t dep = 0, taxIdx = 0;
    double taxRate = 0;
    std::string name, unitName;
    int64_t z1count = 0; // the document number of the receipt
    std::string taxName;
    std::string description; // the printed form, 40 characters when it fits
    std::string source;
};
// locale: the user's number format in the printed form.
TSaleIndexRow SaleRow(const TPLUSalefmt& line, const TRowSource& source, TJournalText& text,
                      const QLocale& locale);

struct TNipIndexRow {
    int64_t sno = 0;
    std::string customerNip, source;
};
TNipIndexRow NipRow(const TNipSalefmt& nip, const TRowSource& source, TJournalText& text);

struct TZReportIndexRow {
    std::string date;
    int32_t z1Count = 0;
    std::array<double, 9> taxAmts{};
    int32_t taxIndex = 0, receiptCnt = 0, voidCnt = 0, changeCnt = 0;
    std::string dfrSha1, sha1;
    double netSale = 0, voidAmt = 0;
};
TZReportIndexRow ZReportRow(const TEpromZ1rep& report, TJournalText& text);

} // namespace torvaej
