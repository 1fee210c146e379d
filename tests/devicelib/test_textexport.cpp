// The fiscal memory table and the raw journal text, from files built here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devicelib/textexport.h"
#include "tests/support/devimages.h"
#include "tests/support/testfolders.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using ejw::DevBytes;

// Copies the image byte for byte into a string, zero bytes included, so the binary test files can
// be written with the text file helper.
std::string TextOf(const DevBytes& b) {
    return std::string(b.begin(), b.end());
}

void Append(DevBytes& to, const DevBytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The header row the table export writes before any record: 25 tab-separated column names in the
// order of the 25 sample values, so index 4 is Taxable1 and index 7 is Tax2, ending in CRLF like
// every row.
const std::string kFmHeader =
    "Tin\tMrc\tZ_number\tZ_"
    "date\tTaxable1\tTax1\tTaxable2\tTax2\tTaxable3\tTax3\tNonTaxable\tRefTaxable1\t"
    "RefTax1\tRefTaxable2\tRefTax2\tRefTaxable3\tRefTax3\tRefNonTaxable\tDailyFiscRec\tDailyNonFisc"
    "Rec\t"
    "DailyRefRec\tDateLastFiscRec\tTimeLastFiscRec\tTotalFiscRec\tDailyResetCount\r\n";

// Amounts arrive as whole grosz: the separator goes before the last two digits and the result is
// right-aligned to 10 characters, e.g. -123456 becomes "-1234,56" plus two leading spaces. A value
// too wide, like 9999999999 giving 11 characters, is not cut.
TEST(FmExport, Amounts) {
    const struct {
        int64_t grosz;
        const char* separator;
        const char* want;
    } cases[] = {
        {12345, ".", "    123.45"}, {0, ".", "      0.00"},       {5, ",", "      0,05"},
        {-5, ".", "     -0.05"},    {-123456, ",", "  -1234,56"}, {9999999999, ".", "99999999.99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatAmount(c.grosz, c.separator), c.want) << c.grosz;
}

TEST(FmExport, TableLines) {
    const fs::path dir = ejw::ScratchFolderForTest("fm");
    std::array<std::string, 25> values = ejw::FmSampleValues(1);
    // Taxable1 and Tax1 are given known digits so the first line can be checked: "0000012345" with
    // the comma separator prints as "    123,45".
    values[4] = "0000012345";
    values[5] = "0000000000";
    values[1] = "M\tA"; // text fields are written as they are
    // The two records give a 406-byte file; the truncation below depends on that size.
    DevBytes file = ejw::FmRecord(values);
    Append(file, ejw::FmRecord(ejw::FmSampleValues(2)));
    TFmTextExport table;
    table.DecimalSeparator = ",";

    ejw::WriteFileText(dir / "fm406.bin", TextOf(file));
    const TResult converted =
        table.Convert((dir / "fm406.bin").string(), (dir / "fm406.txt").string());
    ASSERT_TRUE(converted.ok) << converted.message;
    const std::string text = ejw::ReadFileText(dir / "fm406.txt");
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // the header.
    ASSERT_EQ(text.rfind(kFmHeader, 0), 0u);
    // Takes the first record line from the end of the header through its CRLF; the +2 keeps the
    // CRLF so the line can be compared whole below.
    const std::string first =
        text.substr(kFmHeader.size(), text.find("\r\n", kFmHeader.size()) + 2 - kFmHeader.size());
    // 49 characters cover Tin, the Mrc with its own tab, Z_number, Z_date and the two amounts,
    // each followed by a tab.
    EXPECT_EQ(first.substr(0, 49), "1234567890\tM\tA\t1001\t241130\t    123,45\t      0,00\t");
    EXPECT_EQ(first.substr(first.size() - 41), "0042\t0003\t0001\t241130\t2215\t00012345\t001\r\n");
    size_t lines = 0;
    // Counts CRLF pairs; the header plus two records gives 3.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 3u);

    // A trailing partial record is dropped without error, so the output is exactly the header and
    // the first line.
    file.pop_back(); // 405 bytes: the second record is incomplete
    ejw::WriteFileText(dir / "fm405.bin", TextOf(file));
    ASSERT_TRUE(table.Convert((dir / "fm405.bin").string(), (dir / "fm405.txt").string()).ok);
    EXPECT_EQ(ejw::ReadFileText(dir / "fm405.txt"), kFmHeader + first);
}

// The bad record sits between two good ones, so both where the conversion stops and what it leaves
// behind can be checked.
TEST(FmExport, Failures) {
    const fs::path dir = ejw::ScratchFolderForTest("fm");
    TFmTextExport table;
    table.DecimalSeparator = ".";
    std::array<std::string, 25> bad = ejw::FmSampleValues(3);
    bad[7] = "12A4";
    DevBytes file = ejw::FmRecord(ejw::FmSampleValues(1));
    Append(file, ejw::FmRecord(bad));
    Append(file, ejw::FmRecord(ejw::FmSampleValues(2)));
    ejw::WriteFileText(dir / "bad.bin", TextOf(file));
    const TResult notANumber =
        table.Convert((dir / "bad.bin").string(), (dir / "bad.txt").string());
    EXPECT_FALSE(notANumber.ok);
    // The error names the column whose text is not a number; index 7 is Tax2.
    EXPECT_NE(notANumber.message.find("Tax2"), std::string::npos) << notANumber.message;
    // The lines before the bad record stay.
    const std::string text = ejw::ReadFileText(dir / "bad.txt");
    // Header and first record remain; the good record after the bad one is never written.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    bad = ejw::FmSampleValues(3);
    bad[4] = ""; // an empty amount is not a number either
    ejw::WriteFileText(dir / "empty.bin", TextOf(ejw::FmRecord(bad)));
    EXPECT_FALSE(table.Convert((dir / "empty.bin").string(), (dir / "empty.txt").string()).ok);

    // A missing input fails before the target is created.
    EXPECT_FALSE(table.Convert((dir / "missing.bin").string(), (dir / "x.txt").string()).ok);
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
    // A folder opens but cannot be read: not an empty table.
    const TResult folder = table.Convert(dir.string(), (dir / "folder.txt").string());
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.message.find("cannot read"), std::string::npos) << folder.message;
    // A target inside a folder that does not exist fails.
    EXPECT_FALSE(table.Convert((dir / "bad.bin").string(), (dir / "none" / "x.txt").string()).ok);
}

TEST(FmExport, DecimalSeparatorOfTheUser) {
    ejw::EnvGuard all("LC_ALL");
    // The C locale's decimal point is ".".
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(UserDecimalSeparator(), ".");
    // A locale the system does not have falls back to the point as well.
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(UserDecimalSeparator(), ".");
}

// ---- Raw journal text ---------------------------------------------------------

struct TEjRun {
    // Whether the whole in-memory run succeeded, as reported by the stream helper.
    bool ok = false;
    std::string text;
    // Every value passed to OnProgress, in order.
    std::vector<int32_t> progress;
    // The message from the Convert result, filled in whether or not the run succeeded.
    std::string error;
};

// Runs the journal export on FILE streams built from the dump; withTarget false runs it without an
// output to write to, and the callback's return value passes Convert's ok to the stream helper.
TEjRun ConvertEj(const DevBytes& dump, bool withTarget = true) {
    TEjRun run;
    TEJTextExport ej;
    ej.OnProgress = [&](int32_t n) { run.progress.push_back(n); };
    TResult result;
    const ejw::TStreamRun streams = ejw::OnMemoryStreams(
        dump,
        [&](std::FILE* in, std::FILE* out) {
            result = ej.Convert(in, out);
            return result.ok;
        },
        withTarget);
    run.ok = streams.ok;
    run.text = streams.out;
    run.error = result.message;
    return run;
}

// Concatenates the encoded journal lines into one printed block for a record.
DevBytes Lines(std::initializer_list<std::string_view> texts) {
    DevBytes printed;
    for (const auto t : texts)
        Append(printed, ejw::EjLine(t));
    return printed;
}

// An index of the documents, its end entry, the header and the records.
DevBytes Dump(std::initializer_list<uint16_t> indexed, uint8_t end,
              std::initializer_list<DevBytes> records) {
    DevBytes dump;
    for (const uint16_t d : indexed)
        Append(dump, ejw::EjIndexEntry(d));
    Append(dump, ejw::EjIndexEnd(end));
    // The 20-byte header, all spaces, that follows the index and precedes the first record.
    dump.insert(dump.end(), 20, 0x20);
    for (const DevBytes& r : records)
        Append(dump, r);
    return dump;
}

TEST(EjText, PrintedLines) {
    // 32 bytes of lines plus the 98 bytes of layout: the least that prints a line.
    DevBytes one = Lines({"PARAGON FISKALNY"});
    // One byte less than the smallest printing record: nothing of record 2 is printed, and
    // conversion goes on to record 3.
    DevBytes tooShort = one;
    tooShort.pop_back();
    const TEjRun run =
        ConvertEj(Dump({1, 2, 3}, 0xFF,
                       {ejw::EjRecord(1, false, one), ejw::EjRecord(2, false, tooShort),
                        ejw::EjRecord(3, false, Lines({"", std::string(32, 'X')}))}));
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.text, "PARAGON FISKALNY\r\n\r\n" + std::string(32, 'X') + "\r\n");
}

TEST(EjText, DoubleHeightRows) {
    DevBytes printed = Lines({"normal"});
    // Between this run of three 7s and the run of three 8s, each tall line is printed and the two
    // rows after it are dropped; the marker bytes themselves print nothing.
    printed.insert(printed.end(), {7, 7, 7});
    Append(printed, Lines({"TALL ONE", "tall row 2", "tall row 3", "TALL TWO", "row", "row"}));
    printed.insert(printed.end(), {8, 8, 8});
    Append(printed, Lines({"normal again", "last"}));
    const TEjRun run = ConvertEj(Dump({1}, 0xFF, {ejw::EjRecord(1, false, printed)}));
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.text, "normal\r\nTALL ONE\r\nTALL TWO\r\nnormal again\r\nlast\r\n");
}

