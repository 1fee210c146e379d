// Loading cards of two devices into the search index, and searching them.
#include <gtest/gtest.h>

#include <QLocale>
#include <QSqlQuery>
#include <QVariant>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "ejdb/cardload.h"
#include "ejdb/database.h"
#include "ejdb/loadlock.h"
#include "ejdb/loadstate.h"
#include "ejdb/searches.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"
#include "tests/support/yearcard.h"

namespace torvaej {
namespace {

using namespace ejw;
namespace fs = std::filesystem;

Sale Line(const char* name, double price, double qty, int taxIdx, uint8_t code = 0x20) {
    Sale s;
    s.name = name;
    s.unitPrice = price;
    s.qty = qty;
    s.amount = price * qty;
    s.taxIdx = taxIdx;
    // Only taxIdx 1 gets rate 8; every other index gets 23. The loaded rows show index 1 as tax
    // letter B (SaleLineRows) and index 0 as A (the CHLEB/A totals).
    s.taxRate = taxIdx == 1 ? 8 : 23;
    s.code = code;
    return s;
}

// Reads the whole file in binary mode, so CR LF pairs and control bytes come back unchanged for
// byte-for-byte comparisons. A file that cannot be opened yields an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A card of two devices: XQZ5550001234 with carriers 1 and 2, and
// ABC9876543210 whose documents carry the very numbers and dates of the
// first device's carrier 1.
// What a test stores into the shared index goes again when it ends, however
// it ends: the other tests search the loaded card.
struct TRolledBack {
    // The transaction opens in the constructor and is rolled back in the destructor. Rows written
    // while the guard lives are dropped when it leaves scope, even when an ASSERT ends the test
    // early. The referenced TSdDb must outlive the guard.
    explicit TRolledBack(TSdDb& db) : db_(db) { EXPECT_TRUE(db_.Begin()); }
    ~TRolledBack() { db_.Rollback(); }
    TSdDb& db_;
};

// The card is written, registered and loaded once per suite in SetUpTestSuite, and every
// LoadedCard test reads that same index through the static members. A test that writes rows must
// undo them, with TRolledBack or an explicit delete, because each test's counts assume the
// untouched card.
class LoadedCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = ProgramPath("card");
        // The temp text files and the card from earlier runs are removed first, so the text paths
        // and counts checked later come only from this load.
        fs::remove_all(ProgramPath("temp"));
        fs::remove_all(root_);
        // Folder names join fiscal code, serial and a four-digit carrier number: XQZ5550001234
        // followed by 0001 registers as "XQZ 5550001234", carrier 1. Only this carrier is full
        // (two days); the other two hold day 1 only.
        WriteCarrier(root_ + "/XQZ55500012340001", DeviceId{"XQZ", "5550001234"}, 1, true);
        WriteCarrier(root_ + "/XQZ55500012340002", DeviceId{"XQZ", "5550001234"}, 2, false);
        WriteCarrier(root_ + "/ABC98765432100001", DeviceId{"ABC", "9876543210"}, 1, false);
        // Not a carrier: no index. Deeper folders are not looked at.
        MakeFolder(root_ + "/notes");
        // This carrier sits two levels below the root, yet registered_ must still be 3, so
        // RegisterFolder looks only one level down.
        WriteCarrier(root_ + "/XQZ55500012340001/XQZ55500012340009", DeviceId{}, 9, false);

        // Order matters. The database is opened before its connection is handed to TSdDb and to
        // the loader, which also takes the lock path. Reset then empties the tables, so rows from
        // an earlier run cannot add to the counts.
        database_ = std::make_unique<TEJDatabase>(ProgramPath("data/db.sqlite"), "load-test");
        database_->Open();
        db_ = std::make_unique<TSdDb>();
        db_->SetConnection(database_->Connection());
        loader_ =
            std::make_unique<TCardLoader>(*db_, database_->Connection(), database_->LockPath());
        EXPECT_TRUE(loader_->Reset().ok);
        // RegisterFolder returns how many carrier folders it registered (3 here). Load then takes
        // every registered directory. Both results are kept in statics for the tests to check.
        registered_ = loader_->RegisterFolder(root_);
        summary_ = loader_->Load(loader_->Directories());
    }
    // Objects are released in reverse order of creation. The loader refers to db_ and to the
    // connection, and db_'s statements must end before database_ closes the connection.
    static void TearDownTestSuite() {
        loader_.reset();
        db_.reset();
        database_.reset();
    }

    // Carrier 1 of XQZ: days 1 and 2 (day 2 listed twice in the index, and a
    // third entry whose file is missing). The others: day 1 only.
    static void WriteCarrier(const std::string& folder, const DeviceId& device, int carrier,
                             bool full) {
        MakeFolder(folder);
        std::vector<IndexEntry> entries;
        const int days = full ? 2 : 1;
        for (int day = 1; day <= days; ++day) {
            // z1 is the data file's counter: carrier 1 gets 11 and 12, carrier 2 gets 21. It names
            // the data file and the Z report, which is why day 2 of carrier 1 yields a Z text file
            // ending in _12_Z.txt.
            const int z1 = 10 * carrier + day;
            DataFileBuilder file(z1, device);
            const Stamp morning{24, 3, day, 9, 30};
            // Document numbers run from base + 1 to base + 5, so day 1 uses 101-105 and day 2 uses
            // 201-205 on every carrier. Equal numbers therefore recur across carriers and devices,
            // which the text-file and "stored already" tests rely on.
            const int64_t base = 100 * day;
            // Receipt base+1 holds two MLEKO at rate B (index 1) and one CHLEB at rate A (index
            // 0).
            file.AddReceipt(morning, base + 1,
                            {Line("MLEKO 2%", 3.5, 2, 1), Line("CHLEB", 4, 1, 0)});
            // Receipt base+2 sells one MLEKO and cancels it again (code 0x21). Only XQZ carrier 1
            // prints it with a customer NIP, which gives the two NipSale rows, one per day.
            file.AddReceipt(morning, base + 2,
                            {Line("MLEKO 2%", 3.5, 1, 1), Line("MLEKO 2%", 3.5, 1, 1, 0x21)},
                            carrier == 1 && device.fiscalCode == "XQZ" ? "5260001246" : "");
            // Receipt base+3 is stamped 23:59, so a date search must reach the last minute of the
            // day to include it.
            file.AddReceipt(Stamp{24, 3, day, 23, 59}, base + 3, {Line("Ser o'Brien", 10, 1, 0)});
            // A receipt cancelled as a whole: its print text is a type 4 document.
            file.AddRecord(Record(kTransactionData, morning, base + 4, z1, 4,
                                  Concat({TradeStartRec(morning, base + 4, z1, 4),
                                          SaleRec(Line("CHLEB", 4, 3, 0))})));
            // The print text shares number base+4 and z1 with the transaction record. This is how
            // the cancelled receipt gets its own N text file.
            file.AddRecord(Record(kPrintText, morning, base + 4, z1, 4,
                                  PrintBody({{"ANULOWANY PARAGON"}, {"CHLEB 3 x4.00"}})));
            // FillsEveryTable reads these Z report figures back from ZTbl: TaxAmts0 1400, NetSale
            // 2100, ReceiptCnt 3, and the SHA1 text led by the first word in hex.
            ZReport z;
            z.z1 = z1;
            z.stamp = Stamp{24, 3, day, 23, 59};
            z.taxAmts[0] = 1400;
            z.netSale = 2100;
            z.receiptCnt = 3;
            z.sha1 = {0x12345678, 1, 2, 3, 4};
            file.AddZReport(z.stamp, base + 5, z);
            WriteBytes(DataFilePath(folder, z1), file.bytes());
            // Each index entry lists one data file by z1, together with the range of document
            // numbers it holds, base+1 to base+5.
            IndexEntry e;
            e.stamp = z.stamp;
            e.z1 = z1;
            e.sno = base + 1;
            e.snoEnd = base + 5;
            entries.push_back(e);
            // Listing day 2 a second time adds an extra FilesIndex row but must not import the
            // file twice: the card ends with 5 FilesIndex rows against 4 imported files.
            if (full && day == 2) entries.push_back(e);
        }
        if (full) {
            // A copy of the last entry with z1 99 points at a data file that was never written. It
            // must leave no FilesIndex row and no problem in the summary.
            IndexEntry gone = entries.back();
            gone.z1 = 99;
            entries.push_back(gone);
        }
        WriteBytes(IndexFilePath(folder), IndexFile(entries));
    }

