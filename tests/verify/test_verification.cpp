// Control-number verification over journal texts built by the journal writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"
#include "verify/verification.h"

namespace torvaej {
namespace {

using namespace ejw;

// Thirteen characters, the full width of the device field in a check result: the shorter "ABC1"
// below is padded on the left with spaces to the same width.
const std::string kDevice = "XQZ5550001234";

// One unit of an article: the amount equals the unit price, and any Sale field not set here keeps
// its default.
Sale Item(const char* name, double price, int taxIdx = 0) {
    Sale s;
    s.name = name;
    s.unitPrice = price;
    s.amount = price;
    s.taxIdx = taxIdx;
    return s;
}

// A period rendered and joined as the Report page joins documents.
std::vector<std::string> RenderedPeriod(DataFileBuilder& file) {
    // Parses the builder's bytes as a card is read, then joins the printed lines of every entry of
    // Receipts, the Z report among them.
    TSdCardData card;
    card.ReadBuffer(file.bytes());
    std::vector<std::string> text;
    for (const TReceipt& r : card.Receipts) {
        // A 40-star line goes only between documents, never before the first, so the text starts
        // with the first document's own first line, which machine types 1 and 2 take as the
        // document marker.
        if (!text.empty()) text.push_back(std::string(40, '*'));
        text.insert(text.end(), r.Strings.begin(), r.Strings.end());
    }
    return text;
}

size_t FindLine(const std::vector<std::string>& text, const std::string& part, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i].find(part) != std::string::npos) return i;
    ADD_FAILURE() << "no line holds " << part;
    return 0;
}

// One period: receipts 121, 123 (with a buyer's tax id) and 124, non-fiscal document 122 and Z
// report 125, built afresh for each test in SetUp.
class Period : public ::testing::Test {
protected:
    void SetUp() override {
        DataFileBuilder file(7, DeviceId{});
        file.AddReceipt(Stamp{19, 5, 21, 9, 1}, 121, {Item("Chleb", 4.5), Item("Mleko", 3.2, 1)});
        file.AddNonFiscal(Stamp{19, 5, 21, 9, 5}, 122, 4, {"WPLATA", "100.00"});
        file.AddReceipt(Stamp{19, 5, 21, 14, 23}, 123, {Item("Kawa", 20)}, "5260001246");
        file.AddReceipt(Stamp{19, 5, 21, 15, 0}, 124, {Item("Herbata", 9.99)});
        ZReport z;
        z.z1 = 7;
        file.AddZReport(Stamp{19, 5, 21, 22, 0}, 125, z);
        text_ = RenderedPeriod(file);
        // One mark per line, all cleared; VerifyReceiptText sets to 1 the lines of each document
        // that fails.
        marks_.assign(text_.size(), 0);
    }
    TVerifyResult Verify(int machineType = 0) {
        return VerifyReceiptText(text_, kDevice, machineType, TVerifyTexts{}, &marks_);
    }
    std::vector<std::string> text_;
    std::vector<char> marks_;
};

TEST_F(Period, UntouchedDocumentsPass) {
    const TVerifyResult r = Verify();
    EXPECT_EQ(r.Checked, 4) << "three receipts, copy titles turned back, and the Z report";
    EXPECT_EQ(r.Failed, 0);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(std::count(marks_.begin(), marks_.end(), 1), 0);
    EXPECT_EQ(r.progress, 100);
}