TEST(EjText, DocumentsCountedAgainstTheIndex) {
    // Three documents indexed; document 2 takes two records.
    const DevBytes r1 = ejw::EjRecord(1, false, Lines({"doc 1"}));
    const DevBytes r2a = ejw::EjRecord(2, true, Lines({"doc 2a"}));
    const DevBytes r2b = ejw::EjRecord(2, false, Lines({"doc 2b"}));
    const DevBytes r3 = ejw::EjRecord(3, false, Lines({"doc 3"}));
    const DevBytes r4 = ejw::EjRecord(4, false, Lines({"doc 4"}));
    // Document 4 is not printed because only three documents are indexed.
    const TEjRun run = ConvertEj(Dump({1, 2, 3}, 0xFF, {r1, r2a, r2b, r3, r4}));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.text, "doc 1\r\ndoc 2a\r\ndoc 2b\r\ndoc 3\r\n");
    // Four records are printed but only three progress values arrive.
    EXPECT_EQ(run.progress, (std::vector<int32_t>{1, 2, 3})); // the last record is not reported

    // Skip mode: the last entry names document 120, so everything up to the
    // end of document 119 is passed over.
    const TEjRun skip = ConvertEj(Dump(
        {118, 120}, 0xEE,
        {ejw::EjRecord(118, false, Lines({"118"})), ejw::EjRecord(119, true, Lines({"119a"})),
         ejw::EjRecord(119, false, Lines({"119b"})), ejw::EjRecord(120, false, Lines({"120"})),
         ejw::EjRecord(121, false, Lines({"121"})), ejw::EjRecord(122, false, Lines({"122"}))}));
    ASSERT_TRUE(skip.ok);
    // Two documents are indexed, so 120 and 121 are printed and 122 is not.
    EXPECT_EQ(skip.text, "120\r\n121\r\n");
    EXPECT_EQ(skip.progress, (std::vector<int32_t>{1}));
}

