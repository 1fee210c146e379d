/*
 * Tests the history list builder: each test writes a fake card into its own program folder, runs
 * THistoryData::Build on the card's EJ01 folder, and compares the returned lines with the
 * HistoryData.txt that was written. The byte builders below place report numbers, dates and
 * digests at the offsets the tests expect the builder to read, so a test can put a match or a
 * decoy exactly where it wants one. The fixture points TORVAEJ_HOME at the test folder in SetUp
 * and restores the old value in TearDown, so Build and the language file are used only between
 * those two calls. Failure cases check the failure code and messages, and check that no output
 * file is written or replaced.
 */
#include "verify/history.h"

#include "ejrecords/codec.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace torvaej {
namespace {

using DateTime = std::array<uint8_t, 5>; // packed BCD: day, month, year, hour, minute

// Twenty 0xFF bytes: the digest value that the tests expect to appear as the no-control-number
// text.
const Bytes NoDigest(20, 0xFF);

// Returns the bytes 1 to n in order; for n of zero or less the result is empty.
Bytes Counting(int n) {
    Bytes bytes;
    for (int i = 1; i <= n; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}
// Twenty bytes, 0x01 up to 0x14, since 20 is 0x14.
const Bytes Digest01To14 = Counting(20);
// How the list shows that digest: each 4-byte word has its bytes reversed, so 01 02 03 04 becomes
// 04030201, in uppercase hex.
const std::string Digest01To14Text = "04030201080706050C0B0A09100F0E0D14131211";

// A History.hex record: two 12-byte report blocks (date-time, big-endian report number at
// 9-10) and the digest at 42. Unused bytes are zero so that the record is never all 0xFF.
Bytes HistoryRecord(DateTime firstDate, int first, DateTime lastDate, int last,
                    const Bytes& digest = NoDigest) {
    // 128 bytes per record; a shorter final chunk ends the list, as
    // TheListEndsAtAnAllFFRecordOrAShortRecord checks.
    Bytes record(128, 0x00);
    auto block = [&](size_t at, DateTime date, int number) {
        // The five date bytes fill 0-4 of the block; bytes 5-8 and 11 stay zero.
        std::copy(date.begin(), date.end(), record.begin() + static_cast<long>(at));
        // The high byte goes first, so 258 is written as 01 at offset 9 and 02 at offset 10.
        record[at + 9] = static_cast<uint8_t>((number >> 8) & 0xFF);
        record[at + 10] = static_cast<uint8_t>(number & 0xFF);
    };
    block(0, firstDate, first);
    // The second block covers bytes 12-23, which is the range the open-record test overwrites with
    // 0xFF.
    block(12, lastDate, last);
    // With the usual 20-byte digest, the digest fills bytes 42 to 61.
    std::copy(digest.begin(), digest.end(), record.begin() + 42);
    return record;
}

// Concatenates the parts in order; used to lay several records or files end to end.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One SaleFM.hex record to be written: its packed date and its report number.
struct TSaleFMRecord {
    DateTime date;
    int number;
};

// SaleFM.hex: a 512-byte head, then 236-byte records (date-time, little-endian number at
// 5-6). The head starts with a record-like decoy numbered decoyNumber, which only a scan
// that starts too early would find.
Bytes SaleFM(const std::vector<TSaleFMRecord>& records, int decoyNumber = -1) {
    // A zeroed 512-byte head; records start at offset 512 and follow every 236 bytes.
    Bytes file(512, 0x00);
    if (decoyNumber >= 0) {
        // The decoy uses the same layout as a real record: five 0x99 date bytes, then the number
        // low byte first at 5-6.
        std::fill_n(file.begin(), 5, 0x99);
        file[5] = static_cast<uint8_t>(decoyNumber & 0xFF);
        file[6] = static_cast<uint8_t>(decoyNumber >> 8);
    }
    for (const TSaleFMRecord& r : records) {
        // Only bytes 0-6 are set; the rest of each record stays zero.
        Bytes record(236, 0x00);
        std::copy(r.date.begin(), r.date.end(), record.begin());
        // The low byte goes first, so 258 becomes 02 01, while History.hex stores it as 01 02.
        record[5] = static_cast<uint8_t>(r.number & 0xFF);
        record[6] = static_cast<uint8_t>((r.number >> 8) & 0xFF);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

// Control.hex: the device number text at 20, zero-padded to 13 bytes, and a tail after it.
Bytes Control(const std::string& device = "ABC1234567890") {
    // Twenty zero bytes before the device text, which starts at offset 20.
    Bytes file(20, 0x00);
    for (size_t i = 0; i < 13; ++i)
        file.push_back(i < device.size() ? static_cast<uint8_t>(device[i]) : 0);
    // A 16-byte tail makes the default file 49 bytes long, so the device field lies well inside
    // it.
    file.insert(file.end(), 16, 0x00);
    return file;
}

// Packed BCD for day 01, month 02, year 18 at 08:00; these are a block's own dates, shown when no
// SaleFM record matches.
const DateTime OwnFirst = {0x01, 0x02, 0x18, 0x08, 0x00};
const DateTime OwnLast = {0x02, 0x02, 0x18, 0x09, 0x30};
// Expected display form: DD-MM-20YY HH:MM, so year byte 0x18 is shown as 2018.
const std::string OwnFirstText = "01-02-2018 08:00";
const std::string OwnLastText = "02-02-2018 09:30";

// Holds only the keys the tests look for; s328 and s329 each take two %s fields.
const char* const LanguageText = "[seting]\n"
                                 "s292=History read failed\n"
                                 "s326=HISTORY DATA\n"
                                 "s327=Device:\n"
                                 "s328=First: %s  Last: %s\n"
                                 "s329=Z from %s to %s\n"
                                 "s330=NO CONTROL NUMBER\n"
                                 "s331=Missing file\n"
                                 "s333=NO LAST REPORT\n";

// Forty-eight dashes: the line that comes before each entry.
const std::string Separator(48, '-');

void WriteFile(const fs::path& path, const Bytes& bytes) {
    // Binary mode with truncation, so a longer earlier file leaves nothing behind; write errors
    // are not checked.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes, so the CR LF line ends stay in place for the comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts CR LF after every line, the last one included, which is the form the output file must take.
std::string CrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Each test gets its own program folder (for HistoryData.txt and the language file) with a
// card inside it: card/Control.hex and card/EJ01/{History,SaleFM}.hex.
class HistoryData : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps any earlier TORVAEJ_HOME so that TearDown can put it back.
        if (const char* old = std::getenv("TORVAEJ_HOME")) oldHome_ = old;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the test, so tests never share card or output files.
        home_ = fs::path(ProgramFolder()) / (std::string("history_") + info->name());
        // Clears leftovers from an earlier or interrupted run before the card folders are made.
        fs::remove_all(home_);
        fs::create_directories(home_ / "card" / "EJ01");
        // setenv and unsetenv are POSIX calls; the 1 overwrites any existing value.
        setenv("TORVAEJ_HOME", home_.c_str(), 1);
        WriteText(home_ / "lang.ini", LanguageText);
        // The language is loaded only after lang.ini has been written; every text in the expected
        // lines comes from it.
        language_.Load((home_ / "lang.ini").string());
    }
    void TearDown() override {
        fs::remove_all(home_);
        if (oldHome_)
            setenv("TORVAEJ_HOME", oldHome_->c_str(), 1);
        else
            unsetenv("TORVAEJ_HOME");
    }

    // Control.hex sits in the card folder, History.hex and SaleFM.hex sit in EJ01 under it, and
    // the list is written to the program folder.
    fs::path Card() const { return home_ / "card"; }
    fs::path Chosen() const { return Card() / "EJ01"; }
    fs::path Output() const { return home_ / "HistoryData.txt"; }

    // Each call overwrites the three card files, so the cases of a loop can reuse one card.
    void WriteCard(const Bytes& history, const Bytes& saleFM, const Bytes& control = Control()) {
        WriteFile(Card() / "Control.hex", control);
        WriteFile(Chosen() / "History.hex", history);
        WriteFile(Chosen() / "SaleFM.hex", saleFM);
    }

    // A new THistoryData for each build, built over the fixture's loaded language.
    THistoryResult Build() const { return THistoryData(language_).Build(Chosen().string()); }

    // Builds, expects success and a file that holds exactly the result's lines.
    std::vector<std::string> BuildLines() const {
        // Uses EXPECT rather than ASSERT, so the lines are still returned when a check fails and
        // the caller can compare them too.
        const THistoryResult result = Build();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.failure, THistoryResult::Failure::None);
        EXPECT_TRUE(result.message.empty());
        EXPECT_TRUE(result.problems.empty());
        EXPECT_EQ(result.outputPath, Output().string());
        // The file must match the returned lines byte for byte, with CR LF after each line.
        EXPECT_EQ(ReadText(Output()), CrLf(result.lines));
        return result.lines;
    }

    fs::path home_;
    std::optional<std::string> oldHome_;
    TLanguage language_;
};

TEST_F(HistoryData, DatesOfBothBlocksComeFromTheFirstMatchingSaleFMRecord) {
    // 258 is 01 02 big-endian in History.hex and 02 01 little-endian in SaleFM.hex; the record
    // numbered 513 holds 01 02 and must not match. The last report's record comes before the
    // first report's, so the second look-up must start over at 512.
    WriteCard(HistoryRecord(OwnFirst, 258, OwnLast, 300, Digest01To14),
              SaleFM({{{0x11, 0x11, 0x11, 0x11, 0x11}, 513},
                      {{0x31, 0x12, 0x20, 0x23, 0x59}, 300},
                      {{0x21, 0x05, 0x19, 0x14, 0x23}, 258},
                      {{0x22, 0x05, 0x19, 0x09, 0x00}, 258}},
                     258));
    // Both dates come from the third record, the first one after offset 512 numbered 258; the
    // fourth record is never reached. The heading ends in the entry's index, padded to three
    // digits.
    const std::vector<std::string> expected = {
        "HISTORY DATA",
        Separator,
        "Device:ABC1234567890/001",
        "First: 21-05-2019 14:23  Last: 31-12-2020 23:59",
        "Z from 0258 to 0300",
        Digest01To14Text,
    };
    EXPECT_EQ(BuildLines(), expected);
}

TEST_F(HistoryData, WithoutAMatchingSaleFMRecordTheBlocksShowTheirOwnDates) {
    const DateTime other = {0x99, 0x99, 0x99, 0x99, 0x99};
    // At 100 bytes this tail is shorter than a 236-byte record, so the 7 at its byte 5 is never
    // read as a record.
    Bytes shortTail(100, 0x00);
    shortTail[5] = 7;
    struct Case {
        const char* name;
        Bytes saleFM;
    };
    // 7 * 256 is stored as 00 07, which is the big-endian form of 7, so a scan reading the wrong
    // byte order would match it.
    const Case cases[] = {
        {"head only, shorter than 512", Bytes(300, 0x00)},
        {"number only in the head", SaleFM({}, 7)},
        {"other numbers, byte-swapped look-alike", SaleFM({{other, 8}, {other, 7 * 256}})},
        {"number only in a short trailing record", Join({SaleFM({{other, 8}}), shortTail})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCard(HistoryRecord(OwnFirst, 7, OwnLast, 9, Digest01To14), c.saleFM);
        const std::vector<std::string> lines = BuildLines();
        // Six lines: title, separator, heading, dates, Z range and control number.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[3], "First: " + OwnFirstText + "  Last: " + OwnLastText);
        EXPECT_EQ(lines[4], "Z from 0007 to 0009");
    }
}

TEST_F(HistoryData, ReportNumbersAreSignedAndOnlyMatchTheirOwnValue) {
    // 0xFFFE is -2: below the last number (no BRAK) and not the unsigned 65534 of SaleFM.hex.
    WriteCard(HistoryRecord(OwnFirst, 0xFFFE, OwnLast, 5),
              SaleFM({{{0x21, 0x05, 0x19, 0x14, 0x23}, 65534}}));
    const std::vector<std::string> lines = BuildLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "First: " + OwnFirstText + "  Last: " + OwnLastText);
    // A negative number keeps its minus sign, and four digits follow the sign.
    EXPECT_EQ(lines[4], "Z from -0002 to 0005");
}

TEST_F(HistoryData, ALastReportBelowTheFirstIsShownAsBrak) {
    const DateTime date11 = {0x11, 0x03, 0x21, 0x20, 0x00};
    const DateTime date12 = {0x12, 0x03, 0x21, 0x20, 0x05};
    // The first record's last report, 11, is below its first, 12. Its first date comes from SaleFM
    // record 12, and the last date and the top of its Z range show BRAK.
    WriteCard(Join({HistoryRecord(OwnFirst, 12, OwnLast, 11, Digest01To14),
                    HistoryRecord(OwnFirst, 11, OwnLast, 11)}),
              SaleFM({{date11, 11}, {date12, 12}}));
    // Entries are numbered 001 and 002 in History.hex order; the second record has the default
    // all-0xFF digest and so shows NO CONTROL NUMBER.
    const std::vector<std::string> expected = {
        "HISTORY DATA",
        Separator,
        "Device:ABC1234567890/001",
        "First: 12-03-2021 20:05  Last: BRAK",
        "Z from 0012 to BRAK",
        Digest01To14Text,
        Separator,
        "Device:ABC1234567890/002",
        "First: 11-03-2021 20:00  Last: 11-03-2021 20:00",
        "Z from 0011 to 0011",
        "NO CONTROL NUMBER",
    };
    EXPECT_EQ(BuildLines(), expected);
}

TEST_F(HistoryData, AnOpenRecordShowsItsHeadingAndTheOpenTextEvenWithADigest) {
    Bytes open = HistoryRecord(OwnFirst, 4, OwnLast, 0, Digest01To14);
    std::fill_n(open.begin() + 12, 12, 0xFF); // no last report yet
    WriteCard(Join({open, HistoryRecord(OwnFirst, 5, OwnLast, 6)}),
              SaleFM({{{0x21, 0x05, 0x19, 0x14, 0x23}, 4}}));
    const std::vector<std::string> lines = BuildLines();
    // An open entry prints only its separator, its heading and the open text, with no dates, range
    // or digest; the next entry's separator follows at index 4.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"HISTORY DATA", Separator, "Device:ABC1234567890/001",
                                        "NO LAST REPORT", Separator}));
    EXPECT_EQ(lines[5], "Device:ABC1234567890/002");
}

