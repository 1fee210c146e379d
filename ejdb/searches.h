#pragma once
// The searches of the Report and Sale Receipt pages over the search index.
// Every text these searches take (typed names, NIPs, type names, status
// texts) and every text they give back is UTF-8, as the index holds it; the
// paths of text files are bytes, as the file system names them.

#include <QDate>
#include <QSqlDatabase>
#include <optional>
#include <string>
#include <vector>

#include "ejrecords/result.h"

namespace torvaej {

class TLanguage;

// The language texts the searches answer with, in UTF-8.
struct TSearchTexts {
    std::string blankRange;                             // s295: a number range left blank
    std::string missingNip;                             // s294: "With selected NIP", none typed
    std::string sold = "SOLD";                          // s334
    std::string canceledReceipt = "CANCELED RECEIPT";   // s335
    std::string canceledPosition = "CANCELED POSITION"; // s336
};

// The texts as the language shows them (its built-ins where it has none).
TSearchTexts SearchTextsOf(const TLanguage& language);

// Every search answers ok=false with a message when it was not run: the
// hint for a filter left incomplete, or the database's or the number
// parser's words.

// ----------------------------------------------------------- Report search

// Items of the document type box.
enum TTypeItem {
    kAllReport = 0,
    kSaleCopy = 1,
    kZReportCopy = 2,
    kTaxChange = 3,
    kCurrencyChange = 4,
    kNotFiscal = 5,
    kAllFiscal = 6,
};

// Document types of an item; empty for "All Report".
std::vector<int32_t> TypesOfItem(int item);

struct TReportFilter {
    int typeItem = kAllReport;
    // A text typed into the type box instead of choosing an item: compared
    // with the stored type names.
    std::optional<std::string> typedType;
    int32_t carrierNo = 0; // 0: no carrier filter
    bool byDate = false;
    QDate from, to; // whole days
    bool byNumbers = false;
    std::string numberFrom, numberTo; // as typed
};

struct TDocumentRow {
    std::string saleDate; // yyyy-MM-dd HH:mm:ss
    std::string typeName;
    std::string number; // SNo_1
    int64_t sno = 0;
    int32_t type = 0;
    int32_t carrierNo = 0;
    std::string fiscalCode;
    std::string textFile;
};

struct TReportResult : TResult {
    std::vector<TDocumentRow> rows;
};

// A blank end of the number range answers texts.blankRange instead of searching.
TReportResult RunReportSearch(const QSqlDatabase& db, const TReportFilter& filter,
                              const TSearchTexts& texts);

// ok=false with the file's name and the reason when a text file cannot be
// read or EJData.txt cannot be written.
struct TShownText : TResult {
    std::string shownFiscalCode; // empty when the rows mix fiscal codes or none was read
    std::string path;            // EJData.txt; empty when no file was written
    std::string text;            // the joined bytes, as written
    std::vector<std::string> lines;
};

// Joins the selected documents' text files with the 40-asterisk separator
// and, with writeFile, puts them into EJData.txt in the program folder
// (replaced whole or not at all).
TShownText RebuildShownText(const std::vector<TDocumentRow>& selected, bool writeFile = true);

// --------------------------------------------------------- Sale searches

enum class TNipKind { Any, Without, WithAny, WithSelected };

struct TSaleFilter {
    int kind = 0; // 0 sales at a tax rate, 1 tax rates of an article
    std::string rate = "A";
    // Matched anywhere inside the name, letter case ignored (Polish letters
    // too); % and _ are wildcards.
    std::string namePart;
    TNipKind nip = TNipKind::Any;
    std::string customerNip;
    bool useDates = false;
    QDate from, to;
};

struct TSaleTotal {
    std::string name;
    std::string taxName;
    double itemCount = 0;
};

struct TSaleTotalsResult : TResult {
    std::vector<TSaleTotal> rows;
};

// "With selected NIP" and no NIP answers texts.missingNip instead of searching.
TSaleTotalsResult RunSaleTotals(const QSqlDatabase& db, const TSaleFilter& filter,
                                const TSearchTexts& texts);

struct TSaleLine {
    std::string saleDate;
    int64_t sno = 0;
    std::string taxName;
    std::string description;
    std::string source;
    std::string name;
    int32_t carrierNo = 0;
    int32_t type = 0;     // of the document
    int32_t lineCode = 0; // 32 sale, 33/34 cancelled position
    std::string status;
};

struct TSaleLinesResult : TResult {
    std::vector<TSaleLine> rows;
};

// Every line, on any date, of the named articles (none for no names), with
// the status texts; "With selected NIP" and no NIP answers texts.missingNip.
TSaleLinesResult RunSaleLines(const QSqlDatabase& db, const TSaleFilter& filter,
                              bool includeCanceled, const std::vector<std::string>& names,
                              const TSearchTexts& texts);

// ----------------------------------------------------- Printing the tables

// The two tables of the Sale Receipt page as printed text: the widths of
// their right-aligned fields.
inline const std::vector<int> kSaleTotalsPrintWidths{40, 15, 15};
inline const std::vector<int> kSaleLinesPrintWidths{18, 7, 5, 63, 20, 25};

// A heading of the column titles, then one line per row, each field
// right-aligned in its width and separated by a blank; a longer text is
// printed whole. No rows: no text at all. Texts as given, one byte a
// character (the caller's code page).
std::vector<std::string> TablePrintText(const std::vector<std::string>& titles,
                                        const std::vector<std::vector<std::string>>& rows,
                                        const std::vector<int>& widths);

} // namespace torvaej