    // Runs one count statement on the shared connection. The result is -1 when the statement
    // returned no row, a value no expectation accepts.
    static long long Count(const QString& statement) {
        QSqlQuery q(database_->Connection());
        EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    static inline std::string root_;
    static inline std::unique_ptr<TEJDatabase> database_;
    static inline std::unique_ptr<TSdDb> db_;
    static inline std::unique_ptr<TCardLoader> loader_;
    static inline int registered_ = 0;
    static inline TLoadSummary summary_;
};

// Rows come sorted with ABC before XQZ and, within XQZ, carrier 1 before carrier 2. The stored
// fiscal code has a space between code and serial.
TEST_F(LoadedCard, RegistersCarrierFoldersOneLevelDown) {
    EXPECT_EQ(registered_, 3);
    const std::vector<TDirectoryRow> rows = loader_->Directories();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fiscalCode, "ABC 9876543210");
    EXPECT_EQ(rows[1].fiscalCode, "XQZ 5550001234");
    EXPECT_EQ(rows[1].carrierNo, 1);
    EXPECT_EQ(rows[2].carrierNo, 2);
    EXPECT_EQ(summary_.folders, 3);
}

TEST_F(LoadedCard, FillsEveryTable) {
    // FilesIndex: one row per listed entry whose file exists (the repeated entry twice).
    EXPECT_EQ(Count("select count(*) from FilesIndex"), 5);
    EXPECT_EQ(Count("select count(*) from FilesIndex where fileName like '%/99.HEX'"), 0);
    EXPECT_EQ(summary_.files, 4) << "each distinct data file is imported once";
    // 4 data files x (3 receipts + 1 cancelled receipt + 1 Z report).
    EXPECT_EQ(Count("select count(*) from TRADESTARTFMT"), 20);
    // Type 2 is the Z report: one per data file, 4 in all.
    EXPECT_EQ(Count("select count(*) from TRADESTARTFMT where iType=2"), 4);
    // Each file gives 6 sale rows: 2 from receipt base+1, 2 from base+2 (the cancelled position
    // included), 1 from base+3, and the CHLEB line of the cancelled receipt.
    EXPECT_EQ(Count("select count(*) from PLUSALEFMT"), 4 * 6);
    // Only XQZ carrier 1 prints a NIP, once on each of its two days.
    EXPECT_EQ(Count("select count(*) from NipSale"), 2);
    EXPECT_EQ(Count("select count(*) from ZTbl"), 4);
    EXPECT_EQ(summary_.documents, 20);
    EXPECT_TRUE(summary_.problems.empty());
    EXPECT_TRUE(summary_.indexComplete);

    QSqlQuery q(database_->Connection());
    // Selects receipt 103 of carrier 2, whose data file has z1 21 and whose stamp is 23:59 on day
    // 1.
    ASSERT_TRUE(
        q.exec("select SaleDate, SNo_1, Z1Count, iTypeName, CarrierNo, FiscalCode, FSource "
               "from TRADESTARTFMT where SNo=103 and FiscalCode='XQZ 5550001234' and CarrierNo=2"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "2024-03-01 23:59:00");
    // SNo_1 holds the number as text zero-padded to four digits: 103 becomes "0103".
    EXPECT_EQ(q.value(1).toString(), "0103");
    EXPECT_EQ(q.value(2).toInt(), 21);
    EXPECT_EQ(q.value(3).toString(), "SaleCopy");
    // FSource is "fiscal code/carrier", with the carrier padded to three digits.
    EXPECT_EQ(q.value(6).toString(), "XQZ 5550001234/002");

    ASSERT_TRUE(q.exec("select ADateTime, Z1Count, TaxAmts0, NetSale, ReceiptCnt, SHA1 from ZTbl "
                       "where Z1Count=12"));
    ASSERT_TRUE(q.next());
    // The Z report stamped 23:59 on day 2 comes back at 00:00:00 of that day, so ZTbl keeps only
    // its date.
    EXPECT_EQ(q.value(0).toString(), "2024-03-02 00:00:00");
    EXPECT_EQ(q.value(2).toDouble(), 1400);
    EXPECT_EQ(q.value(3).toDouble(), 2100);
    EXPECT_EQ(q.value(4).toInt(), 3);
    // The first sha1 word, 0x12345678, leads the stored SHA1 text as eight hex digits.
    EXPECT_EQ(q.value(5).toString().left(8), "12345678");
}

TEST_F(LoadedCard, SaleLineRows) {
    QSqlQuery q(database_->Connection());
    // Rows are read in insertion order (rowid), so the first two are the MLEKO lines in the order
    // the receipt printed them.
    ASSERT_TRUE(q.exec("select ID, qty, amount, Taxname, TaxRate, UnitName, barcode, description "
                       "from PLUSALEFMT where FSource='XQZ 5550001234/001' and z1count=102 "
                       "order by rowid"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 32);
    EXPECT_EQ(q.value(3).toString(), "B");
    EXPECT_EQ(q.value(4).toDouble(), 8.0);
    EXPECT_EQ(q.value(5).toString(), "szt");
    EXPECT_EQ(q.value(6).toString(), "05900000000017");
    const QString description = q.value(7).toString();
    // The description is exactly 40 characters: the name padded with blanks, followed by the
    // quantity and price part that SaleDescription checks in detail.
    EXPECT_EQ(description.size(), 40);
    EXPECT_TRUE(description.startsWith("MLEKO 2%  "));
    ASSERT_TRUE(q.next());
    // The row after it has qty -1 and amount -3.5, so the 0x21 line of a 3.5 × 1 sale is stored
    // negated.
    EXPECT_EQ(q.value(0).toInt(), 33);
    EXPECT_EQ(q.value(1).toDouble(), -1.0);
    EXPECT_EQ(q.value(2).toDouble(), -3.5);
}

TEST_F(LoadedCard, TextFilesPerSourceByteForByte) {
    QSqlQuery q(database_->Connection());
    // Number 101 exists in three sources. Ordering by FSource puts ABC first, then XQZ carriers 1
    // and 2.
    ASSERT_TRUE(
        q.exec("select txtfile, FSource from TRADESTARTFMT where SNo=101 order by FSource"));
    std::vector<std::string> paths;
    while (q.next())
        paths.push_back(q.value(0).toString().toStdString());
    ASSERT_EQ(paths.size(), 3u) << "receipt 101 of both devices and both carriers is kept";
    // A text path is temp/<code and serial>_<four-digit carrier>/<date>_<number>_<kind>.txt, so
    // equal numbers from different sources never share a file.
    EXPECT_EQ(paths[0], ProgramPath("temp/ABC9876543210_0001/20240301_101_S.txt"));
    EXPECT_EQ(paths[1], ProgramPath("temp/XQZ5550001234_0001/20240301_101_S.txt"));
    EXPECT_EQ(paths[2], ProgramPath("temp/XQZ5550001234_0002/20240301_101_S.txt"));

    const std::string text = ReadAll(paths[1]);
    EXPECT_NE(text.find("\xFF\x0B"), std::string::npos) << "control bytes stay";
    EXPECT_NE(text.find(Centre("PARAGON FISKALNY KOPIA") + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("XQZ5550001234"), std::string::npos);
    EXPECT_NE(ReadAll(paths[0]).find("ABC9876543210"), std::string::npos)
        << "the other device's receipt with the same number keeps its own text";
    // Every text file ends with CR LF.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    // Z reports are named by their counter; a type 4 document gets the N kind.
    EXPECT_TRUE(fs::exists(ProgramPath("temp/XQZ5550001234_0001/20240302_12_Z.txt")));
    EXPECT_TRUE(fs::exists(ProgramPath("temp/XQZ5550001234_0001/20240301_104_N.txt")));
}

TEST_F(LoadedCard, WhatCountsAsStoredAlreadyByKindAndLanguage) {
    // Stored for XQZ carrier 1: receipts 101-103, 201-203, the cancelled
    // receipts 104 and 204 (type 4) and the Z reports 105 and 205.
    // Rolled back at the end: the other tests search the loaded card.
    const TRolledBack rolledBack(*db_);
    // Lookups compare only against rows of this source, XQZ carrier 1.
    db_->SetSource("XQZ 5550001234", 1);
    const struct {
        const char* what;
        bool english;
        int32_t type;
        int64_t number;
        std::string text, file;
        TSdDb::TAdded expected;
    } cases[] = {
        {"receipt under its own file", false, 1, 101, "PARAGON FISKALNY",
         "temp/XQZ5550001234_0001/20240301_101_S.txt", TSdDb::TAdded::AlreadyPresent},
        {"receipt number under another file", false, 1, 101, "PARAGON FISKALNY", "temp/r1.txt",
         TSdDb::TAdded::Stored},
        {"Z report with a stored report's number", false, 2, 105, "Raport fiskalny dobowy",
         "temp/z1.txt", TSdDb::TAdded::AlreadyPresent},
        {"Z report with a receipt's number", false, 2, 102, "RAPORT FISKALNY DOBOWY", "temp/z2.txt",
         TSdDb::TAdded::Stored},
        {"other with a stored number", false, 8, 103, "WPLATA", "temp/o1.txt",
         TSdDb::TAdded::AlreadyPresent},
        {"other with a new number", false, 8, 900, "WPLATA", "temp/o2.txt", TSdDb::TAdded::Stored},
        {"English title marks a receipt", true, 1, 202, "FISCAL RECEIPT", "temp/r2.txt",
         TSdDb::TAdded::Stored},
        {"Polish title under English is other", true, 1, 203, "PARAGON FISKALNY", "temp/r3.txt",
         TSdDb::TAdded::AlreadyPresent},
        {"English Z report title", true, 2, 205, "FIS Z1 REPORT", "temp/z3.txt",
         TSdDb::TAdded::AlreadyPresent},
    };
    // Each case installs the Polish or English texts, which decide which titles mark a receipt or
    // a Z report. A receipt is already present only under the same number and the same file, so
    // 101 under a new file is stored. A Z report is present only when a stored Z report has the
    // number: 105 is, 102 is a receipt's number and is stored. Any other document is present
    // whenever any stored document has its number, as with 103.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db_->SetTexts(IndexTextsOf(TLanguage(), c.english));
        TReceipt document;
        document.EJHeadInfo.AType = c.type;
        document.EJHeadInfo.SNo = c.number;
        const long long before = Count("select count(*) from TRADESTARTFMT");
        // The text is given directly, so the file path is not read. The count must rise by exactly
        // one for Stored and not at all otherwise.
        EXPECT_EQ(db_->AddDocument(document, ProgramPath(c.file), "11", &c.text), c.expected);
        EXPECT_EQ(Count("select count(*) from TRADESTARTFMT"),
                  before + (c.expected == TSdDb::TAdded::Stored ? 1 : 0));
    }
    // The Polish texts go back, because db_ is shared and later tests expect the default language.
    db_->SetTexts(IndexTextsOf(TLanguage(), false));
}

TEST_F(LoadedCard, StoringTwiceKeepsOneRow) {
    const TRolledBack rolledBack(*db_);
    TSdCardData card;
    // Reads data file 11 straight from the card, the same file the suite loaded.
    card.ReadFile(DataFilePath(root_ + "/XQZ55500012340001", 11));
    db_->SetSource("XQZ 5550001234", 1);
    const TReceipt& receipt = *card.Receipts.Item(0);
    // DocumentTextPath gives the path the loader used for this receipt, so both number and file
    // match a stored row.
    const std::string path = DocumentTextPath("XQZ 5550001234", 1, receipt.EJHeadInfo);
    const long long before = Count("select count(*) from TRADESTARTFMT");
    EXPECT_EQ(db_->AddDocument(receipt, path, "11"), TSdDb::TAdded::AlreadyPresent);
    EXPECT_EQ(Count("select count(*) from TRADESTARTFMT"), before);

    // A non-fiscal document with the number of a stored receipt is not stored.
    TReceipt other = receipt;
    other.EJHeadInfo.AType = 8;
    other.Strings = {"WPLATA"};
    const std::string otherPath = ProgramPath("temp/other.txt");
    // No text is passed to AddDocument, so it reads this file from disk. The call below with a
    // path that has no file returns Failed.
    ASSERT_EQ(WriteDocumentText(otherPath, other.Strings), 0);
    EXPECT_EQ(db_->AddDocument(other, otherPath, "11"), TSdDb::TAdded::AlreadyPresent);
    EXPECT_EQ(Count("select count(*) from TRADESTARTFMT"), before);

    EXPECT_EQ(db_->AddDocument(other, ProgramPath("temp/nothing.txt"), "11"), TSdDb::TAdded::Failed)
        << "unreadable text file";

    TNipSalefmt empty;
    // An empty NIP record is accepted (true) but adds no row: the count stays at the card's 2.
    EXPECT_TRUE(db_->AddNipSale(empty));
    EXPECT_EQ(Count("select count(*) from NipSale"), 2);
}

TEST(SaleDescription, UsesTheLocaleNumberForm) {
    // Uses its own database file and clears PLUSALEFMT first, so the two rows read back by rowid
    // are exactly the ones added here.
    TEJDatabase database(ProgramPath("data/description.sqlite"), "description");
    database.Open();
    TSdDb db; // its statements end before the connection closes
    ExecOrThrow(database.Connection(), "delete from PLUSALEFMT");
    db.SetConnection(database.Connection());
    db.SetSource("XQZ 5550001234", 1);
    TPLUSalefmt line;
    line.name = "Kawa";
    line.qty = 2;
    line.UnitPrice = 3.5;
    line.amount = 7;
    line.Unitname = "szt";
    line.TaxStr = "A";
    // The default QLocale constructor captures the current default. It is put back once both rows
    // are written, because setDefault affects the whole process and every later test.
    const QLocale saved;
    // Under this locale numbers use a decimal comma: qty 2 becomes "2,000", price 3.5 "3,50" and
    // amount 7 "7,00", followed by the unit and the tax letter.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    EXPECT_TRUE(db.AddPluSale(line));
    // 12345.5 forces digit grouping, and a 38-character name leaves no room for padding.
    line.qty = 12345.5;
    line.name = std::string(38, 'N');
    EXPECT_TRUE(db.AddPluSale(line));
    QLocale::setDefault(saved);
    QSqlQuery q(database.Connection());
    ASSERT_TRUE(q.exec("select description from PLUSALEFMT order by rowid"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString().toStdString(),
              "Kawa" + std::string(16, ' ') + "2,000szt x3,50 7,00A");
    ASSERT_TRUE(q.next());
    // Digit grouping of the locale (a no-break space, one byte in the journal's
    // code page); no blanks when the text is longer than 40.
    EXPECT_EQ(q.value(0).toString().toLatin1().toStdString(), std::string(38, 'N') +
                                                                  "12\xA0"
                                                                  "345,500szt x3,50 7,00A");
}

// ------------------------------------------------------------------ searches

TEST_F(LoadedCard, ReportSearchByTypeCarrierDateAndNumbers) {
    const QSqlDatabase db = database_->Connection();
    // Counts the documents found. "s295" is only the text a refused blank range would return; it
    // has no effect on these filters.
    auto count = [&](const TReportFilter& f) {
        return RunReportSearch(db, f, {.blankRange = "s295"}).rows.size();
    };
    TReportFilter all;
    // All 20 documents: 4 data files × 5.
    EXPECT_EQ(count(all), 20u);
    TReportFilter fiscal;
    fiscal.typeItem = kAllFiscal;
    // Fiscal leaves out the 4 cancelled receipts (type 4): 20 - 4 = 16.
    EXPECT_EQ(count(fiscal), 16u);
    TReportFilter nonFiscal;
    nonFiscal.typeItem = kNotFiscal;
    EXPECT_EQ(count(nonFiscal), 4u);
    TReportFilter carrier2;
    carrier2.carrierNo = 2;
    // Carrier 2 holds one data file, so 5 documents.
    EXPECT_EQ(count(carrier2), 5u);

    TReportFilter day;
    day.byDate = true;
    // Only XQZ carrier 1 has a day 2, so the day holds its 5 documents, 201-205.
    day.from = day.to = QDate(2024, 3, 2);
    const TReportResult second = RunReportSearch(db, day, {.blankRange = "s295"});
    ASSERT_EQ(second.rows.size(), 5u) << "the whole day, 23:59 included";
    // Rows of the day come ordered by document number.
    for (size_t i = 1; i < second.rows.size(); ++i)
        EXPECT_LE(second.rows[i - 1].sno, second.rows[i].sno);

    TReportFilter numbers;
    numbers.byNumbers = true;
    numbers.numberFrom = "102";
    numbers.numberTo = "103";
    // Numbers 102 and 103 exist only on day 1, in three data files: 3 × 2 = 6.
    EXPECT_EQ(count(numbers), 6u);
    // A range end made only of blanks counts as blank. The search is refused with the caller's
    // text and returns no rows.
    numbers.numberTo = " ";
    const TReportResult blank = RunReportSearch(db, numbers, {.blankRange = "Enter both numbers"});
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.message, "Enter both numbers");
    EXPECT_TRUE(blank.rows.empty());
    // A number that is none is answered, not thrown.
    numbers.numberTo = "1x";
    // A non-numeric end is reported through ok and message instead of an exception escaping
    // RunReportSearch.
    const TReportResult typo = RunReportSearch(db, numbers, {});
    EXPECT_FALSE(typo.ok);
    EXPECT_EQ(typo.message, "'1x' is not a valid integer value");

    TReportFilter typed;
    typed.typedType = "ZReportCopy";
    // The typed type name matches the 4 Z reports.
    EXPECT_EQ(count(typed), 4u);
}

TEST_F(LoadedCard, TypeFilterSurvivesALanguageChange) {
    // A document stored under the other language's type name.
    QSqlQuery q(database_->Connection());
    // The row has iType 1 but a type name from the other language, and carrier 5, which the card
    // does not use, so the carrier filter isolates this one row.
    ASSERT_TRUE(q.exec("insert into TRADESTARTFMT (SaleDate, SNo, iType, iTypeName, CarrierNo, "
                       "FiscalCode, FSource, txtfile) values ('2024-03-05 10:00:00', 900, 1, "
                       "'Kopia paragonu', 5, 'QQQ 0000000000', 'QQQ 0000000000/005', 'x')"));
    TReportFilter receipts;
    receipts.typeItem = kSaleCopy;
    receipts.carrierNo = 5;
    // kSaleCopy still finds the row, so the type filter cannot rest on the stored name alone.
    EXPECT_EQ(RunReportSearch(database_->Connection(), receipts, {}).rows.size(), 1u);
    // No TRolledBack guards this test, so the row is deleted explicitly before later tests count
    // the shared index.
    ASSERT_TRUE(q.exec("delete from TRADESTARTFMT where SNo=900"));
}

TEST_F(LoadedCard, ShownTextJoinsWithSeparatorsAndTracksTheFiscalCode) {
    TReportFilter f;
    f.byNumbers = true;
    f.numberFrom = f.numberTo = "101";
    // Receipt 101 in three sources, sorted ABC, XQZ/001, XQZ/002 as in TextFilesPerSource.
    const std::vector<TDocumentRow> rows = RunReportSearch(database_->Connection(), f, {}).rows;
    ASSERT_EQ(rows.size(), 3u);
    const std::string separator = std::string(40, '*') + "\r\n";

    // RebuildShownText joins the rows' text files into one file at path, and returns its lines and
    // the fiscal code shared by all the rows.
    const TShownText one = RebuildShownText({rows[1]});
    ASSERT_TRUE(one.ok) << one.message;
    EXPECT_EQ(ReadAll(one.path), ReadAll(rows[1].textFile)) << "one document: no separator";
    EXPECT_EQ(one.shownFiscalCode, rows[1].fiscalCode);

    // Separators go between documents but not after the last, and a repeated row is shown again.
    const std::vector<TDocumentRow> sameDevice = {rows[1], rows[2], rows[1]};
    const TShownText three = RebuildShownText(sameDevice);
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(ReadAll(three.path), ReadAll(rows[1].textFile) + separator +
                                       ReadAll(rows[2].textFile) + separator +
                                       ReadAll(rows[1].textFile));
    EXPECT_EQ(three.shownFiscalCode, "XQZ 5550001234");
    EXPECT_EQ(three.lines[0].substr(0, 2), "\xFF\x0B");

    // With ABC among the rows, no single fiscal code can be shown.
    EXPECT_EQ(RebuildShownText(rows).shownFiscalCode, "") << "mixed fiscal codes";
    TDocumentRow gone = rows[0];
    gone.textFile = ProgramPath("temp/gone.txt");
    // One unreadable text file makes the whole rebuild fail.
    EXPECT_FALSE(RebuildShownText({rows[0], gone}).ok);

    // A write that fails (a full disk) is no success, and the text shown
    // before stays whole.
    const std::string before = ReadAll(ProgramPath("EJData.txt"));
    TShownText full;
    {
        // The write limit lasts only for this block, so it is lifted before EJData.txt is read
        // again below.
        ejw::WriteLimit limit(10);
        full = RebuildShownText({rows[1]});
    }
    EXPECT_FALSE(full.ok);
    // The message names the output file together with the system's error text.
    EXPECT_NE(full.message.find("EJData.txt: File too large"), std::string::npos) << full.message;
    // EJData.txt keeps its earlier contents byte for byte despite the failed write.
    EXPECT_EQ(ReadAll(ProgramPath("EJData.txt")), before);
}

// Maps "name/tax letter" to the summed item count, so each expectation is one small map. A missing
// NIP answers with "no NIP".
std::map<std::string, double> Totals(const QSqlDatabase& db, const TSaleFilter& f) {
    std::map<std::string, double> totals;
    for (const TSaleTotal& t : RunSaleTotals(db, f, {.missingNip = "no NIP"}).rows)
        totals[t.name + "/" + t.taxName] = t.itemCount;
    return totals;
}

TEST_F(LoadedCard, SaleTotals) {
    const QSqlDatabase db = database_->Connection();
    TSaleFilter rateB;
    rateB.rate = "B";
    // Five receipts 101/102 (4 data files): 2 + 1 - 1 per file; the cancelled receipt is not
    // fiscal.
    EXPECT_EQ(Totals(db, rateB), (std::map<std::string, double>{{"MLEKO 2%/B", 8}}));

    TSaleFilter item;
    item.kind = 1;
    item.namePart = "o'b"; // a quote inside, matched case-insensitively anywhere in the name
    // One Ser o'Brien line per data file: 4.
    EXPECT_EQ(Totals(db, item), (std::map<std::string, double>{{"Ser o'Brien/A", 4}}));
    // Text full of quotes and statement words is matched only as a name part. No name holds it, so
    // nothing is found and PLUSALEFMT keeps its 24 rows.
    item.namePart = "'; drop table PLUSALEFMT; --";
    EXPECT_TRUE(Totals(db, item).empty());
    EXPECT_EQ(Count("select count(*) from PLUSALEFMT"), 24);

    TSaleFilter withNip;
    withNip.kind = 1;
    withNip.nip = TNipKind::WithAny;
    // Only XQZ carrier 1 prints receipt 102 with a NIP; receipt 102 of the
    // other sources carries none and stays out.
    EXPECT_EQ(Totals(db, withNip), (std::map<std::string, double>{{"MLEKO 2%/B", 0}}));

    TSaleFilter withoutNip = withNip;
    withoutNip.nip = TNipKind::Without;
    withoutNip.namePart = "MLEKO";
    // Without NIP is the rate-B total of 8 less the NIP receipts' 0, which leaves 8.
    EXPECT_EQ(Totals(db, withoutNip), (std::map<std::string, double>{{"MLEKO 2%/B", 8}}));
    // Without NIP is Any less the NIP receipts: the fiscal receipts of the
    // range only (day 2 of carrier 1 stays out), and no cancelled receipt.
    withoutNip.useDates = true;
    withoutNip.from = withoutNip.to = QDate(2024, 3, 1);
    // On day 1, XQZ carrier 1 keeps only receipt 101's 2, and the other two day-1 files give 2 + 1
    // - 1 each: 2 + 2 + 2 = 6.
    EXPECT_EQ(Totals(db, withoutNip), (std::map<std::string, double>{{"MLEKO 2%/B", 6}}));
    TSaleFilter withoutAtA;
    withoutAtA.nip = TNipKind::Without;
    // No MLEKO row appears here. CHLEB counts 1 per file from receipt 101, since the cancelled
    // receipt's 3 are left out, and Ser o'Brien counts 1 per file.
    EXPECT_EQ(Totals(db, withoutAtA),
              (std::map<std::string, double>{{"CHLEB/A", 4}, {"Ser o'Brien/A", 4}}));

    TSaleFilter selected = withNip;
    selected.nip = TNipKind::WithSelected;
    // A NIP that no receipt carries finds nothing.
    selected.customerNip = "1111111111";
    EXPECT_TRUE(Totals(db, selected).empty());
    selected.customerNip = "5260001246";
    selected.useDates = true;
    selected.from = selected.to = QDate(2024, 3, 2);
    // Receipt 202 on day 2 carries this NIP and gives 1 - 1 = 0.
    EXPECT_EQ(Totals(db, selected), (std::map<std::string, double>{{"MLEKO 2%/B", 0}}));
    selected.from = selected.to = QDate(2024, 3, 3);
    // The card has no documents on this date.
    EXPECT_TRUE(Totals(db, selected).empty());
    // A NIP of blanks counts as missing: the search answers with the caller's missingNip text.
    selected.customerNip = "  ";
    EXPECT_EQ(RunSaleTotals(db, selected, {.missingNip = "no NIP"}).message, "no NIP");

    TSaleFilter dated;
    dated.rate = "A";
    dated.useDates = true;
    // Rate A on day 1: the three day-1 files give one CHLEB and one Ser o'Brien each.
    dated.from = dated.to = QDate(2024, 3, 1);
    EXPECT_EQ(Totals(db, dated),
              (std::map<std::string, double>{{"CHLEB/A", 3}, {"Ser o'Brien/A", 3}}));
}

TEST(LoadAndSearchTexts, TakenFromTheLanguageInUseNeverBlank) {
    // A language file without the two search hints: a refused search still says why.
    const std::string path = ProgramPath("texts/lean.ini");
    MakeFolder(ProgramPath("texts"));
    // Only keys s334 and s274 are defined. The checks show that missing search hints fall back to
    // non-empty texts, while a present key is taken as written.
    ejw::WriteFileText(path, "[seting]\ns334=SPRZEDANY\ns274=FISCAL RECEIPT\n");
    const TLanguage lean(path);
    const TSearchTexts texts = SearchTextsOf(lean);
    EXPECT_FALSE(texts.blankRange.empty());
    EXPECT_FALSE(texts.missingNip.empty());
    EXPECT_EQ(texts.sold, "SPRZEDANY");

    // "Angielski" picks the English file; its receipts carry the English titles.
    TSettings settings;
    settings.Language = "Angielski";
    settings.CodePage = TCodePage::Cp852;
    // LoadSetupOf derives the load's language, titles and code page from the settings. The code
    // page is passed through unchanged.
    const TLoadSetup setup = LoadSetupOf(settings, lean);
    EXPECT_TRUE(setup.texts.english);
    EXPECT_EQ(setup.titles.fiscalReceipt, "FISCAL RECEIPT");
    EXPECT_EQ(setup.codePage, TCodePage::Cp852);
    // Any other language name leaves english off.
    settings.Language = "Polish";
    EXPECT_FALSE(LoadSetupOf(settings, lean).texts.english);
}

TEST_F(LoadedCard, SaleLinesWithStatuses) {
    const QSqlDatabase db = database_->Connection();
    // The status strings come from the caller, and each returned line carries one of them.
    const TSearchTexts texts{.sold = "SOLD",
                             .canceledReceipt = "CANCELED RECEIPT",
                             .canceledPosition = "CANCELED POSITION"};
    TSaleFilter any;
    // Without cancelled documents, CHLEB appears once per data file, in receipt 101.
    const auto bread = RunSaleLines(db, any, false, {"CHLEB"}, texts).rows;
    ASSERT_EQ(bread.size(), 4u);
    for (const TSaleLine& l : bread)
        EXPECT_EQ(l.status, "SOLD");
    // Including cancelled documents adds the 3-piece CHLEB line of each cancelled receipt: 4 + 4 =
    // 8, and those four carry the cancelled-receipt status.
    const auto withCanceled = RunSaleLines(db, any, true, {"CHLEB"}, texts).rows;
    ASSERT_EQ(withCanceled.size(), 8u);
    EXPECT_EQ(std::count_if(withCanceled.begin(), withCanceled.end(),
                            [](const TSaleLine& l) { return l.status == "CANCELED RECEIPT"; }),
              4);

    const auto milk = RunSaleLines(db, any, false, {"MLEKO 2%", "CHLEB"}, texts).rows;
    // Four CHLEB lines plus three MLEKO lines per file (one in receipt 101, two in 102): 4 + 3 × 4
    // = 16.
    EXPECT_EQ(milk.size(), 4u + 12u);
    EXPECT_EQ(milk.front().name, "CHLEB") << "ordered by name, then number";
    // The four 0x21 lines come back with their own status even though cancelled documents are not
    // included.
    EXPECT_EQ(std::count_if(milk.begin(), milk.end(),
                            [](const TSaleLine& l) { return l.status == "CANCELED POSITION"; }),
              4);

    TSaleFilter withNip;
    withNip.nip = TNipKind::WithAny;
    const auto nipLines = RunSaleLines(db, withNip, false, {"MLEKO 2%"}, texts).rows;
    ASSERT_EQ(nipLines.size(), 4u) << "two days of receipt 102 of one source";
    for (const TSaleLine& l : nipLines)
        EXPECT_EQ(l.source, "XQZ 5550001234/001");
    // An empty name list returns no lines rather than every line.
    EXPECT_TRUE(RunSaleLines(db, any, false, {}, texts).rows.empty());

    TSaleFilter noNip;
    // WithSelected with no customer NIP is refused with the caller's missingNip text.
    noNip.nip = TNipKind::WithSelected;
    const TSaleLinesResult refused =
        RunSaleLines(db, noNip, false, {"CHLEB"}, {.missingNip = "no NIP"});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "no NIP");
}

// A search index of its own, emptied, for a test that loads its own small card.
struct TScratchIndex {
    // Each name gets its own data/<name>.sqlite and connection name, so a scratch index never
    // touches the suite's shared one. With empty false the tables keep what an earlier process
    // left, which AKilledLoadIsVisibleAndTheNextOneRepairsIt needs.
    explicit TScratchIndex(const std::string& name, bool empty = true)
        : database(ProgramPath("data/" + name + ".sqlite"), QString::fromStdString(name)) {
        database.Open();
        db.SetConnection(database.Connection());
        loader = std::make_unique<TCardLoader>(db, database.Connection(), database.LockPath());
        if (empty) loader->Reset();
    }
    // Members are destroyed in reverse order of declaration: loader, then db, then database, so
    // the loader and the statements are gone before the connection closes.
    TEJDatabase database;
    TSdDb db; // its statements end before the connection closes
    std::unique_ptr<TCardLoader> loader;
};

TEST(Registration, RelativeNamesMeanTheFolderItselfOnce) {
    const std::string folder = ProgramPath("relative/XQZ55500012340004");
    fs::remove_all(ProgramPath("relative"));
    MakeFolder(folder);
    IndexEntry e;
    e.z1 = 1;
    // One index entry is enough for the folder to count as a carrier.
    WriteBytes(IndexFilePath(folder), IndexFile({e}));
    TScratchIndex index("relative");
    TCardLoader& loader = *index.loader;
    const fs::path before = fs::current_path();
    // The working folder is process-wide. It is put back right after the call, before any ASSERT
    // could end the test and leave later tests inside this folder.
    fs::current_path(folder);
    EXPECT_EQ(loader.RegisterFolder("."), 1);
    fs::current_path(before);
    const std::vector<TDirectoryRow> rows = loader.Directories();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fiscalCode, "XQZ 5550001234");
    EXPECT_EQ(rows[0].carrierNo, 4);
    // "." is stored as the normalized absolute folder, not as a relative name.
    EXPECT_EQ(rows[0].directory, fs::path(folder).lexically_normal().string());

    // A name that does not end in a carrier number registers as carrier 0.
    const std::string lettered = ProgramPath("relative/XQZ5550001234ABCD");
    MakeFolder(lettered);
    WriteBytes(IndexFilePath(lettered), IndexFile({e}));
    // ABCD is not a number, so the folder registers as carrier 0, and its directory is stored as
    // given.
    EXPECT_EQ(loader.RegisterFolder(lettered), 1);
    const std::vector<TDirectoryRow> both = loader.Directories();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].directory, lettered);
    EXPECT_EQ(both[1].carrierNo, 0);
}

