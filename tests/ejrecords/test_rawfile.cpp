// Raw journal files read from the device: header, records, print lines and Receipt.txt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "tests/support/ejwriter.h"

namespace torvaej {
namespace {

using ejw::Concat;
using Status = TRawDecodeResult::Status;
using Stop = TRawDecodeResult::Stop;
using Lines = std::vector<std::string>;

// Builds raw journal files byte by byte and checks how the decoder reads them, both from memory
// and from disk. RawHeader, RecordStart and RawRecord lay out a header whose size depends on the
// machine type, followed by records. Each record is a 4-byte start holding a 24-bit length N, then
// 16 filler bytes, then text from byte 20. Gap and Join build the expected line lists. The
// in-memory tests pin line splitting, the fiscal code, and where decoding stops on a bad length or
// a cut record, with the exact messages. The fixture tests run DecodeRawFile in a private program
// folder and check what each outcome does to Receipt.txt.
constexpr uint8_t kFiller = 0xEE; // unused bytes: shows up in a line read from the wrong place

// size header bytes: the fiscal code at 0 (zero-padded to 13 bytes), filler after it.
Bytes RawHeader(size_t size, std::string_view fiscalCode) {
    Bytes h(size, kFiller);
    // Zeroing the 13-byte field before copying makes any shorter fiscal code end at a zero byte.
    // For example, "FC" leaves bytes 2-12 zero and filler from byte 13 on.
    std::fill(h.begin(), h.begin() + 13, 0);
    std::copy(fiscalCode.begin(), fiscalCode.end(), h.begin());
    return h;
}

// The 4 bytes that open a record, its length field set to the raw 24-bit value.
Bytes RecordStart(uint32_t length24) {
    // Byte 0 is filler and bytes 1-3 hold the length most significant byte first, so 96 is written
    // as 00 00 60.
    return Bytes{kFiller, static_cast<uint8_t>(length24 >> 16), static_cast<uint8_t>(length24 >> 8),
                 static_cast<uint8_t>(length24)};
}

// A record of total bytes (N = total - 4) with text from record byte 20 on, zeros after it.
Bytes RawRecord(size_t total, std::string_view text) {
    // The length field counts the bytes after the 4-byte start, so a 100-byte record stores 96 and
    // a 4-byte record stores 0.
    Bytes r = RecordStart(static_cast<uint32_t>(total - 4));
    r.resize(total, 0);
    // Bytes 4-19 are filler, so a line read from too early shows 0xEE. The min keeps records
    // shorter than 20 bytes, such as a total of 4, inside their own size.
    std::fill(r.begin() + 4, r.begin() + std::min<size_t>(20, total), kFiller);
    // With no text the bytes from 20 on stay zero, which the decoder reads as empty lines.
    if (text.empty()) return r;
    EXPECT_LE(20 + text.size(), total) << "test record too small for its text";
    std::copy(text.begin(), text.end(), r.begin() + 20);
    return r;
}

// n bytes in which every run of up to 62 bytes is distinct, so an off-by-one shows.
std::string Pattern(size_t n) {
    static constexpr std::string_view kChars =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += kChars[i % kChars.size()];
    return s;
}

// A record's lines as the decoder gives them: followed by 4 empty lines.
Lines Gap(Lines lines) {
    // Every decoded record, even one that yields no line at all, is followed by these four empty
    // lines in the output.
    lines.insert(lines.end(), 4, std::string());
    return lines;
}

// Concatenates the expected line lists in record order.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Type 0 has an 87-byte header and types 1 and 2 a 97-byte one. The same 100-byte record then
// gives the same two 40-character lines, which shows records are found right after the header of
// each size.
TEST(RawFile, HeaderSizeFollowsMachineType) {
    const struct {
        int machineType;
        size_t header;
    } cases[] = {{0, 87}, {1, 97}, {2, 97}};
    const std::string text = Pattern(80);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineType);
        EXPECT_EQ(RawHeaderSize(c.machineType), static_cast<int>(c.header));
        const Bytes file = Concat({RawHeader(c.header, "ZZT1234567"), RawRecord(100, text)});
        const TRawDecodeResult r = DecodeRawBytes(file, c.machineType);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.stop, Stop::End);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.records, 1);
        EXPECT_EQ(r.fiscalCode, "ZZT1234567");
        EXPECT_EQ(r.lines, Gap({text.substr(0, 40), text.substr(40, 40)}));
    }
}

