// The rows of the index as the builders make them from decoded records, with
// no database anywhere: what the local index and the archive both store.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <gtest/gtest.h>

#include "ejdb/rows.h"

namespace torvaej {
namespace {

// Classification skips leading blanks and compares in capitals. It looks only for the titles of
// the language passed in, so the Polish receipt title read as English gives Other.
TEST(IndexRows, DocumentsAreClassifiedByTheTitleOfTheInterfaceLanguage) {
    const struct {
        const char* text;
        bool english;
        TDocumentKind kind;
    } cases[] = {
        {"   PARAGON FISKALNY   CHLEB", false, TDocumentKind::FiscalReceipt},
        {"paragon fiskalny", false, TDocumentKind::FiscalReceipt}, // compared in capitals
        {"RAPORT FISKALNY DOBOWY Nr 12", false, TDocumentKind::ZReport},
        {"PARAGON FISKALNY", true, TDocumentKind::Other}, // the English titles are looked for
        {"FISCAL RECEIPT", true, TDocumentKind::FiscalReceipt},
        {"FIS Z1 REPORT", true, TDocumentKind::ZReport},
        {"WPLATA DO KASY", false, TDocumentKind::Other},
        {"", false, TDocumentKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ClassifyDocument(c.text, c.english), c.kind);
    }
}

TEST(IndexRows, ADocumentRowNamesItsSourceNumberAndTypeName) {
    TJournalText text;
    // The carrier number follows a slash in at least three digits: carrier 7 of XQZ 5550001234
    // becomes XQZ 5550001234/007.
    const TRowSource source = RowSourceOf("XQZ 5550001234", 7, text);
    EXPECT_EQ(source.name, "XQZ 5550001234/007");

    TReceipt receipt;
    TEJTDIndex& h = receipt.EJHeadInfo; // years as the register keeps them, in two digits
    h.year = 24, h.month = 3, h.day = 1, h.hour = 10, h.min = 5;
    h.SNo = 42;
    h.AType = 1;
    TIndexTexts texts;
    texts.typeNames[1] = "Paragon";
    // The date comes from the head, with year 24 widened to 2024. The number is SNo padded to four
    // digits, and z1Count is parsed from the text "17". The type name is looked up by AType in the
    // given type names, and the kind comes from classifying the title text.
    const TDocumentIndexRow row =
        DocumentRow(receipt, "temp/a.txt", "17", "PARAGON FISKALNY", source, texts);
    EXPECT_EQ(row.saleDate, "2024-03-01 10:05:00");
    EXPECT_EQ(row.sno, 42);
    EXPECT_EQ(row.number, "0042") << "at least four digits";
    EXPECT_EQ(row.z1Count, 17);
    EXPECT_EQ(row.typeName, "Paragon");
    EXPECT_EQ(row.kind, TDocumentKind::FiscalReceipt);
    EXPECT_EQ(row.fiscalCode, "XQZ 5550001234");
    EXPECT_EQ(row.carrierNo, 7);
    EXPECT_EQ(row.source, "XQZ 5550001234/007");
    EXPECT_EQ(row.textFile, "temp/a.txt");

    h.AType = 99; // a type the language has no name for
    h.month = 13; // and a date no calendar has
    // Nothing is filled in from elsewhere. An AType with no entry gives an empty name, month 13
    // leaves the sale date empty, and an empty title gives Other.
    const TDocumentIndexRow odd = DocumentRow(receipt, "b.txt", "0", "", source, texts);
    EXPECT_EQ(odd.typeName, "");
    EXPECT_EQ(odd.saleDate, "");
    EXPECT_EQ(odd.kind, TDocumentKind::Other);
}

TEST(IndexRows, ASaleLineIsStoredInUtf8AndPrintedFortyCharactersWide) {
    // The C locale is passed so that the figures in the description use a point for decimals, as
    // the expected texts do.
    const QLocale c = QLocale::c();
    // This journal text turns the line's Windows-1250 name bytes into UTF-8. It keeps one running
    // count of undefined bytes over every call, which Undefined reads.
    TJournalText text(TCodePage::Windows1250);
    const TRowSource source{"XQZ 5550001234", 1, "XQZ 5550001234/001"};
    TPLUSalefmt line;
    line.qty = 1.5;
    line.Unitname = "kg";
    line.UnitPrice = 10;
    line.amount = 15;
    line.TaxStr = "A";
    line.Z1Count = 102;

    // The name is padded with blanks until name and figures make 40 characters. The first case is
    // 9 letters, 10 blanks and the 21 characters of 1.500kg x10.00 15.00A. The figures are the
    // quantity with three decimals and its unit, x and the unit price, then the amount with the
    // tax letter.
    const struct {
        std::string nameBytes;
        std::string name;
        std::string description;
    } cases[] = {
        // "ŻÓŁTY SER" in Windows-1250: nine characters, nine bytes.
        {"\xAF\xD3\xA3TY SER", "\xC5\xBB\xC3\x93\xC5\x81TY SER",
         "\xC5\xBB\xC3\x93\xC5\x81TY SER" + std::string(10, ' ') + "1.500kg x10.00 15.00A"},
        // Too long to fit: nothing is cut, no blanks are put in.
        {std::string(25, 'X'), std::string(25, 'X'),
         std::string(25, 'X') + "1.500kg x10.00 15.00A"},
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(s.name);
        line.name = s.nameBytes;
        const TSaleIndexRow row = SaleRow(line, source, text, c);
        EXPECT_EQ(row.name, s.name);
        EXPECT_EQ(row.description, s.description);
        EXPECT_EQ(row.taxName, "A");
        EXPECT_EQ(row.z1count, 102);
        EXPECT_EQ(row.source, "XQZ 5550001234/001");
    }
    EXPECT_EQ(QString::fromStdString(cases[0].description).size(), 40) << "counted in characters";
    EXPECT_EQ(text.Undefined(), 0);

    line.name = "SER\x98"; // 0x98 is no character in Windows-1250
    // The undefined byte comes out as the replacement character U+FFFD. The count kept by the same
    // text object goes from 0 to 1.
    EXPECT_EQ(SaleRow(line, source, text, c).name, "SER\xEF\xBF\xBD");
    EXPECT_EQ(text.Undefined(), 1) << "counted so the load can name a wrong code page";
}

TEST(IndexRows, FolderNipAndZReportRows) {
    TJournalText text;
    // The folder name splits into three letters, ten digits and four digits: XQZ, 5550001234 and
    // 0007 give the fiscal code XQZ 5550001234 and carrier 7.
    const TDirectoryIndexRow folder =
        DirectoryRow("/media/card/XQZ55500012340007", "XQZ55500012340007",
                     QDateTime(QDate(2024, 3, 1), QTime(8, 0)), text);
    EXPECT_EQ(folder.addedAt, "2024-03-01 08:00:00");
    EXPECT_EQ(folder.directory, "/media/card/XQZ55500012340007");
    EXPECT_EQ(folder.fiscalCode, "XQZ 5550001234");
    EXPECT_EQ(folder.carrierNo, 7);

    const TRowSource source{"XQZ 5550001234", 7, "XQZ 5550001234/007"};
    TFilesItem entry;
    entry.year = 24, entry.month = 2, entry.day = 30; // no such day
    entry.SNo = 1, entry.SNoEnd = 9, entry.Z1Count = 3;
    const TFileIndexRow file = FileIndexRow(entry, "3.HEX", source);
    EXPECT_EQ(file.date, "") << "an impossible date is stored empty, not made up";
    EXPECT_EQ(file.snoEnd, 9);
    EXPECT_EQ(file.fileName, "3.HEX");
    EXPECT_EQ(file.fiscalCode, "XQZ 5550001234");

    TNipSalefmt nip;
    nip.sno = 102;
    nip.CustomerNip = "5260250274";
    const TNipIndexRow nipRow = NipRow(nip, source, text);
    EXPECT_EQ(nipRow.sno, 102);
    EXPECT_EQ(nipRow.customerNip, "5260250274");
    EXPECT_EQ(nipRow.source, "XQZ 5550001234/007");

    TEpromZ1rep z;
    z.Year = 24, z.Month = 3, z.Day = 1;
    z.Z1Count = 12;
    z.ReceiptCnt = 40;
    z.SHA1 = std::string(40, 'A');
    const TZReportIndexRow zRow = ZReportRow(z, text);
    // A Z report carries only a day, so its two-digit year 24 becomes 2024 and the time is
    // 00:00:00.
    EXPECT_EQ(zRow.date, "2024-03-01 00:00:00");
    EXPECT_EQ(zRow.z1Count, 12);
    EXPECT_EQ(zRow.receiptCnt, 40);
    EXPECT_EQ(zRow.sha1, std::string(40, 'A'));
}

} // namespace
} // namespace torvaej