TEST(Registration, AFileListThatCannotBeStoredFailsTheLoad) {
    const std::string folder = ProgramPath("nolist/XQZ55500012340005");
    fs::remove_all(ProgramPath("nolist"));
    MakeFolder(folder);
    DataFileBuilder file(1, DeviceId{});
    file.AddReceipt(Stamp{24, 4, 1, 8, 0}, 1, {Line("A", 1, 1, 0)});
    // Printed twice: the second copy is not stored and not counted.
    file.AddReceipt(Stamp{24, 4, 1, 8, 0}, 1, {Line("A", 1, 1, 0)});
    WriteBytes(DataFilePath(folder, 1), file.bytes());
    IndexEntry e;
    e.z1 = 1;
    WriteBytes(IndexFilePath(folder), IndexFile({e}));
    TScratchIndex index("nolist");
    TCardLoader& loader = *index.loader;
    ASSERT_EQ(loader.RegisterFolder(folder), 1);

    // The card loads normally first, so the later failure comes only from the open transaction.
    const TLoadSummary good = loader.Load(loader.Directories());
    EXPECT_TRUE(good.indexComplete);
    EXPECT_EQ(good.documents, 1);

    // A transaction already open makes the load's own one fail to start.
    QSqlDatabase connection = index.database.Connection();
    // Opens a transaction on the very connection the loader uses.
    ASSERT_TRUE(connection.transaction());
    const TLoadSummary failed = loader.Load(loader.Directories());
    // Rolled back right after the load, so no transaction stays open on the connection.
    connection.rollback();
    EXPECT_FALSE(failed.indexComplete);
    ASSERT_FALSE(failed.problems.empty());
    EXPECT_NE(failed.problems[0].find("the load could not start"), std::string::npos)
        << failed.problems[0];
    // A load that cannot start stores no documents and says why in its first problem.
    EXPECT_EQ(failed.documents, 0);
}