TEST_F(HistoryData, AnEmptyRecordLeavesOnlyItsSeparatorAndKeepsTheSequence) {
    Bytes empty = HistoryRecord(OwnFirst, 5, OwnLast, 6, Digest01To14);
    // With byte 0 set to 0xFF the record is expected to print only its separator, even though it
    // has a digest.
    empty[0] = 0xFF;
    // 0xFF up to its very last byte: still a record, not the end of the list.
    Bytes nearlyAllFF(128, 0xFF);
    nearlyAllFF[127] = 0x00;
    WriteCard(Join({HistoryRecord(OwnFirst, 1, OwnLast, 2), empty, nearlyAllFF,
                    HistoryRecord(OwnFirst, 7, OwnLast, 8)}),
              SaleFM({}));
    // Each of the two empty records prints one separator, and the next full record is still
    // numbered 002, so the numbering counts only entries with content.
    const std::vector<std::string> expected = {
        "HISTORY DATA",
        Separator,
        "Device:ABC1234567890/001",
        "First: " + OwnFirstText + "  Last: " + OwnLastText,
        "Z from 0001 to 0002",
        "NO CONTROL NUMBER",
        Separator,
        Separator,
        Separator,
        "Device:ABC1234567890/002",
        "First: " + OwnFirstText + "  Last: " + OwnLastText,
        "Z from 0007 to 0008",
        "NO CONTROL NUMBER",
    };
    EXPECT_EQ(BuildLines(), expected);
}