// The 4-byte empty record makes each file longer than its header, so it is decoded rather than
// treated as header-only.
TEST(RawFile, FiscalCodeIsTheTextOfTheFirst13Bytes) {
    const struct {
        std::string_view written, read;
    } cases[] = {
        {"AB12", "AB12"},                   // ends at the first zero byte
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"}, // a full field: byte 13 (filler) is not part of it
        {"", ""},
    };
    for (const auto& c : cases) {
        const TRawDecodeResult r =
            DecodeRawBytes(Concat({RawHeader(87, c.written), RawRecord(4, "")}), 0);
        EXPECT_EQ(r.fiscalCode, c.read);
    }
}

// Lines of one record, then a second record that must start right after it.
TEST(RawFile, LinesOfARecordStayInsideIt) {
    // The line count is total div 40: 100 and 80 give 2, 40 gives 1, and 39 and 4 give 0. Lines
    // are 40 bytes from byte 20, each cut short at the record end.
    const std::string p = Pattern(80);
    // An attribute byte shifts its line one byte later. With 7 at byte 20 the line covers 21-60,
    // and with 9 at 61 the next covers 62-99, 38 bytes. In the zero-byte case, "AB" and the zero
    // take 3 bytes, so the second line, at text index 40, starts at p index 37.
    const struct {
        const char* what;
        size_t total;
        std::string text; // record bytes from 20 on
        Lines lines;
    } cases[] = {
        {"N = 96: bytes 20-59 and 60-99", 100, p, {p.substr(0, 40), p.substr(40, 40)}},
        {"attribute 8 at byte 20: bytes 21-60, then 61-99 up to the record end",
         100,
         "\x08" + p.substr(0, 79),
         {p.substr(0, 40), p.substr(40, 39)}},
        {"attributes 7 and 9 before both lines",
         100,
         "\x07" + p.substr(0, 40) + "\x09" + p.substr(40, 38),
         {p.substr(0, 40), p.substr(40, 38)}},
        {"a zero byte ends a line",
         100,
         "AB" + std::string(1, '\0') + p.substr(0, 77),
         {"AB", p.substr(37, 40)}},
        {"other control bytes stay", 80, "\x01X\x06", {"\x01X\x06", ""}},
        {"40 bytes: one line of the 20 there are", 40, p.substr(0, 20), {p.substr(0, 20)}},
        {"80 bytes: the second line is cut to 20",
         80,
         p.substr(0, 60),
         {p.substr(0, 40), p.substr(40, 20)}},
        {"39 bytes: no line", 39, p.substr(0, 19), {}},
        {"N = 0: no line", 4, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file =
            Concat({RawHeader(87, "FC"), RawRecord(c.total, c.text), RawRecord(40, "NEXT")});
        const TRawDecodeResult r = DecodeRawBytes(file, 0);
        EXPECT_EQ(r.stop, Stop::End);
        EXPECT_EQ(r.records, 2);
        EXPECT_EQ(r.lines, Join({Gap(c.lines), Gap({"NEXT"})}));
    }
}

// With an attribute before every line the count stays (N + 4) div 40, so the
// last line starts at the record's end and is empty rather than read from the
// next record.
TEST(RawFile, AttributesPushTheLastLineToTheRecordEnd) {
    constexpr size_t kTotal = 840; // 21 lines; 20 of 41 bytes fill bytes 20-839
    std::string text;
    Lines expected;
    for (int i = 0; i < 20; ++i) {
        // Each line is 40 characters starting one further along the pattern, so a line shifted by
        // a byte would not match.
        const std::string line = Pattern(40 + i).substr(i);
        text += '\x08' + line;
        expected.push_back(line);
    }
    // The 21st line would start at byte 840, the record's end, so it is empty instead of taking
    // bytes from NEXT.
    expected.push_back("");
    const Bytes file =
        Concat({RawHeader(87, "FC"), RawRecord(kTotal, text), RawRecord(60, "NEXT")});
    const TRawDecodeResult r = DecodeRawBytes(file, 0);
    EXPECT_EQ(r.stop, Stop::End);
    EXPECT_EQ(r.lines, Join({Gap(expected), Gap({"NEXT"})}));
}

// The length field is read as a signed 24-bit value: 0xFFFFFF is -1, and 0x800000 is the most
// negative, -8388608.
TEST(RawFile, NegativeLengthEndsDecodingKeepingEarlierRecords) {
    const struct {
        uint32_t raw;
        const char* shown;
    } cases[] = {{0xFFFFFF, "-1"}, {0x800000, "-8388608"}};
    // Machine type 1 has a 97-byte header, so the stopper starts at 97 + 40 + 100 = 237.
    const Bytes before = Concat({RawRecord(40, "ONE"), RawRecord(100, "TWO")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Bytes stopper = RecordStart(c.raw);
        stopper.resize(100, 0);
        const Bytes file = Concat({RawHeader(97, "FC"), before, stopper, RawRecord(40, "AFTER")});
        // The AFTER record past the stopper is never read. Status stays Ok because the damage is
        // reported through stop, stopOffset and message.
        const TRawDecodeResult r = DecodeRawBytes(file, 1);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.stop, Stop::NegativeLength);
        EXPECT_EQ(r.stopOffset, 237u);
        EXPECT_EQ(r.records, 2);
        // TWO's 100-byte record gives two lines, the second of them empty.
        EXPECT_EQ(r.lines, Join({Gap({"ONE"}), Gap({"TWO", ""})}));
        EXPECT_EQ(r.message, std::string("record at byte 237 has a negative length (") + c.shown +
                                 "), so decoding stopped there; the 2 records before it were kept");
    }
}

TEST(RawFile, CutRecordKeepsTheRecordsBeforeIt) {
    // After the 87-byte header, records of 40 and 80 bytes put the third at 87 + 120 = 207.
    const Bytes two = Concat({RawRecord(40, "ONE"), RawRecord(80, "TWO")});
    const Bytes third = RawRecord(100, Pattern(80));
    // Messages count the bytes left from the record's start. Either fewer than it claims remain,
    // or fewer than 4, which stops inside the length. The record count is worded in the singular
    // for one and as "no record came before it" for none.
    const struct {
        const char* what;
        Bytes records;
        Stop stop;
        size_t offset;
        int kept;
        Lines lines;
        std::string message;
    } cases[] = {
        {"third record claims 100 bytes, 60 remain",
         Concat({two, Bytes(third.begin(), third.begin() + 60)}), Stop::CutRecord, 207, 2,
         Join({Gap({"ONE"}), Gap({"TWO", ""})}),
         "record at byte 207 claims 100 bytes but only 60 remain; the 2 records before it were "
         "kept"},
        {"cut inside the length field", Concat({two, Bytes(third.begin(), third.begin() + 3)}),
         Stop::CutRecord, 207, 2, Join({Gap({"ONE"}), Gap({"TWO", ""})}),
         "record at byte 207 is cut after 3 bytes, inside its length; the 2 records before it "
         "were kept"},
        {"one byte short, one record before",
         Concat({RawRecord(40, "ONE"), Bytes(third.begin(), third.end() - 1)}), Stop::CutRecord,
         127, 1, Gap({"ONE"}),
         "record at byte 127 claims 100 bytes but only 99 remain; the record before it was kept"},
        {"first record cut",
         Bytes(third.begin(), third.begin() + 50),
         Stop::CutRecord,
         87,
         0,
         {},
         "record at byte 87 claims 100 bytes but only 50 remain; no record came before it"},
        {"one byte past the header",
         Bytes{0x00},
         Stop::CutRecord,
         87,
         0,
         {},
         "record at byte 87 is cut after 1 byte, inside its length; no record came before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Even a single byte after the header counts as a record start that is cut after 1 byte.
        const TRawDecodeResult r = DecodeRawBytes(Concat({RawHeader(87, "FC9"), c.records}), 0);
        EXPECT_EQ(r.status, Status::Ok) << "the file is longer than its header";
        EXPECT_EQ(r.fiscalCode, "FC9");
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(r.stopOffset, c.offset);
        EXPECT_EQ(r.records, c.kept);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.message, c.message);
    }
}

// Each test gets its own program folder, so Receipt.txt is never shared.
class RawFileOnDisk : public ::testing::Test {
protected:
    // Saves TORVAEJ_HOME, then points it at a freshly emptied folder named after the current test.
    // ReceiptTextPath then resolves into that folder, as the first disk test checks.
    void SetUp() override {
        if (const char* home = std::getenv("TORVAEJ_HOME")) oldHome_ = home;
        folder_ = ProgramPath(std::string("rawfile-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        ejw::MakeFolder(folder_);
        setenv("TORVAEJ_HOME", folder_.c_str(), 1);
        receipt_ = folder_ + "/Receipt.txt";
        raw_ = folder_ + "/read.hex";
    }
    // Puts back the saved TORVAEJ_HOME value and removes the folder with everything the test
    // wrote.
    void TearDown() override {
        setenv("TORVAEJ_HOME", oldHome_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    // Binary mode keeps each CR LF pair exactly as written.
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Writing OLD first shows whether a decode replaced, emptied, deleted or left Receipt.txt
    // alone.
    void WriteStaleReceipt() { ejw::WriteBytes(receipt_, Bytes{'O', 'L', 'D'}); }

    std::string oldHome_, folder_, receipt_, raw_;
};

// Machine type 2 uses the 97-byte header. Each line, empty ones included, is followed by CR LF.
// The first record's two lines plus its four empty ones therefore end in six CR LF pairs.
TEST_F(RawFileOnDisk, ReceiptTextHoldsTheLinesWithCrLf) {
    EXPECT_EQ(ReceiptTextPath(), receipt_);
    WriteStaleReceipt();
    const std::string p = Pattern(80);
    ejw::WriteBytes(raw_, Concat({RawHeader(97, "FC1"), RawRecord(100, "\x08" + p.substr(0, 79)),
                                  RawRecord(40, "LAST")}));
    const TRawDecodeResult r = DecodeRawFile(raw_, 2);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_TRUE(r.receiptWritten);
    EXPECT_EQ(r.fiscalCode, "FC1");
    EXPECT_EQ(ReadText(receipt_), p.substr(0, 40) + "\r\n" + p.substr(40, 39) +
                                      "\r\n\r\n\r\n\r\n\r\nLAST\r\n\r\n\r\n\r\n\r\n");
}

// The cut record starts at 87 + 40 = 127. The lines before it are still written, the result counts
// as ok, and the stop message is its only problem.
TEST_F(RawFileOnDisk, CutLastRecordStillWritesTheRecordsBeforeIt) {
    WriteStaleReceipt();
    const Bytes last = RawRecord(200, "LOST");
    ejw::WriteBytes(raw_, Concat({RawHeader(87, "FC2"), RawRecord(40, "KEPT"),
                                  Bytes(last.begin(), last.begin() + 120)}));
    const TRawDecodeResult r = DecodeRawFile(raw_, 0);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.stop, Stop::CutRecord);
    EXPECT_TRUE(r.receiptWritten);
    EXPECT_TRUE(r.ok) << "what came before the damage is the result";
    EXPECT_EQ(ReadText(receipt_), "KEPT\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(
        r.message,
        "record at byte 127 claims 200 bytes but only 120 remain; the record before it was kept");
    EXPECT_EQ(r.problems, std::vector<std::string>{r.message});
}

// An empty file deletes the stale Receipt.txt and writes no new one.
TEST_F(RawFileOnDisk, EmptyOrHeaderOnlyFileHasNoDocuments) {
    WriteStaleReceipt();
    ejw::WriteBytes(raw_, Bytes{});
    TRawDecodeResult r = DecodeRawFile(raw_, 0);
    EXPECT_EQ(r.status, Status::FileEmpty);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.NoDocuments());
    EXPECT_FALSE(r.receiptWritten);
    EXPECT_FALSE(std::filesystem::exists(receipt_)) << "deleted before reading, not rewritten";

    // A file no longer than its machine type's header is HeaderOnly. Receipt.txt is written empty
    // and the fiscal code is cleared even when the header holds one. A 91-byte file read as type 1
    // is below 97, and two bytes do not even fill the fiscal code.
    const struct {
        int machineType;
        Bytes file;
    } cases[] = {
        {0, RawHeader(87, "FC3")},
        {1, RawHeader(97, "FC3")},
        {1, Concat({RawHeader(87, "FC3"),
                    RawRecord(4, "")})}, // 91 bytes: a type-0 file read as type 1
        {0, Bytes{'F', 'C'}},            // shorter than the fiscal code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.size());
        WriteStaleReceipt();
        ejw::WriteBytes(raw_, c.file);
        r = DecodeRawFile(raw_, c.machineType);
        EXPECT_EQ(r.status, Status::HeaderOnly);
        EXPECT_TRUE(r.NoDocuments());
        EXPECT_EQ(r.fiscalCode, "") << "cleared";
        EXPECT_TRUE(r.lines.empty());
        EXPECT_TRUE(r.receiptWritten);
        EXPECT_EQ(ReadText(receipt_), "");
    }

    // One byte more than the header makes it a file with documents, if damaged ones.
    ejw::WriteBytes(raw_, Concat({RawHeader(87, "FC3"), Bytes{0}}));
    // 88 bytes with type 0 is one past the 87-byte header, so the result is Ok with the fiscal
    // code kept, and the lone byte stops as a cut record.
    r = DecodeRawFile(raw_, 0);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_FALSE(r.NoDocuments());
    EXPECT_EQ(r.fiscalCode, "FC3");
    EXPECT_EQ(r.stop, Stop::CutRecord);
}

// A missing raw file leaves the stale receipt exactly as it was.
TEST_F(RawFileOnDisk, MissingFileOrReceiptItselfTouchesNothingUnreadableClearsReceipt) {
    WriteStaleReceipt();
    TRawDecodeResult r = DecodeRawFile(folder_ + "/absent.hex", 0);
    EXPECT_EQ(r.status, Status::FileMissing);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.receiptWritten);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(ReadText(receipt_), "OLD");

    // Receipt.txt itself, which the decoding would empty first.
    r = DecodeRawFile(receipt_, 0);
    // Naming Receipt.txt as the input is refused with IsTarget before anything is emptied, so OLD
    // survives.
    EXPECT_EQ(r.status, Status::IsTarget);
    EXPECT_EQ(ReadText(receipt_), "OLD");

    // A folder exists at the raw path but cannot be read as a file. Unlike a missing file, this
    // removes Receipt.txt and does not rewrite it.
    ejw::MakeFolder(raw_); // a folder where the raw file should be
    r = DecodeRawFile(raw_, 0);
    EXPECT_EQ(r.status, Status::FileUnreadable);
    EXPECT_FALSE(r.receiptWritten);
    EXPECT_NE(r.message.find("cannot be read"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(receipt_));
}

} // namespace
} // namespace torvaej