TEST(DamagedCard, KeepsRowsUpToTheDamage) {
    const std::string folder = ProgramPath("damaged/XQZ55500012340003");
    fs::remove_all(ProgramPath("damaged"));
    MakeFolder(folder);
    // 31 is the file's z1, which is why 31.HEX appears in the problem text.
    DataFileBuilder file(31, DeviceId{});
    file.AddReceipt(Stamp{24, 4, 1, 8, 0}, 1, {Line("A", 1, 1, 0)});
    file.AddReceipt(Stamp{24, 4, 1, 8, 5}, 2, {Line("B", 1, 1, 0)});
    // Take hands over the bytes of the first two receipts, and keep marks where they end.
    Bytes bytes = file.Take();
    const size_t keep = bytes.size();
    DataFileBuilder more(31, DeviceId{});
    more.AddReceipt(Stamp{24, 4, 1, 8, 9}, 3, {Line("C", 1, 1, 0)});
    // The bytes of a second file holding a third receipt are appended and then cut 30 bytes in, so
    // the data ends inside a record.
    Append(bytes, more.bytes());
    bytes.resize(keep + 30); // a card pulled mid-write
    WriteBytes(DataFilePath(folder, 31), bytes);
    IndexEntry e;
    e.z1 = 31;
    WriteBytes(IndexFilePath(folder), IndexFile({e}));

    TScratchIndex index("damaged");
    TCardLoader& loader = *index.loader;
    ASSERT_EQ(loader.RegisterFolder(folder), 1);
    std::vector<std::pair<int, int>> progress;
    // The callback receives files done and files in total, and returning true lets the load go on.
    const TLoadSummary summary = loader.Load(loader.Directories(), [&](int done, int total) {
        progress.emplace_back(done, total);
        return true;
    });
    // The two whole receipts are stored with one sale line each. The cut record becomes the single
    // problem.
    EXPECT_EQ(summary.documents, 2);
    EXPECT_EQ(summary.sales, 2);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_NE(summary.problems[0].find("31.HEX"), std::string::npos);
    EXPECT_NE(summary.problems[0].find("past the end of the file"), std::string::npos);
    // One data file gives one call before it (0 of 1) and one after it (1 of 1).
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));

    // Cancelling at the start imports nothing.
    const TLoadSummary cancelled =
        loader.Load(loader.Directories(), [](int, int) { return false; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, "the load was cancelled");
    EXPECT_EQ(cancelled.files, 0);

    // Loading an empty selection empties the tables and reports 0 folders.
    EXPECT_EQ(loader.Load({}).folders, 0) << "nothing selected: empty tables";
    QSqlQuery q(index.database.Connection());
    ASSERT_TRUE(q.exec("select count(*) from TRADESTARTFMT") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

using namespace ejw;
namespace fs = std::filesystem;

// The table name is pasted into the statement, so only fixed table names are passed. The result is
// -1 when no row came back.
long long Rows(const QSqlDatabase& db, const char* table) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QString("select count(*) from ") + table));
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Mistakes and accidents: a second load, a typo, a killed load, damaged
// folders, paths whose bytes are not UTF-8.
class LoadSafety : public ::testing::Test {
protected:
    // Each test gets a fresh one-day card in the emptied "safety" index, loaded once. Its 7
    // documents are the baseline the later checks compare against.
    void SetUp() override {
        card_ = WriteOneDayCard(ProgramPath("safety/card"));
        index_ = std::make_unique<TScratchIndex>("safety");
        const TLoadSummary first = Loader().LoadFolders({card_});
        ASSERT_TRUE(first.Complete()) << (first.problems.empty() ? "" : first.problems[0]);
        ASSERT_EQ(first.documents, 7);
    }
    TCardLoader& Loader() { return *index_->loader; }
    QSqlDatabase Db() { return index_->database.Connection(); }
    // An empty warning means the index matches its last load. Any other text is what searches
    // would show beside it.
    std::string Warning() { return IndexWarning(Db(), index_->database.LockPath()); }