TEST_F(Period, ATamperedReceiptFailsAloneAndIsMarked) {
    const size_t coffee = FindLine(text_, "Kawa");
    // The new amount has the same length, so only the digest of receipt 123 changes, not the
    // layout of the text.
    text_[coffee].replace(text_[coffee].find("20.00"), 5, "02.00");
    const TVerifyResult r = Verify();
    EXPECT_EQ(r.Checked, 4);
    ASSERT_EQ(r.Failed, 1);
    const TVerifiedDocument& d = r.failed[0];
    // A failed receipt reports its number padded to six digits, an ISO date and an hh:mm time;
    // Result 1 marks the mismatch.
    EXPECT_EQ(d.Number, "000123");
    EXPECT_EQ(d.Date, "2019-05-21");
    EXPECT_EQ(d.Time, "14:23");
    EXPECT_EQ(d.IsZReport, 0);
    EXPECT_EQ(d.Result, 1);
    // From its tax id line through the line two below the control number.
    const size_t start = FindLine(text_, "TAX ID", FindLine(text_, "000123") - 1);
    const size_t control = d.LastLine;
    // The marked run ends one line below the control number, on the buyer line this receipt has
    // because it was given a tax id; every line outside the run, the other documents included,
    // must stay 0.
    EXPECT_NE(text_[control + 1].find("NABYWCY"), std::string::npos);
    for (size_t i = 0; i < marks_.size(); ++i)
        EXPECT_EQ(marks_[i], i >= start && i <= control + 1 ? 1 : 0) << "line " << i;
}

TEST_F(Period, ZReportAndLowerCaseControlNumber) {
    const size_t zTitle = FindLine(text_, "FIS Z1 REPORT");
    // The control number is taken as the line just after the one holding #001 below the Z title.
    const size_t zControl = FindLine(text_, "#001", zTitle) + 1;
    // Lower-casing that line alone fails the Z report, so the control number comparison does not
    // fold case.
    for (char& c : text_[zControl])
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const TVerifyResult r = Verify();
    ASSERT_EQ(r.Failed, 1);
    EXPECT_EQ(r.failed[0].IsZReport, 1);
    EXPECT_EQ(r.failed[0].Number, "000125");
}

TEST_F(Period, StarLinesAndLinesAboveTheTaxIdAreNotHashed) {
    // Machine type 0 starts at the tax id line: the shop header is free.
    text_[FindLine(text_, "SKLEP")] = std::string(40, 'X');
    // A star line inside a receipt never enters the digest.
    const size_t stars = FindLine(text_, "****", FindLine(text_, "Chleb"));
    text_[stars] = "*** anything at all";
    EXPECT_EQ(Verify().Failed, 0);
    // Machine types 1 and 2 find documents by the first line of the text,
    // which only the first document now carries, and hash from it.
    const TVerifyResult fromFirstLine = Verify(1);
    // One document is found, and it fails because its changed first line is part of its digest.
    EXPECT_EQ(fromFirstLine.Checked, 1);
    EXPECT_EQ(fromFirstLine.Failed, 1);
}

TEST_F(Period, CutOffLastDocumentIsNotCountedAndTinyTextsAreNotScanned) {
    // Keeps the Z title and one line after it, so the Z report loses its control number and is
    // left uncounted rather than failed.
    text_.resize(FindLine(text_, "FIS Z1 REPORT") + 2);
    const TVerifyResult r = Verify();
    EXPECT_EQ(r.Checked, 3);
    EXPECT_EQ(r.Failed, 0);

    // Three lines are too few to hold a document; the empty marker and the empty device number
    // below each leave nothing checked as well.
    const std::vector<std::string> three(text_.begin(), text_.begin() + 3);
    EXPECT_EQ(VerifyReceiptText(three, kDevice, 0, TVerifyTexts{}).Checked, 0);
    TVerifyTexts noMarker;
    noMarker.taxIdMarker = "";
    EXPECT_EQ(VerifyReceiptText(text_, kDevice, 0, noMarker).Checked, 0);
    EXPECT_EQ(VerifyReceiptText(text_, "", 0, TVerifyTexts{}).Checked, 0);
}

TEST_F(Period, StopRequestEndsTheScanBetweenDocuments) {
    int documents = 0;
    TVerifyCallbacks cb;
    cb.progress = [&](int p) {
        // Only reports below 100 are counted, so each one counts a document and the final 100 does
        // not.
        if (p < 100) ++documents;
    };
    // Asked between documents: after two progress reports the scan ends before the third document,
    // leaving Checked at 2 and stopped set.
    cb.stopRequested = [&] { return documents >= 2; };
    const TVerifyResult r = VerifyReceiptText(text_, kDevice, 0, TVerifyTexts{}, nullptr, cb);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.Checked, 2);
}

