// Auditing cards: a clean card has no finding; each kind of damage is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"
#include "verify/audit.h"

namespace torvaej {
namespace {

using namespace ejw;
namespace fs = std::filesystem;

using Kind = TAuditFinding::Kind;

// unitPrice and amount are set equal.
Sale Item(const char* name, double price) {
    Sale s;
    s.name = name;
    s.unitPrice = s.amount = price;
    return s;
}

// One carrier folder of three daily periods, documents numbered on.
struct CardSpec {
    std::vector<int> zCounters = {1, 2, 3};
    bool repeatDocument = false; // day 2 prints receipt 5 twice
    bool skipDocument = false;   // day 2 has no document 6
    bool tamper = false;         // day 3's first receipt has a changed price
    bool dropFile = false;       // day 3's data file is not on the card
    bool folderFile = false;     // day 3's data file is a folder: there, but unreadable
    bool cutFile = false;        // day 1's data file is cut in its last record
    int64_t day3Start = 0;       // 0: continue the numbering
    int64_t day1End = 0;         // 0: the index tells day 1's last number truly
};

std::string WriteCard(const std::string& name, const CardSpec& spec) {
    const std::string folder = ProgramPath("audit/" + name + "/XQZ55500012340001");
    fs::remove_all(ProgramPath("audit/" + name));
    MakeFolder(folder);
    std::vector<IndexEntry> entries;
    int64_t sno = 1;
    for (size_t day = 0; day < spec.zCounters.size(); ++day) {
        const int z1 = spec.zCounters[day];
        // day3Start restarts the numbering of the third day, for instance at 20 to leave a gap
        // after 12, or at 5 to reuse 5 to 8.
        if (day == 2 && spec.day3Start) sno = spec.day3Start;
        DataFileBuilder file(z1, DeviceId{});
        IndexEntry e;
        e.z1 = z1;
        e.sno = sno;
        for (int r = 0; r < 3; ++r) {
            // The minute is the receipt's position, so the third day's first receipt is stamped
            // 2024-06-03 10:00.
            const Stamp at{24, 6, static_cast<int>(day) + 1, 10, r};
            // Without damage, the days hold 1–3 with Z 4, 5–7 with Z 8, and 9–11 with Z 12. The
            // skip moves the second receipt of day 2 to 7, so 6 is never printed.
            if (day == 1 && r == 1 && spec.skipDocument) ++sno;
            file.AddReceipt(at, sno, {Item("Chleb", 4.5 + r)});
            // The repeat prints the second receipt of day 2 twice, and that receipt is number 6.
            if (day == 1 && r == 1 && spec.repeatDocument)
                file.AddReceipt(at, sno, {Item("Chleb", 1)});
            ++sno;
        }
        ZReport z;
        z.z1 = z1;
        file.AddZReport(Stamp{24, 6, static_cast<int>(day) + 1, 22, 0}, sno, z);
        e.snoEnd = sno++;
        // The index may claim more than was printed. The Z report still carries the true last
        // number.
        if (day == 0 && spec.day1End) e.snoEnd = spec.day1End;
        entries.push_back(e);
        Bytes bytes = file.Take();
        if (day == 2 && spec.tamper) {
            const std::string price = "4.50";
            // The first "4.50" in the third file belongs to its first receipt, number 9. It
            // becomes "9.50", which is why the control number fails at 9.
            auto at = std::search(bytes.begin(), bytes.end(), price.begin(), price.end());
            EXPECT_NE(at, bytes.end());
            if (at != bytes.end()) *at = '9';
        }
        if (day == 0 && spec.cutFile) bytes.resize(bytes.size() - 300); // into the Z report's text
        // A folder in place of the file makes opening it fail with the system's "Is a directory".
        if (day == 2 && spec.folderFile)
            MakeFolder(DataFilePath(folder, z1));
        else if (!(day == 2 && spec.dropFile))
            WriteBytes(DataFilePath(folder, z1), bytes);
    }
    WriteBytes(IndexFilePath(folder), IndexFile(entries));
    return folder;
}

TAuditReport Audit(const std::string& folder) {
    return AuditFolders({ParseCarrierFolder(folder)}, 0, TVerifyTexts{});
}

std::vector<Kind> Kinds(const TAuditReport& r) {
    std::vector<Kind> kinds;
    for (const TAuditFinding& f : r.findings)
        kinds.push_back(f.kind);
    return kinds;
}

TEST(Audit, CleanCardHasNoFinding) {
    const TAuditReport r = Audit(WriteCard("clean", {}));
    EXPECT_TRUE(r.findings.empty()) << AuditText(r);
    ASSERT_EQ(r.sources.size(), 1u);
    const TAuditSource& s = r.sources[0];
    EXPECT_EQ(s.source, "XQZ 5550001234/001");
    EXPECT_EQ(s.deviceNumber, "XQZ5550001234");
    EXPECT_EQ(s.checked, 12) << "nine receipts and three Z reports";
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(s.documentsByType.at(1), 9);
    EXPECT_EQ(s.documentsByType.at(2), 3);
    EXPECT_NE(AuditText(r).find("no findings"), std::string::npos);
}

TEST(Audit, EachKindOfFinding) {
    struct Case {
        const char* name;
        CardSpec spec;
        std::vector<Kind> kinds;
        int64_t first, last;
    };
    CardSpec tamper, drop, unreadable, gapZ, repeat, skip, jump, cut;
    tamper.tamper = true;
    drop.dropFile = true;
    unreadable.folderFile = true;
    gapZ.zCounters = {1, 2, 4};
    repeat.repeatDocument = true;
    skip.skipDocument = true;
    jump.day3Start = 20;
    cut.cutFile = true;
    // For each case, first and last are those of the last finding. For a dropped or unreadable
    // file they are 9 to 12, the range the index gives the third day.
    const Case cases[] = {
        {"tampered", tamper, {Kind::ControlNumber}, 9, 9},
        {"dropped", drop, {Kind::MissingFile}, 9, 12},
        {"unreadable", unreadable, {Kind::UnreadableFile}, 9, 12},
        {"zgap", gapZ, {Kind::ZCounterGap}, 3, 3},
        {"repeat", repeat, {Kind::NumberRepeat}, 6, 6},
        {"skip", skip, {Kind::NumberGap}, 6, 6},
        {"jump", jump, {Kind::NumberGap}, 9, 19},
        // The cut Z report is gone: the file is damaged and its number missing.
        {"cut", cut, {Kind::DamagedFile, Kind::NumberGap}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAuditReport r = Audit(WriteCard(c.name, c.spec));
        EXPECT_EQ(Kinds(r), c.kinds) << AuditText(r);
        if (r.findings.empty()) continue;
        const TAuditFinding& f = r.findings.back();
        // A Z counter gap has no document range, so its numbers are not checked.
        if (c.kinds.back() != Kind::ZCounterGap) {
            EXPECT_EQ(f.first, c.first);
            EXPECT_EQ(f.last, c.last);
        }
        if (f.kind == Kind::UnreadableFile)
            EXPECT_EQ(f.detail, "the data file cannot be read: Is a directory")
                << "the system's reason";
    }
}

std::vector<const TAuditFinding*> Of(const TAuditReport& r, Kind kind) {
    std::vector<const TAuditFinding*> found;
    for (const TAuditFinding& f : r.findings)
        if (f.kind == kind) found.push_back(&f);
    return found;
}

TEST(Audit, NumbersUsedAgainInALaterPeriod) {
    CardSpec spec;
    // The third day is indexed from 5, so numbers 5 to 8 repeat those of the second day.
    spec.day3Start = 5; // day 3 prints numbers 5 to 8 again, as its index says
    const TAuditReport r = Audit(WriteCard("again", spec));
    std::vector<int64_t> again;
    for (const TAuditFinding* f : Of(r, Kind::NumberRepeat))
        if (f->detail.find("earlier period") != std::string::npos) again.push_back(f->first);
    EXPECT_EQ(again, (std::vector<int64_t>{5, 6, 7, 8})) << AuditText(r);
}

TEST(Audit, AnIndexClaimingAHugeRangeEndsQuickly) {
    CardSpec spec;
    spec.day1End = 0x7FFFFFFF; // a damaged index entry
    const TAuditReport r = Audit(WriteCard("huge", spec));
    const auto gaps = Of(r, Kind::NumberGap);
    ASSERT_EQ(gaps.size(), 1u) << AuditText(r);
    // The first day's Z report is number 4, so the numbers missing run from 5 up to the end the
    // index claims.
    EXPECT_EQ(gaps[0]->first, 5);
    EXPECT_EQ(gaps[0]->last, 0x7FFFFFFF);
    // Day 2's documents lie inside the range day 1 claims.
    EXPECT_EQ(Of(r, Kind::NumberRepeat).size(), 1u);
}

TEST(Audit, TamperedReceiptIsNamedWithItsDateAndReportsAsCsv) {
    CardSpec spec;
    spec.tamper = true;
    const TAuditReport r = Audit(WriteCard("csv", spec));
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].date, "2024-06-03 10:00");
    EXPECT_EQ(r.findings[0].period, 3);
    EXPECT_EQ(r.sources[0].failed, 1);
    const std::string csv = AuditCsv(r);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "source,kind,period,date,first,last,file,detail");
    EXPECT_NE(csv.find("XQZ 5550001234/001,control-number,3,2024-06-03 10:00,9,9,"),
              std::string::npos);
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

TEST(Audit, DamagedFolderStructureIsAFindingAndItsFilesAreChecked) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> damage;
        std::vector<Kind> structure; // findings before those of the data files
        std::string detail;
    };
    const Case cases[] = {
        {"index emptied",
         [](const std::string& f) { WriteBytes(IndexFilePath(f), {}); },
         {Kind::EmptyIndex},
         "INDEX.HEX lists no data file, but the folder holds 3"},
        {"index a folder",
         [](const std::string& f) {
             fs::remove(IndexFilePath(f));
             MakeFolder(IndexFilePath(f));
         },
         {Kind::UnreadableIndex},
         "INDEX.HEX is not a file"},
        {"index gone",
         [](const std::string& f) { fs::remove(IndexFilePath(f)); },
         {Kind::UnreadableIndex},
         "the folder has data files but no INDEX.HEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardSpec spec;
        spec.tamper = true; // day 3's first receipt: found although no index lists its file
        const std::string folder = WriteCard(std::string("structure-") + c.name, spec);
        c.damage(folder);
        // The damaged folder must still be recognised as a carrier folder, or the audit would have
        // nothing to check.
        ASSERT_EQ(FindCarrierFolders(fs::path(folder).parent_path().string(), true).size(), 1u);
        const TAuditReport r = Audit(folder);
        std::vector<Kind> want = c.structure;
        // With the index unusable, all three data files are unlisted, yet each one is still read
        // and checked.
        want.insert(want.end(), {Kind::UnlistedFile, Kind::UnlistedFile, Kind::UnlistedFile});
        const std::vector<Kind> kinds = Kinds(r);
        ASSERT_GE(kinds.size(), want.size()) << AuditText(r);
        EXPECT_EQ(std::vector<Kind>(kinds.begin(), kinds.begin() + static_cast<long>(want.size())),
                  want)
            << AuditText(r);
        EXPECT_EQ(r.findings[0].detail, c.detail);
        EXPECT_EQ(r.sources[0].checked, 12) << "every data file is still checked";
        EXPECT_EQ(Of(r, Kind::ControlNumber).size(), 1u);
        EXPECT_NE(AuditText(r).find("unlisted-file"), std::string::npos);
    }

    // A data file beside the ones the index lists.
    CardSpec spec;
    const std::string folder = WriteCard("structure-extra", spec);
    // The copy of day 3 adds its three receipts and Z report to the check, so 12 documents become
    // 16.
    fs::copy_file(DataFilePath(folder, 3), DataFilePath(folder, 7));
    const TAuditReport r = Audit(folder);
    ASSERT_EQ(Of(r, Kind::UnlistedFile).size(), 1u) << AuditText(r);
    EXPECT_EQ(Of(r, Kind::UnlistedFile)[0]->file, DataFilePath(folder, 7));
    EXPECT_EQ(r.sources[0].checked, 16);
}

} // namespace
} // namespace torvaej