    std::string card_;
    std::unique_ptr<TScratchIndex> index_;
};

TEST_F(LoadSafety, ASecondLoadIsRefusedAndChangesNothing) {
    std::string refusal;
    // The test takes the same lock a load needs. The refusal text below names this very process,
    // and the lock is held until held leaves scope.
    const auto held = TLoadLock::Take(index_->database.LockPath(), refusal);
    ASSERT_NE(held, nullptr) << refusal;
    const TLoadSummary second = Loader().LoadFolders({card_});
    EXPECT_TRUE(second.refused);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, "nothing was loaded; the index is as it was");
    ASSERT_EQ(second.problems.size(), 1u);
    EXPECT_EQ(second.problems[0], "another load is running in this program folder (process " +
                                      std::to_string(getpid()) + ")");
    // The 7 rows of the setup load are untouched.
    EXPECT_EQ(Rows(Db(), "TRADESTARTFMT"), 7);
    EXPECT_NE(Warning(), "") << "a search beside a running load is told so";
    // Reset is refused as well while the lock is held.
    EXPECT_FALSE(Loader().Reset().ok) << "nor may the tables be emptied meanwhile";
}

TEST_F(LoadSafety, ABadFolderChangesNothing) {
    const std::string noIndex = ProgramPath("safety/empty");
    MakeFolder(noIndex);
    // Two selections are tried: a misspelt folder that does not exist, and the good card together
    // with a folder that has no index. The bad folder is named in the last problem.
    for (const std::vector<std::string>& named :
         std::vector<std::vector<std::string>>{{ProgramPath("safety/crad")}, {card_, noIndex}}) {
        SCOPED_TRACE(named.back());
        const TLoadSummary typo = Loader().LoadFolders(named);
        EXPECT_TRUE(typo.refused);
        EXPECT_NE(typo.problems.back().find(named.back()), std::string::npos)
            << typo.problems.back();
        EXPECT_EQ(Rows(Db(), "TRADESTARTFMT"), 7) << "the last good load's index stays";
        // The single Directorys row is the registration from the last good load.
        EXPECT_EQ(Rows(Db(), "Directorys"), 1);
    }
    // A refused load changes nothing, so it leaves no warning either.
    EXPECT_EQ(Warning(), "");
}