TEST(EjText, DamagedDumps) {
    const DevBytes record = ejw::EjRecord(1, true, Lines({"kept"}));
    const DevBytes whole = Dump({1, 2}, 0xFF, {record, record});
    // Two index entries and the end entry of 11 bytes each, plus the 20-byte header: records start
    // at byte 53. So 16 is inside the second entry and 22 is just before the end entry.
    const size_t records = 3 * 11 + 20;
    const struct {
        const char* name;
        DevBytes dump;
        bool ok;
        std::string text;
    } cases[] = {
        {"index ends inside an entry", DevBytes(whole.begin(), whole.begin() + 16), false, ""},
        {"no end entry", DevBytes(whole.begin(), whole.begin() + 22), false, ""},
        {"header cut", DevBytes(whole.begin(), whole.begin() + records - 1), false, ""},
        {"nothing after the header", DevBytes(whole.begin(), whole.begin() + records), true, ""},
        {"record head cut",
         DevBytes(whole.begin(), whole.begin() + static_cast<long>(records + record.size() + 3)),
         false, "kept\r\n"},
        {"record cut", DevBytes(whole.begin(), whole.end() - 1), true, "kept\r\n"},
        {"negative length",
         [&] {
             DevBytes d = Dump({1, 2}, 0xFF, {record});
             // The record after this head is not printed, so the run stops here instead of
             // skipping it.
             d.insert(d.end(), {0, 0xFF, 0xFF, 0xF0});
             Append(d, record);
             return d;
         }(),
         true, "kept\r\n"},
        {"record too short to name its document",
         [&] {
             DevBytes d = Dump({1, 2}, 0xFF, {record});
             // The head gives 12 bytes and 12 zero bytes follow, too few to name a document; the
             // run stops successfully before the last record.
             d.insert(d.end(), {0, 0, 0, 12});
             d.insert(d.end(), 12, 0);
             Append(d, record);
             return d;
         }(),
         true, "kept\r\n"},
    };
    for (const auto& c : cases) {
        const TEjRun run = ConvertEj(c.dump);
        EXPECT_EQ(run.ok, c.ok) << c.name << ": " << run.error;
        EXPECT_EQ(run.text, c.text) << c.name;
    }
}

