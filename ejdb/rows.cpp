/*
 * Builds the plain row structs of each index table from decoded journal records, without touching
 * any database. Journal texts pass through the caller's TJournalText, which converts them from the
 * register's code page and adds to its count of undefined bytes. Rows of one folder share a
 * TRowSource, built once by RowSourceOf. Dates pass through DbText, so an impossible date becomes
 * empty text. Sale rows also get a printed line laid out in the user's number format.
 */
#include "ejdb/rows.h"

#include <cstdio>

#include "ejdb/sddb.h"
#include "ejrecords/cardfolders.h"
#include "ejrecords/doctypes.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

// The converter is built once; the language file is always read as Windows-1250. Only types 1, 2,
// 4, 6, 7 and 8 get a name; DocumentRow leaves any other type's name empty.
TIndexTexts IndexTextsOf(const TLanguage& language, bool english) {
    static const TCodePageConverter kLanguageFile(TCodePage::Windows1250);
    TIndexTexts texts;
    texts.english = english;
    for (int32_t type : {1, 2, 4, 6, 7, 8})
        texts.typeNames[type] = kLanguageFile.ToUtf8(TypeNameOf(language, type));
    return texts;
}

TRowSource RowSourceOf(const std::string& fiscalCodeBytes, int32_t carrierNo, TJournalText& text) {
    // The name is joined from the raw bytes before conversion: fiscal code plus "/" plus the
    // carrier number padded to three digits, e.g. carrier 7 gives ".../007".
    return {text(fiscalCodeBytes), carrierNo, text(SourceName(fiscalCodeBytes, carrierNo))};
}

TDocumentKind ClassifyDocument(std::string_view joinedText, bool english) {
    // The receipt title is tested first, so text holding both titles counts as a FiscalReceipt.
    const std::string upper = UpperCase(std::string(joinedText));
    if (upper.find(english ? "FISCAL RECEIPT" : "PARAGON FISKALNY") != std::string::npos)
        return TDocumentKind::FiscalReceipt;
    // The titles are compared in capitals; the register prints them so.
    if (upper.find(english ? "FIS Z1 REPORT" : "RAPORT FISKALNY DOBOWY") != std::string::npos)
        return TDocumentKind::ZReport;
    return TDocumentKind::Other;
}

TDirectoryIndexRow DirectoryRow(const std::string& folderPath, const std::string& folderName,
                                const QDateTime& when, TJournalText& text) {
    // Fiscal code and carrier number come from the folder's name; the full path is kept as bytes.
    const TCarrierFolder parsed = ParseCarrierFolder(folderName);
    return {DbDateTime(when).toStdString(), folderPath, text(parsed.fiscalCode), parsed.carrierNo};
}

TFileIndexRow FileIndexRow(const TFilesItem& e, const std::string& dataFile,
                           const TRowSource& source) {
    return {DbText(e.year, e.month, e.day, e.hour, e.min),
            e.SNo,
            e.SNoEnd,
            e.Z1Count,
            e.AType,
            dataFile,
            source.carrierNo,
            source.fiscalCode};
}

TDocumentIndexRow DocumentRow(const TReceipt& receipt, const std::string& textFile,
                              const std::string& z1Text, std::string_view joinedText,
                              const TRowSource& source, const TIndexTexts& texts) {
    const TEJTDIndex& h = receipt.EJHeadInfo;
    char number[32];
    // Precision on an integer pads it with zeros to at least four digits: SNo 7 gives "0007",
    // while 12345 stays "12345".
    std::snprintf(number, sizeof number, "%.4lld", static_cast<long long>(h.SNo));
    const auto name = texts.typeNames.find(h.AType);
    return {DbText(h.year, h.month, h.day, h.hour, h.min),
            h.SNo,
            number,
            StrToInt(z1Text),
            h.AType,
            name == texts.typeNames.end() ? std::string() : name->second,
            source.carrierNo,
            textFile,
            source.fiscalCode,
            source.name,
            ClassifyDocument(joinedText, texts.english)};
}

TSaleIndexRow SaleRow(const TPLUSalefmt& line, const TRowSource& source, TJournalText& text,
                      const QLocale& locale) {
    TSaleIndexRow row;
    row.id = line.ID;
    row.barcode = text(line.barcode);
    row.unitPrice = line.UnitPrice;
    row.qty = line.qty;
    row.amount = line.amount;
    row.dep = line.dep;
    row.taxIdx = line.TaxIdx;
    row.taxRate = line.TaxRate;
    row.name = text(line.name);
    row.unitName = text(line.Unitname);
    row.z1count = line.Z1Count;
    row.taxName = text(line.TaxStr);
    // The printed form: name, blanks, then quantity, unit, price, amount and
    // tax letter, 40 columns in all when it fits (counted in characters).
    const QString tail = locale.toString(line.qty, 'f', 3) + QString::fromStdString(row.unitName) +
                         " x" + locale.toString(line.UnitPrice, 'f', 2) + " " +
                         locale.toString(line.amount, 'f', 2) + QString::fromStdString(row.taxName);
    // line.name is counted before conversion, one code-page byte per character. With a
    // comma-decimal locale, name "MLEKO" (5) and tail "1,000szt x3,49 3,49A" (20) leave 15 blanks,
    // 40 in all.
    const int blanks = 40 - static_cast<int>(line.name.size()) - static_cast<int>(tail.size());
    row.description = row.name + Spaces(blanks) + tail.toStdString();
    row.source = source.name;
    return row;
}

TNipIndexRow NipRow(const TNipSalefmt& nip, const TRowSource& source, TJournalText& text) {
    return {nip.sno, text(nip.CustomerNip), source.name};
}

TZReportIndexRow ZReportRow(const TEpromZ1rep& r, TJournalText& text) {
    TZReportIndexRow row;
    // A Z report carries a date only, so hour and minute are 0 and the text ends "00:00:00".
    row.date = DbText(r.Year, r.Month, r.Day, 0, 0);
    row.z1Count = r.Z1Count;
    // The nine tax amounts are copied by position 0 to 8.
    for (int i = 0; i < 9; ++i)
        row.taxAmts[static_cast<size_t>(i)] = r.TaxAmts(i);
    row.taxIndex = r.TaxIndex;
    row.receiptCnt = r.ReceiptCnt;
    row.voidCnt = r.VoidCnt;
    row.changeCnt = r.ChangeCnt;
    // The hashes are converted like any other journal text.
    row.dfrSha1 = text(r.DFRSha1);
    row.sha1 = text(r.SHA1);
    row.netSale = r.NetSale;
    row.voidAmt = r.VoidAmt;
    return row;
}

} // namespace torvaej