TEST_F(LoadSafety, DamagedFolderStructureIsNamed) {
    // A data file the index does not list: loaded without it, the index is
    // not the card, and says so.
    const std::string& folder = card_;
    // 4.HEX is a copy of the listed 3.HEX under a name that INDEX.HEX does not list.
    fs::copy_file(folder + "/3.HEX", folder + "/4.HEX");
    const TLoadSummary summary = Loader().LoadFolders({folder});
    EXPECT_FALSE(summary.ok);
    // rfind from position 0 checks that the message starts with this text.
    EXPECT_EQ(summary.message.rfind("not everything was stored: ", 0), 0u) << summary.message;
    // The listed files still load in full.
    EXPECT_EQ(summary.documents, 7);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_EQ(summary.problems[0],
              folder + ": data files that INDEX.HEX does not list were not loaded: 4.HEX");
    EXPECT_NE(Warning(), "");
    // The extra file is removed so the next steps start from a valid card.
    fs::remove(folder + "/4.HEX");

    // A card root that also holds a carrier folder whose index cannot be
    // used (a folder, or emptied while data files are there): nothing loads.
    const std::string root = fs::path(card_).parent_path().string();
    const std::string broken = root + "/XQZ55500012340002";
    // A complete load first clears the warning left by the partial one.
    ASSERT_TRUE(Loader().LoadFolders({folder}).Complete());
    for (const auto& [how, damage] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"INDEX.HEX is not a file", [&] { MakeFolder(broken + "/INDEX.HEX"); }},
             {"INDEX.HEX lists no data file, but the folder holds 1", [&] {
                  // The second damage rebuilds the folder, which also undoes the first.
                  fs::remove_all(broken);
                  MakeFolder(broken);
                  WriteBytes(broken + "/INDEX.HEX", {});
                  fs::copy_file(folder + "/3.HEX", broken + "/3.HEX");
              }}}) {
        SCOPED_TRACE(how);
        damage();
        // Either damage refuses the whole root with one problem of the form "folder: reason", and
        // the index keeps its 7 rows.
        const TLoadSummary refused = Loader().LoadFolders({root});
        EXPECT_TRUE(refused.refused);
        ASSERT_EQ(refused.problems.size(), 1u);
        EXPECT_EQ(refused.problems[0], broken + ": " + how);
        EXPECT_EQ(Rows(Db(), "TRADESTARTFMT"), 7) << "the index of the last load stays";
    }
}