// Documents printed by a device that starts every document with the same
// first line (machine types 1 and 2).
TEST(MachineTypes, FirstLineIsTheMarkerAndIsHashed) {
    FiscalDoc doc;
    // Two documents, numbers 10 and 11, built from the same template, so both begin with the same
    // first line that types 1 and 2 split the text by and include in the digest.
    doc.hashFromFirstLine = true;
    doc.bodyLines = {LeftRight("Chleb", "4.50 A")};
    std::vector<std::string> text;
    for (int i = 0; i < 2; ++i) {
        doc.sno = 10 + i;
        for (const PrintLine& l : FiscalDocLines(doc, DeviceId{}))
            text.push_back(PadLine(l.text));
    }
    for (int type : {1, 2}) {
        const TVerifyResult r = VerifyReceiptText(text, kDevice, type, TVerifyTexts{});
        EXPECT_EQ(r.Checked, 2);
        EXPECT_EQ(r.Failed, 0);
    }
    text[2] = PadLine("ul. Krotka 1"); // the address line of the first document
    const TVerifyResult r = VerifyReceiptText(text, kDevice, 1, TVerifyTexts{});
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(r.failed[0].Number, "000010");
    // Read as a type 0 device's text, the head lines are left out of the
    // digest that covered them: both documents fail.
    EXPECT_EQ(VerifyReceiptText(text, kDevice, 0, TVerifyTexts{}).Failed, 2);
}

TEST(CheckResult, FileLayout) {
    TVerifiedDocument d;
    d.Date = "2019-05-21";
    d.Time = "14:23";
    d.Number = "000123";
    std::string text, error;
    // Header: a device field of 13 characters, then 1, 12 and 1 as 001, 000012 and 000001; each
    // document becomes yymmddhhmm plus its number, 1905211423000123; a fixed closing line follows.
    ASSERT_TRUE(CheckResultText(kDevice, 1, 12, 1, {d}, text, error));
    EXPECT_EQ(text, "XQZ5550001234001000012000001\t0\t0\t1\t0\r\n"
                    "1905211423000123\t1\t0\t0\t0\r\n"
                    "\t1\t255\t0\t0\r\n");

    ASSERT_TRUE(CheckResultText("ABC1", 0, 3, 0, {}, text, error));
    EXPECT_EQ(text, "         ABC1000000003000000\t0\t0\t1\t0\r\n\t1\t255\t0\t0\r\n");

    // Named by the local date and time of writing: yyyymmddhhmmsszzz.
    const auto stamp = [](std::chrono::system_clock::time_point t) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[24];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
        char millis[8];
        std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms.count() % 1000));
        return std::string(text) + millis;
    };
    const std::string before = stamp(std::chrono::system_clock::now());
    const TCheckResultFile file = WriteCheckResult(kDevice, 1, 12, 1, {d});
    const std::string after = stamp(std::chrono::system_clock::now());
    ASSERT_TRUE(file.ok) << file.message;
    EXPECT_EQ(std::filesystem::path(file.path).parent_path(),
              std::filesystem::path(ProgramFolder()));
    EXPECT_EQ(std::filesystem::path(file.path).extension(), ".crd");
    const std::string name = std::filesystem::path(file.path).stem().string();
    ASSERT_EQ(name.size(), 17u);
    // The name must fall between the stamps taken just before and just after the write.
    EXPECT_TRUE(before <= name && name <= after) << before << " " << name << " " << after;
    std::ifstream in(file.path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().substr(0, 28), "XQZ5550001234001000012000001");
    std::filesystem::remove(file.path);

    TVerifiedDocument bad = d;
    bad.Number = "12A";
    const TCheckResultFile none = WriteCheckResult(kDevice, 1, 12, 2, {d, bad});
    EXPECT_FALSE(none.ok);
    // A document number that is not an integer fails the whole write: no file is named, and the
    // message quotes the value.
    EXPECT_EQ(none.message, "'12A' is not a valid integer value");
    EXPECT_TRUE(none.path.empty());
}

} // namespace
} // namespace torvaej