TEST_F(HistoryData, TheListEndsAtAnAllFFRecordOrAShortRecord) {
    const Bytes normal = HistoryRecord(OwnFirst, 1, OwnLast, 2);
    const Bytes allFF(128, 0xFF);
    // 127 bytes: one byte short of a whole record.
    const Bytes shortRecord(normal.begin(), normal.end() - 1);
    struct Case {
        const char* name;
        Bytes history;
        size_t entries;
    };
    const Case cases[] = {
        {"first record all 0xFF", Join({allFF, normal}), 0},
        {"all 0xFF after one entry", Join({normal, allFF, normal}), 1},
        {"shorter than one record", shortRecord, 0},
        {"short trailing record", Join({normal, shortRecord}), 1},
        {"all 0xFF then a short tail", Join({allFF, Bytes(10, 0xFF)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCard(c.history, SaleFM({}));
        const std::vector<std::string> lines = BuildLines();
        // The title, then a separator and four lines per entry; the file is written even
        // when it holds the title alone.
        EXPECT_EQ(lines.size(), 1 + 5 * c.entries);
        EXPECT_EQ(lines.front(), "HISTORY DATA");
    }
}

TEST_F(HistoryData, ControlNumberIsShownWordByWordOrAsTheNoDigestText) {
    Bytes oneFF = Digest01To14;
    // Only the last byte is 0xFF; it ends up first in the reversed last word, giving FF131211.
    oneFF[19] = 0xFF;
    struct Case {
        Bytes digest;
        std::string shown;
    };
    const Case cases[] = {
        {Digest01To14, Digest01To14Text},
        {NoDigest, "NO CONTROL NUMBER"},
        {oneFF, "04030201080706050C0B0A09100F0E0DFF131211"},
        {Bytes(20, 0x00), std::string(40, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        WriteCard(HistoryRecord(OwnFirst, 1, OwnLast, 2, c.digest), SaleFM({}));
        const std::vector<std::string> lines = BuildLines();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[5], c.shown);
    }
}

TEST_F(HistoryData, EveryInputFailureReportsAndWritesNothing) {
    using Failure = THistoryResult::Failure;
    const Bytes history = HistoryRecord(OwnFirst, 1, OwnLast, 2);
    const Bytes saleFM = SaleFM({});
    Bytes deviceFF = Control();
    // The 13-byte device field is filled with 0xFF; the rest of the file stays valid.
    std::fill_n(deviceFF.begin() + 20, 13, 0xFF);
    // Twenty zero bytes then one more byte, just past the length that the 20-byte case reports as
    // ControlShort.
    Bytes partlyFF = Bytes(20, 0x00);
    partlyFF.push_back(0xFF); // 21 bytes: the one device byte there is 0xFF
    struct Case {
        const char* name;
        std::function<void()> damage;
        Failure failure;
        std::vector<std::string> messages;
    };
    const std::string failed = "History read failed";
    // A missing file gives the missing-file text joined to the file name by a comma, then the
    // read-failed text; the other failures give only the read-failed text.
    const Case cases[] = {
        {"Control.hex missing",
         [&] { fs::remove(Card() / "Control.hex"); },
         Failure::ControlMissing,
         {"Missing file,Control.hex", failed}},
        {"History.hex missing",
         [&] { fs::remove(Chosen() / "History.hex"); },
         Failure::HistoryMissing,
         {"Missing file,History.hex", failed}},
        {"SaleFM.hex missing",
         [&] { fs::remove(Chosen() / "SaleFM.hex"); },
         Failure::SaleFMMissing,
         {"Missing file,SaleFM.hex", failed}},
        {"History.hex and SaleFM.hex missing: the first is named",
         [&] {
             fs::remove(Chosen() / "History.hex");
             fs::remove(Chosen() / "SaleFM.hex");
         },
         Failure::HistoryMissing,
         {"Missing file,History.hex", failed}},
        {"Control.hex is a folder",
         [&] {
             fs::remove(Card() / "Control.hex");
             fs::create_directory(Card() / "Control.hex");
         },
         Failure::ControlMissing,
         {"Missing file,Control.hex", failed}},
        {"Control.hex empty",
         [&] { WriteFile(Card() / "Control.hex", {}); },
         Failure::ControlEmpty,
         {failed}},
        {"SaleFM.hex empty",
         [&] { WriteFile(Chosen() / "SaleFM.hex", {}); },
         Failure::SaleFMEmpty,
         {failed}},
        {"History.hex empty",
         [&] { WriteFile(Chosen() / "History.hex", {}); },
         Failure::HistoryEmpty,
         {failed}},
        {"Control.hex of 20 bytes",
         [&] { WriteFile(Card() / "Control.hex", Bytes(20, 0x41)); },
         Failure::ControlShort,
         {failed}},
        {"device number all 0xFF",
         [&] { WriteFile(Card() / "Control.hex", deviceFF); },
         Failure::NoDeviceNumber,
         {failed}},
        {"Control.hex ends inside an 0xFF device number",
         [&] { WriteFile(Card() / "Control.hex", partlyFF); },
         Failure::NoDeviceNumber,
         {failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from an intact card and then damages one part of it.
        fs::remove_all(Card());
        fs::create_directories(Chosen());
        WriteCard(history, saleFM);
        c.damage();

        // Removes the earlier list so that the existence check below shows this build wrote
        // nothing.
        fs::remove(Output());
        THistoryResult result = Build();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.Messages(), c.messages);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_FALSE(fs::exists(Output()));

        // The list of an earlier build stays as it was.
        WriteText(Output(), "earlier list\r\n");
        result = Build();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(ReadText(Output()), "earlier list\r\n");
    }
}

TEST_F(HistoryData, AnOutputThatCannotBeWrittenFailsAndLeavesNoScratchFile) {
    WriteCard(HistoryRecord(OwnFirst, 1, OwnLast, 2), SaleFM({}));
    fs::create_directory(Output()); // a folder in the file's place cannot be replaced
    const THistoryResult result = Build();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, THistoryResult::Failure::WriteFailed);
    // After the read-failed text comes the output path followed by the system's error text.
    EXPECT_EQ(
        result.Messages(),
        (std::vector<std::string>{"History read failed", Output().string() + ": Is a directory"}));
    // The lines are still returned even though the file could not be written.
    EXPECT_EQ(result.lines.size(), 6u);
    EXPECT_TRUE(fs::is_directory(Output()));
    // Exactly three entries; any file left over by the failed write would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 3)
        << "only lang.ini, card and the folder";
}

TEST_F(HistoryData, ASuccessfulBuildReplacesAnEarlierLongerList) {
    WriteText(Output(), std::string(5000, 'x'));
    // A first record that is all 0xFF gives an empty list: only the title.
    WriteCard(Bytes(128, 0xFF), SaleFM({}));
    EXPECT_EQ(BuildLines(), std::vector<std::string>{"HISTORY DATA"});
    // The 5000-byte earlier file is cut down, not overwritten in place with its remainder kept.
    EXPECT_EQ(ReadText(Output()), "HISTORY DATA\r\n");
}

TEST_F(HistoryData, TheChosenFolderMayEndInSlashes) {
    WriteCard(HistoryRecord(OwnFirst, 1, OwnLast, 2), SaleFM({}));
    // Trailing slashes must still lead to Control.hex one level above the chosen folder, as the
    // device heading shows.
    for (const std::string suffix : {"", "/", "//"}) {
        SCOPED_TRACE("suffix \"" + suffix + "\"");
        const THistoryResult result = THistoryData(language_).Build(Chosen().string() + suffix);
        EXPECT_TRUE(result.ok);
        ASSERT_EQ(result.lines.size(), 6u);
        EXPECT_EQ(result.lines[2], "Device:ABC1234567890/001");
    }
}

TEST_F(HistoryData, TheDeviceNumberEndsAtAZeroByteOrAtTheEndOfControlHex) {
    // Control.hex ends right after five device bytes, with no zero byte after them.
    Bytes shortControl(20, 0x00);
    for (char ch : std::string("XYZ12"))
        shortControl.push_back(static_cast<uint8_t>(ch));
    struct Case {
        Bytes control;
        std::string heading;
    };
    const Case cases[] = {
        {Control("ABC1234567890"), "Device:ABC1234567890/001"},
        {Control("ABC12"), "Device:ABC12/001"},
        {shortControl, "Device:XYZ12/001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        WriteCard(HistoryRecord(OwnFirst, 1, OwnLast, 2), SaleFM({}), c.control);
        const std::vector<std::string> lines = BuildLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], c.heading);
    }
}

TEST(HistoryFormatFields, OnlyPercentSAndPercentPercentAreReplaced) {
    struct Case {
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {"First: %s  Last: %s", "First: A  Last: B"},
        {"%s%%%s", "A%B"},
        {"%s %s %s", "A B "},         // fields run out: nothing
        {"only %s", "only A"},        // a field left over is dropped
        {"%d %n %x %", "%d %n %x %"}, // printf conversions stay text
        {"%%s", "%s"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Fields are used in order: A for the first %s and B for the second.
        EXPECT_EQ(FormatFields(c.format, {"A", "B"}), c.expected);
    }
}

TEST_F(HistoryData, MissingAndMalformedLanguageTextsGiveTextNotACrash) {
    // s328 mixes printf conversions with %s, and a lone % ends it; s326, s327, s330 and the
    // failure texts are absent.
    WriteText(home_ / "lang.ini", "[seting]\n"
                                  "s328=%n%s%d%p%s%s%\n"
                                  "s329=%s%%%s\n");
    language_.Load((home_ / "lang.ini").string());
    WriteCard(HistoryRecord(OwnFirst, 1, OwnLast, 2), SaleFM({}));
    // Absent keys give empty text, so the title, the heading prefix and the no-digest line are
    // empty, while the present formats are filled field by field.
    const std::vector<std::string> expected = {
        "",
        Separator,
        "ABC1234567890/001",
        "%n" + OwnFirstText + "%d%p" + OwnLastText + "%",
        "0001%0002",
        "",
    };
    EXPECT_EQ(BuildLines(), expected);

    fs::remove(Card() / "Control.hex");
    // With s331 and s292 absent, the missing-file message keeps only its comma and the file name,
    // and the failure text is empty.
    EXPECT_EQ(Build().Messages(), (std::vector<std::string>{",Control.hex", ""}));
}

} // namespace
} // namespace torvaej