TEST_F(LoadSafety, ACancelledLoadIsVisibleToSearches) {
    // Returning false at the first progress call cancels the load.
    const TLoadSummary cancelled = Loader().LoadFolders({card_}, [](int, int) { return false; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_NE(Warning().find("cancelled"), std::string::npos) << Warning();
    EXPECT_TRUE(Loader().LoadFolders({card_}).Complete());
    EXPECT_EQ(Warning(), "") << "the next load repairs it";
}

TEST_F(LoadSafety, AKilledLoadIsVisibleAndTheNextOneRepairsIt) {
    const std::string year = ProgramPath("safety/year/") + kYearCardFolder;
    WriteYearCard(year, 60);
    // The parent closes its index before fork, so the child does not inherit and share an open
    // connection with the parent.
    index_.reset(); // the child opens the index itself
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed in the middle of the load, as by a crash or a power cut.
        TScratchIndex index("safety");
        // SIGKILL ends the child at once: no destructors run, nothing is rolled back and nothing
        // is released.
        index.loader->LoadFolders({year}, [](int done, int) {
            if (done == 100) ::kill(::getpid(), SIGKILL);
            return true;
        });
        ::_exit(3); // the load ended without being killed: the test fails below
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the load was not killed";
    // The index is reopened without emptying, so the rows the child committed before dying can be
    // counted.
    index_ = std::make_unique<TScratchIndex>("safety", false);
    EXPECT_NE(Warning().find("did not finish"), std::string::npos) << Warning();
    // More than zero rows shows that batches committed before the kill are kept.
    const long long part = Rows(Db(), "TRADESTARTFMT");
    EXPECT_GT(part, 0);
    // A full load over the same index completes, stores more rows and clears the warning.
    const TLoadSummary again = Loader().LoadFolders({year});
    EXPECT_TRUE(again.Complete());
    EXPECT_GT(Rows(Db(), "TRADESTARTFMT"), part);
    EXPECT_EQ(Warning(), "");
}

TEST_F(LoadSafety, ABatchThatCannotBeCommittedCountsAsNotStored) {
    const std::string year = ProgramPath("safety/year/") + kYearCardFolder;
    WriteYearCard(year, 120);
    // The index file may not grow once a few files are in: every later
    // commit fails as on a full disk.
    ExecOrThrow(Db(), "pragma journal_mode=DELETE");
    // The optional lets the limit be set only once, at the 40th file, and lifted as soon as the
    // load returns.
    std::optional<WriteLimit> full;
    const TLoadSummary summary = Loader().LoadFolders({year}, [&](int done, int) {
        if (done == 40 && !full)
            full.emplace(static_cast<rlim_t>(fs::file_size(index_->database.Path())));
        return true;
    });
    full.reset();
    EXPECT_FALSE(summary.Complete());
    EXPECT_GT(summary.documentsNotStored, 0);
    EXPECT_GT(summary.salesNotStored, 0);
    // What the summary calls stored is what the index holds.
    EXPECT_EQ(summary.documents, Rows(Db(), "TRADESTARTFMT"));
    EXPECT_EQ(summary.sales, Rows(Db(), "PLUSALEFMT"));
    EXPECT_EQ(summary.zreports, Rows(Db(), "ZTbl"));
    EXPECT_GE(summary.documents, 40) << "the files committed before the disk filled up are kept";
    ASSERT_FALSE(summary.problems.empty());
    // The first problem names the commit failure together with the system's error text.
    EXPECT_NE(summary.problems[0].find("could not be committed"), std::string::npos)
        << summary.problems[0];
    EXPECT_NE(summary.problems[0].find("File too large"), std::string::npos) << summary.problems[0];
    EXPECT_NE(Warning(), "") << "searches say the index lacks part of the card";
}

TEST_F(LoadSafety, SearchesOpenTheIndexReadOnly) {
    TEJDatabase reader(index_->database.Path(), "safety-reader");
    reader.OpenReadOnly();
    EXPECT_EQ(RunReportSearch(reader.Connection(), TReportFilter{}, {}).rows.size(), 7u);
    QSqlQuery q(reader.Connection());
    // A write through the read-only connection fails and leaves the 7 rows as they were.
    EXPECT_FALSE(q.exec("delete from TRADESTARTFMT")) << "nothing can be written through it";
    EXPECT_EQ(Rows(Db(), "TRADESTARTFMT"), 7);

    TEJDatabase none(ProgramPath("safety/nothing.sqlite"), "safety-none");
    try {
        // Opening an absent index read-only throws EDbError with a hint instead of creating the
        // file.
        none.OpenReadOnly();
        ADD_FAILURE() << "opened an index that is not there";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("load a card first"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(ProgramPath("safety/nothing.sqlite"))) << "and made none";
}

TEST(LoadPaths, BytesThatAreNotUtf8) {
    // A card copied from a system that names files in a single-byte code page.
    const std::string root = ProgramPath("latin\xE9");
    const std::string home = root + "/home\xE9";
    const std::string card = WriteOneDayCard(root + "/karta\xE9");
    EnvGuard guard("TORVAEJ_HOME");
    // From here on, the home folder holds the default database and the temp text files.
    setenv("TORVAEJ_HOME", home.c_str(), 1);
    {
        TEJDatabase database; // data/db.sqlite under the home
        database.Open();
        TSdDb db;
        db.SetConnection(database.Connection());
        TCardLoader loader(db, database.Connection(), database.LockPath());
        const TLoadSummary summary = loader.LoadFolders({card});
        ASSERT_TRUE(summary.Complete()) << (summary.problems.empty() ? "" : summary.problems[0]);
        EXPECT_EQ(summary.documents, 7);
        const std::vector<TDirectoryRow> rows = loader.Directories();
        ASSERT_EQ(rows.size(), 1u);
        // The directory is stored with its non-UTF-8 byte left unchanged.
        EXPECT_EQ(rows[0].directory, card) << "stored byte for byte";
        const TReportResult found = RunReportSearch(database.Connection(), TReportFilter{}, {});
        ASSERT_EQ(found.rows.size(), 7u);
        EXPECT_EQ(found.rows[0].textFile.rfind(home + "/temp/", 0), 0u) << found.rows[0].textFile;
        // The shown text can be rebuilt from files under the non-UTF-8 home.
        EXPECT_TRUE(RebuildShownText(found.rows).ok);
    }
    // The index file was created under the home, at its non-UTF-8 path.
    EXPECT_TRUE(fs::exists(home + "/data/db.sqlite"));
    // Nothing landed in a folder named with a replacement character.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().string().find("\xEF\xBF\xBD"), std::string::npos) << entry.path();
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

using namespace ejw;
namespace fs = std::filesystem;

// Article names with Polish letters, as a register prints them in its code page.
TEST(PolishText, StoredAsUnicodeFoundWhateverTheCaseFilesKeepTheirBytes) {
    const struct {
        TCodePage page;
        const char* butter; // "Masło 200g"
        const char* apples; // "Jabłka ŻÓŁTE"
    } cases[] = {
        {TCodePage::Windows1250, "Mas\xB3o 200g", "Jab\xB3ka \xAF\xD3\xA3TE"},
        {TCodePage::Cp852, "Mas\x88o 200g", "Jab\x88ka \xBD\xE0\x9DTE"},
    };
    // Each pass rebuilds the card folder from scratch and loads it into the same "polish" index
    // file.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CodePageName(c.page)));
        const std::string folder = ProgramPath("polish/XQZ55500012340001");
        fs::remove_all(ProgramPath("polish"));
        MakeFolder(folder);
        DataFileBuilder file(1, DeviceId{});
        Sale butter, apples;
        butter.name = c.butter;
        apples.name = c.apples;
        file.AddReceipt(Stamp{24, 4, 1, 8, 0}, 1, {butter, apples});
        WriteBytes(DataFilePath(folder, 1), file.bytes());
        IndexEntry e;
        e.z1 = 1;
        WriteBytes(IndexFilePath(folder), IndexFile({e}));

        TEJDatabase database(ProgramPath("data/polish.sqlite"), "polish");
        database.Open();
        TSdDb db;
        db.SetConnection(database.Connection());
        // The code page decides how the register's name bytes are converted to Unicode before they
        // are stored.
        db.SetCodePage(c.page);
        TCardLoader loader(db, database.Connection(), database.LockPath());
        ASSERT_TRUE(loader.LoadFolders({folder}).Complete());

        QSqlQuery q(database.Connection());
        ASSERT_TRUE(q.exec("select Name from PLUSALEFMT order by Name") && q.next());
        // Names come back ordered by Name, as Unicode text.
        EXPECT_EQ(q.value(0).toString().toStdString(), "Jabłka ŻÓŁTE");
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString().toStdString(), "Masło 200g");
        // Each typed part, whatever its letter case and even with an underscore in it, must find
        // exactly one total row when searching by name (kind 1).
        for (const char* typed : {"Masło", "masło", "MASŁO", "mas_o", "żółte", "ŁO"}) {
            TSaleFilter f;
            f.kind = 1;
            f.namePart = typed;
            const TSaleTotalsResult found = RunSaleTotals(database.Connection(), f, {});
            ASSERT_EQ(found.rows.size(), 1u) << typed;
        }
        // The text file keeps the register's bytes, over which control numbers are computed.
        const TReportResult documents = RunReportSearch(database.Connection(), TReportFilter{}, {});
        ASSERT_EQ(documents.rows.size(), 1u);
        // The text file holds the register's raw name bytes, not the converted text.
        EXPECT_NE(ReadAll(documents.rows[0].textFile).find(c.butter), std::string::npos);

        // Read with the other page, the CP852 card has bytes Windows-1250 lacks: said plainly.
        if (c.page == TCodePage::Cp852) {
            // Reading the CP852 card as Windows-1250 must report bytes that page lacks, as the
            // last problem of the load.
            db.SetCodePage(TCodePage::Windows1250);
            const TLoadSummary wrong = loader.LoadFolders({folder});
            ASSERT_FALSE(wrong.problems.empty());
            EXPECT_NE(wrong.problems.back().find("are not in windows-1250"), std::string::npos)
                << wrong.problems.back();
        }
    }
}

TEST(PolishText, AnIndexOfTheEarlierByteFormIsEmptiedOnceWithANotice) {
    const std::string path = ProgramPath("data/oldform.sqlite");
    // Starts with no index file, so the first open creates a new one.
    fs::remove(path);
    {
        TEJDatabase database(path, "oldform");
        database.Open();
        EXPECT_TRUE(database.Notices().empty()) << "a new index is not an old one";
        // What an earlier build left: version 0, texts as Latin-1 characters of the bytes.
        ExecOrThrow(database.Connection(), "pragma user_version=0");
        ExecOrThrow(database.Connection(),
                    "insert into PLUSALEFMT (Name) values ('Mas\u00B3o'), ('Jab\u00B3ka')");
        ExecOrThrow(database.Connection(), "insert into Directorys (Directory) values ('/card')");
    }
    {
        TEJDatabase reader(path, "oldform-reader");
        // A read-only open refuses an index at version 0 rather than converting it.
        EXPECT_THROW(reader.OpenReadOnly(), EDbError) << "a search cannot read the old form";
    }
    // A read-write open converts it: sale rows are emptied, Directorys is kept, user_version
    // becomes kIndexVersion, and exactly one notice is given.
    TEJDatabase database(path, "oldform");
    database.Open();
    ASSERT_EQ(database.Notices().size(), 1u);
    EXPECT_NE(database.Notices()[0].find("load the card again"), std::string::npos);
    QSqlQuery q(database.Connection());
    ASSERT_TRUE(q.exec("select (select count(*) from PLUSALEFMT), (select count(*) from "
                       "Directorys), (select user_version from pragma_user_version)") &&
                q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    EXPECT_EQ(q.value(1).toInt(), 1) << "the registered folders are kept";
    EXPECT_EQ(q.value(2).toInt(), kIndexVersion);
    // The next open finds the current version and gives no notice.
    TEJDatabase again(path, "oldform-again");
    again.Open();
    EXPECT_TRUE(again.Notices().empty()) << "once only";
}

} // namespace
} // namespace torvaej
