// Index files, data files, receipt rendering and what survives damage.
#include <gtest/gtest.h>

#include <filesystem>

#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"
#include "ejrecords/settings.h"
#include "tests/support/ejwriter.h"
#include "verify/sha1.h"

namespace torvaej {
namespace {

using namespace ejw;

// Builds an index entry in month 5 whose day is z1 % 28 + 1, so z1 7 gives day 8 and z1 28 gives
// day 1; every z1 therefore maps to a day that exists.
IndexEntry Entry(int z1, int64_t sno, int64_t snoEnd) {
    IndexEntry e;
    e.stamp = Stamp{24, 5, z1 % 28 + 1, 22, 0};
    e.z1 = z1;
    e.sno = sno;
    e.snoEnd = snoEnd;
    return e;
}

// The index is laid out by hand in a 512-byte buffer, with entries at 24, 48 and 280. The zeroed
// slots between them yield no entries, and 280 is 24 bytes past the block start at 256.
TEST(FilesIndex, EntriesOfEveryBlockAndEmptySlotsSkipped) {
    Bytes index(512, 0);
    auto put = [&](size_t at, const IndexEntry& e) {
        const Bytes bytes = IndexEntryBytes(e);
        std::copy(bytes.begin(), bytes.end(), index.begin() + static_cast<long>(at));
    };
    // Offsets 24 and 48 sit one 24-byte stride apart, so the first block's entries follow each
    // other with no gap.
    put(24, Entry(1, 1, 10));
    put(48, Entry(2, 11, 20));
    put(280, Entry(7, 21, 30));
    index[256] = 0x5A; // bytes before a block's entries are not entries
    TFilesIndex files;
    files.Load(index);
    ASSERT_EQ(files.Count(), 3);
    EXPECT_EQ(files.Item(0)->Z1Count, 1);
    EXPECT_EQ(files.Item(1)->SNo, 11);
    const TFilesItem& third = *files.Item(2);
    EXPECT_EQ(third.Z1Count, 7);
    EXPECT_EQ(third.SNo, 21);
    EXPECT_EQ(third.SNoEnd, 30);
    EXPECT_EQ(third.month, 5);
    // The data file for an entry is named by its z1 count with ".HEX" inside the card folder, so
    // entry 7 reads 7.HEX.
    EXPECT_EQ(DataFilePath("card/XQZ55500012340001", third.Z1Count),
              "card/XQZ55500012340001/7.HEX");
}

// IndexFile lays out a whole index from a list of entries, so eleven entries exercise the move
// from one block to the next without hand-placed offsets.
TEST(FilesIndex, FullBlocksShortFilesAndBadEntries) {
    std::vector<IndexEntry> entries;
    for (int z = 1; z <= 11; ++z)
        entries.push_back(Entry(z, z * 10, z * 10 + 9));
    Bytes index = IndexFile(entries);
    TFilesIndex files;
    files.Load(index);
    ASSERT_EQ(files.Count(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(files.Item(i)->Z1Count, i + 1);

    // Only the damaged entry is dropped; the other ten still load, so one bad slot never hides the
    // rest of the index.
    index[256 + 24 + 1] = 0x1F; // month of entry 5: not BCD, dropped
    files.Load(index);
    EXPECT_EQ(files.Count(), 10);

    // The first entry starts at offset 24, so 23 bytes cannot hold any part of it, whatever the
    // bytes are.
    files.Load(Bytes(23, 0x11));
    EXPECT_EQ(files.Count(), 0) << "an index shorter than 24 bytes has no entries";

    // An entry cut by the end of the file reads its missing bytes as zero.
    Bytes cut = IndexFile({Entry(3, 5, 6)});
    // This keeps the 24 leading bytes plus 17 bytes of the entry. SNoEnd lies in the lost tail, so
    // it reads as 0 while the entry itself is still counted.
    cut.resize(24 + 17);
    files.Load(cut);
    ASSERT_EQ(files.Count(), 1);
    EXPECT_EQ(files.Item(0)->SNoEnd, 0);
}

// Each test gets a folder under the program folder named after the test. It is wiped before and
// after, so files left by an earlier or failed run cannot change the counts.
class CardFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ProgramPath(
            "card-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        MakeFolder(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

// A failed LoadIndexFile returns false and also clears the two entries the previous load left, so
// a stale index never survives a missing file.
TEST_F(CardFolder, IndexFileFromDiskAndMissingFiles) {
    WriteBytes(IndexFilePath(folder_), IndexFile({Entry(4, 1, 2), Entry(5, 3, 4)}));
    TFilesIndex files;
    ASSERT_TRUE(files.LoadIndexFile(IndexFilePath(folder_)));
    EXPECT_EQ(files.Count(), 2);
    EXPECT_FALSE(files.LoadIndexFile(folder_ + "/nothing.HEX"));
    EXPECT_EQ(files.Count(), 0);

    TSdCardData card;
    // The builder is given z1 4 to match DataFilePath(folder_, 4), the file it is written to.
    DataFileBuilder day(4, DeviceId{});
    day.AddReceipt(Stamp{}, 1, {Sale{}});
    WriteBytes(DataFilePath(folder_, 4), day.bytes());
    // ReadFile reports why reading stopped; a file read to its last record stops at EndOfFile.
    EXPECT_EQ(card.ReadFile(DataFilePath(folder_, 4)).stop, TReadOutcome::Stop::EndOfFile);
    EXPECT_EQ(card.Receipts.Count(), 1);
    const TReadOutcome missing = card.ReadFile(DataFilePath(folder_, 5));
    EXPECT_EQ(missing.stop, TReadOutcome::Stop::NotFound);
    EXPECT_EQ(missing.Describe(), "the file is missing");
    MakeFolder(DataFilePath(folder_, 6)); // a folder where a data file should be
    const TReadOutcome folder = card.ReadFile(DataFilePath(folder_, 6));
    EXPECT_EQ(folder.stop, TReadOutcome::Stop::Unreadable);
    // After the colon, Describe carries the operating system's text for the failed read.
    EXPECT_EQ(folder.Describe(), "the file cannot be read: Is a directory");
    // The receipt read from file 4 is gone after the two failed reads, so the per-file lists are
    // cleared at the start of every read, before the file is opened.
    EXPECT_EQ(card.Receipts.Count(), 0) << "a missing file leaves the per-file lists empty";
    EXPECT_EQ(card.PLUSales.Count(), 0);
}

// The amount is unitPrice times qty, 4.5 × 2 = 9; the cancelled copy in the round-trip test reads
// back as −9.
Sale Bread() {
    Sale s;
    s.name = "Chleb";
    s.unitPrice = 4.5;
    s.qty = 2;
    s.amount = 9;
    return s;
}

// A Z report is the last record read from a file, and its print text counts as a receipt. Z1Reps
// holds reports of the current file only, while AllZ1Reps keeps growing across files until
// ResetAccumulated.
TEST(DataFile, DailyReportEndsTheFileAndAccumulates) {
    DataFileBuilder day(12, DeviceId{});
    day.AddReceipt(Stamp{}, 100, {Bread()});
    ZReport z;
    z.z1 = 12;
    z.netSale = 900;
    day.AddZReport(Stamp{}, 101, z);
    day.AddReceipt(Stamp{}, 102, {Bread()}); // after the report: never read

    TSdCardData card;
    const TReadOutcome outcome = card.ReadBuffer(day.bytes());
    EXPECT_EQ(outcome.stop, TReadOutcome::Stop::DailyReport);
    EXPECT_EQ(card.Receipts.Count(), 2) << "the receipt and the report's print text";
    EXPECT_EQ(card.PLUSales.Count(), 1);
    ASSERT_EQ(card.Z1Reps.Count(), 1);
    EXPECT_EQ(card.AllZ1Reps.Count(), 1);

    DataFileBuilder next(13, DeviceId{});
    next.AddReceipt(Stamp{}, 103, {Bread(), Bread()});
    // Reading a second buffer replaces the per-file lists: one receipt with two sales, and no
    // Z1Reps.
    card.ReadBuffer(next.bytes());
    EXPECT_EQ(card.Receipts.Count(), 1) << "per-file lists hold the last file only";
    EXPECT_EQ(card.PLUSales.Count(), 2);
    EXPECT_EQ(card.Z1Reps.Count(), 0);
    EXPECT_EQ(card.AllZ1Reps.Count(), 1) << "all daily reports grow over files";
    card.ResetAccumulated();
    EXPECT_EQ(card.AllZ1Reps.Count(), 0);
}

// All five records are counted in outcome.records, including the two unknown ones that are skipped
// without stopping the read.
TEST(DataFile, ConfigurationAndSkippedKinds) {
    DataFileBuilder day(2, DeviceId{});
    day.AddSettings(Stamp{}, Sysset{});
    day.AddDepartments(Stamp{}, {{"NAPOJE", 0, 0, 0}});
    day.AddRecord(Record(5, Stamp{}, 0, 2, 0, Bytes{9, 0, 0, 0}));            // unknown block
    day.AddRecord(Record(6, Stamp{}, 0, 2, 0, Bytes(10, 0x55)));              // unknown kind
    day.AddRecord(Record(0x81, Stamp{}, 7, 2, 1, PrintBody({{"X"}, {"Y"}}))); // bit 7 set
    TSdCardData card;
    const TReadOutcome outcome = card.ReadBuffer(day.bytes());
    EXPECT_EQ(outcome.stop, TReadOutcome::Stop::EndOfFile);
    EXPECT_EQ(outcome.records, 5);
    ASSERT_EQ(card.Syssets.Count(), 1);
    // The settings record takes the z1 count 2 that the data file was built with.
    EXPECT_EQ(card.Syssets.Item(0)->Z1Count, 2);
    // One department was written, yet the list holds 10 items.
    EXPECT_EQ(card.Departments.Count(), 10);
    // Settings and departments add no receipt, so the only receipt is the 0x81 print record; the
    // top bit does not stop it from being read as print text.
    EXPECT_EQ(card.Receipts.Count(), 1);
}

// Damage at the third record: the first two stay, the reader names the place.
TEST(DataFile, DamageKeepsWhatCameBefore) {
    // The two good records give one receipt and one sale. Each damaged third record below must
    // leave exactly these, and stop at the byte where that third record begins.
    const Bytes good = Concat({Record(1, Stamp{}, 1, 1, 1, PrintBody({{"A"}, {"B"}})),
                               Record(4, Stamp{}, 1, 1, 1, SaleRec(Bread()))});
    const Bytes third = Record(1, Stamp{}, 2, 1, 1, PrintBody({{"C"}}));
    struct Case {
        const char* what;
        Bytes tail;
        TReadOutcome::Stop stop;
    };
    Bytes badBcd = third;
    // Byte 7 lies in the BCD part of the header; a nibble of A is not a decimal digit.
    badBcd[7] = 0xA1;
    Bytes shortLen = third;
    // The record length is big-endian in bytes 1 to 3. Zeroing bytes 1 and 2 and setting byte 3 to
    // 15 gives a length of 15, below the allowed minimum of 16.
    shortLen[1] = shortLen[2] = 0;
    shortLen[3] = 15;
    Bytes negativeLen = third;
    // 0x80 in byte 1 sets the length's top bit, which makes the length negative as a signed value.
    negativeLen[1] = 0x80;
    Bytes cutBody(third.begin(), third.end() - 1);
    // Eleven bytes are too few for a header, and running out inside the header is reported as
    // BadHeader, not ShortBody.
    Bytes cutHeader(third.begin(), third.begin() + 11);
    const Case cases[] = {
        {"non-decimal BCD in the header", badBcd, TReadOutcome::Stop::BadHeader},
        {"len below 16", shortLen, TReadOutcome::Stop::BadHeader},
        {"len with the top bit set", negativeLen, TReadOutcome::Stop::BadHeader},
        {"short body", cutBody, TReadOutcome::Stop::ShortBody},
        {"header cut by the end of the file", cutHeader, TReadOutcome::Stop::BadHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSdCardData card;
        const TReadOutcome outcome = card.ReadBuffer(Concat({good, c.tail}));
        EXPECT_EQ(outcome.stop, c.stop);
        // The offset is where the damaged record starts, good.size() bytes in, and Describe must
        // mention that number in decimal.
        EXPECT_EQ(outcome.offset, good.size());
        EXPECT_EQ(outcome.records, 2);
        EXPECT_TRUE(outcome.Damaged());
        EXPECT_NE(outcome.Describe().find(std::to_string(good.size())), std::string::npos);
        EXPECT_EQ(card.Receipts.Count(), 1);
        EXPECT_EQ(card.PLUSales.Count(), 1);
    }
}

// Text is cut into 40-byte lines, and the line count works out as ceil(size / 40) − 1. For
// example, 85 gives 3 − 1 = 2 (the trailing 5 bytes are dropped), 400 gives 9, 401 gives 10, and
// 40 gives 0. None of these cases counts as truncated.
TEST(Receipt, RenderingRules) {
    struct Case {
        const char* what;
        Bytes body;
        size_t lines;
    };
    const std::string text = std::string(40, 'a') + std::string(40, 'b');
    Bytes eighty(text.begin(), text.end());
    Bytes body85 = eighty;
    body85.resize(85, 'c');
    Bytes body400(400, 'x'), body401(401, 'x'), body440(440, 'x'), body40(40, 'x');
    const Case cases[] = {
        {"85 bytes: two lines, the tail not rendered", body85, 2},
        {"400 bytes: nine lines", body400, 9},
        {"401 bytes: ten lines", body401, 10},
        {"440 bytes: ten lines", body440, 10},
        {"40 bytes: none", body40, 0},
        {"empty", Bytes{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TReceipts receipts;
        receipts.TextLength = static_cast<int32_t>(c.body.size());
        receipts.Load(c.body);
        ASSERT_EQ(receipts.Count(), 1);
        EXPECT_EQ(receipts.Item(0)->Strings.size(), c.lines);
        EXPECT_FALSE(receipts.Item(0)->Truncated);
    }

    TReceipts receipts;
    receipts.TextLength = 85;
    receipts.Load(body85);
    // Line breaks fall on 40-byte boundaries: bytes 0 to 39 are the a's and bytes 40 to 79 the
    // b's.
    EXPECT_EQ(receipts.Item(0)->Strings[0], std::string(40, 'a'));
    EXPECT_EQ(receipts.Item(0)->Strings[1], std::string(40, 'b'));
}

// A line behind attribute 8 is the fiscal title. Its blanks are dropped, " KOPIA" is added and the
// result is centred in 40 columns: 9 + 22 + 9. A line with no attribute byte keeps its control
// bytes and is padded to 40.
TEST(Receipt, AttributeBytesTitleAndControlBytes) {
    const Bytes body =
        PrintBody({{"   PARAGON FISKALNY   ", 8}, {"\x01SUMA PLN\xFF\x0B"}, {"koniec", 7}});
    TReceipts receipts;
    // The list's header serial number is copied into each receipt's EJHeadInfo.
    receipts.header.SNo = 55;
    receipts.TextLength = static_cast<int32_t>(body.size());
    receipts.Load(body);
    ASSERT_EQ(receipts.Count(), 1);
    const TReceipt& r = *receipts.Item(0);
    ASSERT_EQ(r.Strings.size(), 3u);
    EXPECT_EQ(r.Strings[0], std::string(9, ' ') + "PARAGON FISKALNY KOPIA" + std::string(9, ' '));
    EXPECT_EQ(r.Strings[1], PadLine("\x01SUMA PLN\xFF\x0B")) << "control bytes stay in the line";
    EXPECT_EQ(r.Strings[2], PadLine("koniec")) << "the attribute byte is not part of the line";
    EXPECT_EQ(r.EJHeadInfo.SNo, 55);

    // The titles come with the list, from the language file in use.
    receipts.Titles = {"RECEIPT", "COPY"};
    const Bytes english = PrintBody({{"RECEIPT"}});
    receipts.TextLength = static_cast<int32_t>(english.size());
    receipts.Load(english);
    // The second Load appends a receipt rather than replacing the first, and the first title in
    // the file is swapped for the second title from Titles.
    EXPECT_EQ(receipts.Item(1)->Strings[0], Centre("COPY"));
}

TEST(Receipt, BodyCutShortKeepsTheLinesBeforeTheCut) {
    // 41 lines, each behind an attribute byte: 1681 bytes announce 42 lines,
    // and the 42nd would start past the end of the body.
    Bytes body;
    for (int i = 0; i < 41; ++i) {
        body.push_back(9);
        const std::string line = PadLine("linia " + std::to_string(i));
        body.insert(body.end(), line.begin(), line.end());
    }
    TReceipts receipts;
    receipts.TextLength = static_cast<int32_t>(body.size());
    receipts.Load(body);
    ASSERT_EQ(receipts.Count(), 1);
    // The 41 complete lines are kept and the receipt is flagged Truncated, because the announced
    // 42nd line would start past the end of the body.
    EXPECT_TRUE(receipts.Item(0)->Truncated);
    ASSERT_EQ(receipts.Item(0)->Strings.size(), 41u);
    EXPECT_EQ(receipts.Item(0)->Strings[40], PadLine("linia 40"));
}

// A whole period written by the journal writer reads back document by document.
TEST(DataFile, WrittenPeriodRoundTrip) {
    DataFileBuilder day(30, DeviceId{});
    Sale cancelled = Bread();
    // Code 0x22 makes this sale read back with amount −9, as checked on PLUSales below.
    cancelled.code = 0x22;
    const auto lines =
        day.AddReceipt(Stamp{24, 6, 1, 9, 15}, 500, {Bread(), cancelled}, "5260001246");
    day.AddNonFiscal(Stamp{24, 6, 1, 9, 20}, 501, 4, {"WPLATA DO KASY", "100.00"});
    TSdCardData card;
    card.ReadBuffer(day.bytes());
    ASSERT_EQ(card.Receipts.Count(), 2);
    const TReceipt& receipt = *card.Receipts.Item(0);
    ASSERT_EQ(receipt.Strings.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only the fiscal title differs from what was printed: it reads back centred with the copy
        // word added.
        if (lines[i].text.find("PARAGON FISKALNY") != std::string::npos)
            EXPECT_EQ(receipt.Strings[i], Centre("PARAGON FISKALNY KOPIA"));
        else
            EXPECT_EQ(receipt.Strings[i], PadLine(lines[i].text)) << i;
    }
    // The control number is the digest of the rendered lines from the tax id
    // line to the line above it, star lines left out, the copy title turned back.
    const size_t control = ControlLineIndex(lines);
    std::string hashed;
    // Hashing starts at index 2, the tax id line asserted below, and stops before the control
    // line.
    for (size_t i = 2; i < control; ++i) {
        const std::string& line = receipt.Strings[i];
        if (line.rfind("***", 0) == 0) continue;
        hashed += line.find("PARAGON FISKALNY KOPIA") != std::string::npos
                      ? Centre("PARAGON FISKALNY")
                      : line;
    }
    ASSERT_NE(receipt.Strings[2].find("TAX ID"), std::string::npos);
    // The control line holds the SHA-1 hex digest of those lines joined together, so any change to
    // a rendered line between them changes this line.
    EXPECT_EQ(receipt.Strings[control], SHA1Hex(hashed));
    EXPECT_NE(receipt.Strings[control + 1].find("NABYWCY"), std::string::npos);
    EXPECT_NE(receipt.Strings[control + 2].find("XQZ5550001234"), std::string::npos);
    EXPECT_EQ(receipt.EJHeadInfo.SNo, 500);
    EXPECT_EQ(receipt.EJHeadInfo.AType, 1);
    EXPECT_EQ(card.Receipts.Item(1)->EJHeadInfo.AType, 4);
    ASSERT_EQ(card.PLUSales.Count(), 2);
    EXPECT_DOUBLE_EQ(card.PLUSales.Item(1)->amount, -9.0);
    ASSERT_EQ(card.NipSales.Count(), 1);
    EXPECT_EQ(card.NipSales.Item(0)->sno, 500);
    // The expected total of 0 matches the 9 sold and the −9 cancelled in this receipt.
    EXPECT_DOUBLE_EQ(card.TradeEnds.Item(0)->total(), 0.0);
}

} // namespace
} // namespace torvaej