TEST(EjText, Files) {
    const fs::path dir = ejw::ScratchFolderForTest("ej");
    const DevBytes dump = Dump({1}, 0xFF, {ejw::EjRecord(1, false, Lines({"line"}))});
    ejw::WriteFileText(dir / "ej.bin", TextOf(dump));
    TEJTextExport ej;
    const TResult converted = ej.Convert((dir / "ej.bin").string(), (dir / "ej.txt").string());
    ASSERT_TRUE(converted.ok) << converted.message;
    EXPECT_EQ(ejw::ReadFileText(dir / "ej.txt"), "line\r\n");
    // No target: fine while there is nothing to write, an error at the first line.
    EXPECT_FALSE(ej.Convert((dir / "ej.bin").string(), "").ok);
    // A record without lines writes nothing, so no target is needed.
    EXPECT_TRUE(ConvertEj(Dump({1}, 0xFF, {ejw::EjRecord(1, false, {})}), false).ok);
    EXPECT_FALSE(ej.Convert((dir / "missing.bin").string(), (dir / "m.txt").string()).ok);
    // A folder as input is refused like an unreadable file.
    EXPECT_FALSE(ej.Convert(dir.string(), (dir / "folder.txt").string()).ok);
    EXPECT_FALSE(ej.Convert((dir / "ej.bin").string(), (dir / "none" / "x.txt").string()).ok);
}

} // namespace
} // namespace torvaej
