// Journal reads, uploads, print status and check data: the request texts and
// records, and whole conversations with the emulated register over a
// pseudo-terminal and over UDP (127.0.0.2:5011).
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "devicelib/control.h"
#include "devicelib/reads.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Raw bytes of a text, for comparing records sent to the simulator.
Bytes BytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Whole file in binary mode. A missing file reads as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the text unchanged, CR LF line ends included.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---- Request texts and records ---------------------------------------------

TEST(ReadRequests, PaddingAndBodies) {
    // PadZero pads on the left and never cuts, as "longer stays whole" shows. ExRequest pads both
    // bounds to ten and appends its three numbers as written, so -1 stays "-1". The by-number and
    // by-date requests put N, A or T before the body for kinds 0, 2 and 1, and any other kind
    // gives "". The Fm requests keep the first six (date) or four (Z count) characters of each
    // bound. The Z count pads those four to six, e.g. "00105" -> "0010" -> "000010".
    const struct {
        const char* name;
        std::string got, want;
    } cases[] = {
        {"pad short", PadZero("123", 10), "0000000123"},
        {"exact width", PadZero("1211300000", 10), "1211300000"},
        {"longer stays whole", PadZero("123456789012", 10), "123456789012"},
        {"empty", PadZero("", 3), "000"},
        {"Ex by number", ExRequest('S', "123", "456", 1, 0, 0), "S00000001230000000456100"},
        {"Ex by date", ExRequest('D', "2403010000", "2403012359", 1, 4, 1),
         "D24030100002403012359141"},
        {"Ex From longer than the width", ExRequest('S', "123456789012", "9", 1, 0, 0),
         "S1234567890120000000009100"},
        {"negative numbers unpadded", ExRequest('S', "1", "2", -1, 0, 0),
         "S00000000010000000002-100"},
        {"by number kind 0", ByNoRequest("5", "77", 0, 1, 0), "NS000000050000007710"},
        {"by number kind 2", ByNoRequest("5", "77", 2, 1, 0), "AS000000050000007710"},
        {"by date kind 1", ByDateRequest("1211300000", "1211302359", 1, 1, 0),
         "TD1211300000121130235910"},
        {"unknown kind", ByDateRequest("1", "2", 3, 1, 0), ""},
        {"negative kind", ByNoRequest("1", "2", -1, 1, 0), ""},
        {"Fm by date takes six", FmByDateRequest("24030112", "240331"), "F240301240331"},
        {"Fm by Z count takes four", FmByZCountRequest("0001", "00105"), "Z000001000010"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Too short to take six or four characters: these throw instead of padding.
    EXPECT_THROW(FmByDateRequest("24030", "240331"), std::invalid_argument);
    EXPECT_THROW(FmByZCountRequest("0001", "010"), std::invalid_argument);
}

TEST(ReadRequests, ZCountUploadFrame) {
    // The frame is 0x02, the request's bytes, 0x03 and one further byte appended after them.
    EXPECT_EQ(TEthFpComm::Frame(FmByZCountRequest("0001", "0010")),
              (Bytes{0x02, 0x5A, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x31,
                     0x30, 0x03, 0x5F}));
}

// A record is 0x4D, kind, number, mode, tag, then a body. Number 255 and modes other than 0 and 1
// have no body. Mode 1 appends the text. Mode 0 packs its first ten characters as five hex pairs
// ("12345678aB" -> 12 34 56 78 AB) and appends the rest as text. Fewer than ten characters, or a
// pair that is not hex, throws.
TEST(CheckRecords, FromArguments) {
    const struct {
        const char* name;
        std::string text;
        uint8_t kind, number, mode, tag;
        Bytes want;
    } cases[] = {
        {"255 has no body", "", 0x31, 255, 1, 0x30, {0x4D, 0x31, 0xFF, 0x01, 0x30}},
        {"255 ignores the text", "ABC", 0x31, 255, 0, 0x30, {0x4D, 0x31, 0xFF, 0x00, 0x30}},
        {"mode 1 text after the tag",
         "AB",
         0x31,
         2,
         1,
         0x30,
         {0x4D, 0x31, 0x02, 0x01, 0x30, 'A', 'B'}},
        {"mode 0 packs ten characters",
         "12345678aBxy",
         0x31,
         2,
         0,
         0x30,
         {0x4D, 0x31, 0x02, 0x00, 0x30, 0x12, 0x34, 0x56, 0x78, 0xAB, 'x', 'y'}},
        {"other mode no body", "ABC", 0x31, 2, 7, 0x30, {0x4D, 0x31, 0x02, 0x07, 0x30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckDataRecord(c.text, c.kind, c.number, c.mode, c.tag), c.want) << c.name;
    EXPECT_THROW(CheckDataRecord("123456789", 0x31, 2, 0, 0x30), std::invalid_argument);
    EXPECT_THROW(CheckDataRecord("12345678zz", 0x31, 2, 0, 0x30), std::invalid_argument);
}

// Fields are tab-separated: text, kind, count, mode, tag, and a sixth is ignored. Spaces around
// kind, count and mode are dropped. Fewer than five fields, a blank kind or mode, or a count that
// is not wholly a number gives nullopt. In mode 1 the text replaces the tag, and a count of 255
// becomes the byte 0xFF. A mode 0 text shorter than ten characters throws.
TEST(CheckRecords, FromCheckResultLines) {
    const struct {
        const char* name;
        std::string line;
        std::optional<Bytes> want;
    } cases[] = {
        {"mode 1: text in the tag's place", "HELLO\t A \t 3 \t1\tT",
         Bytes{'M', 'A', '3', '1', 'H', 'E', 'L', 'L', 'O'}},
        {"mode 0: tag then packed", "0102030405rest\tB\t12\t0\tTag",
         Bytes{'M', 'B', '1', '0', 'T', 0x01, 0x02, 0x03, 0x04, 0x05, 'r', 'e', 's', 't'}},
        {"255: five bytes", "HELLO\tC\t255\t1\tT", Bytes{'M', 'C', 0xFF, '1', 'T'}},
        {"other mode: five bytes", "HELLO\tC\t7\t5\tT", Bytes{'M', 'C', '7', '5', 'T'}},
        {"sixth field ignored", "X\tC\t7\t5\tT\textra", Bytes{'M', 'C', '7', '5', 'T'}},
        {"four fields", "HELLO\tA\t3\t1", std::nullopt},
        {"trailing tab opens no fifth field", "HELLO\tA\t3\t1\t", std::nullopt},
        {"blank kind", "HELLO\t  \t3\t1\tT", std::nullopt},
        {"blank mode", "HELLO\tA\t3\t \tT", std::nullopt},
        {"count not a number", "HELLO\tA\tx3\t1\tT", std::nullopt},
        {"count with trailing letters", "HELLO\tA\t3x\t1\tT", std::nullopt},
        {"no tabs", "HELLO A 3 1 T", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckResultLineRecord(c.line), c.want) << c.name;
    EXPECT_THROW(CheckResultLineRecord("0102\tB\t12\t0\tT"), std::invalid_argument);
}

// Only these three speeds map; any other, e.g. 4800, gives nullopt.
TEST(ReadSpeeds, OnlyTheNamedSpeeds) {
    EXPECT_EQ(BaudRateFor(9600), TBaudRate::tbr9600);
    EXPECT_EQ(BaudRateFor(57600), TBaudRate::tbr57600);
    EXPECT_EQ(BaudRateFor(115200), TBaudRate::tbr115200);
    EXPECT_EQ(BaudRateFor(4800), std::nullopt);
}

// ---- Against the emulated register ------------------------------------------

std::vector<int32_t> progressSeen;
// A plain function, so a test can check that Progress() returns its address. Counts go to the
// global progressSeen, which SetUp clears.
void RecordProgress(int32_t count) {
    progressSeen.push_back(count);
}

// Parameter: true over UDP, false over the pseudo-terminal.
class ReadsSim : public ::testing::TestWithParam<bool> {
protected:
    // The card folder gives the simulator one day of journal data. A packet size of 200 makes most
    // answers span several packets.
    void SetUp() override {
        TSimOptions o;
        o.cardFolder = ejw::WriteOneDayCard(ProgramPath("reads-card"));
        o.packetSize = 200;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        // The fourth argument picks the connection type, 1 for UDP and 0 for the serial line, as
        // the ConnType check later confirms.
        control_.Config(500, 1, 115200, Udp() ? 1 : 0, sim_->PtyPath(), "127.0.0.2");
        control_.ClosePause = std::chrono::milliseconds(0);
        ASSERT_TRUE(control_.CreateSockets());
        // The device answers within these even on a busy machine; a test
        // that expects silence shortens them.
        reads_.LongRetryInterval = 2000;
        reads_.ShortRetryInterval = 2000;
        dir_ = ejw::ScratchFolderForTest("reads");
        progressSeen.clear();
    }
    void TearDown() override {
        control_.Close();
        sim_->Stop();
    }
    bool Udp() const { return GetParam(); }
    void Open() {
        control_.Open();
        ASSERT_TRUE(control_.Active());
    }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    std::unique_ptr<TDeviceSim> sim_;
    TQV4Control control_;
    // Members are built in declaration order, so control_ exists before reads_ takes a reference
    // to it.
    TDeviceReads reads_{control_};
    fs::path dir_;
};

// Closed, each function returns false before anything else: no request, no frame, no output file.
// The .crd file is not deleted and the progress callback is not stored.
TEST_P(ReadsSim, EveryFunctionIsFalseAtOnceWhileClosed) {
    const std::string file = File("never.bin");
    WriteText(File("never.crd"), "HELLO\tA\t3\t1\tT\r\n");
    const struct {
        const char* name;
        std::function<bool()> call;
    } cases[] = {
        {"by number", [&] { return reads_.ReadRcptByNo("1", "7", file, RecordProgress, 0, 1, 0); }},
        {"by date", [&] { return reads_.ReadRcptByDate("1", "7", file, RecordProgress, 0, 1, 0); }},
        {"Ex by number",
         [&] { return reads_.ReadRcptByNoEx("1", "7", file, RecordProgress, 1, 0, 0); }},
        {"Ex by date",
         [&] { return reads_.ReadRcptByZDateEx("1", "7", file, RecordProgress, 1, 0, 0); }},
        {"history", [&] { return reads_.ReadHistoryData(file, RecordProgress); }},
        {"fm by date",
         [&] { return reads_.UploadFmDataByDate(file, "240301", "240302", RecordProgress); }},
        {"fm by Z",
         [&] { return reads_.UploadFmDataByZCount(file, "0001", "0002", RecordProgress); }},
        {"print status", [&] { return reads_.PrintStatus(file, "x"); }},
        {"check data", [&] { return reads_.DownloadCheckData("", 0x31, 255, 1, 0x30); }},
        {"check result", [&] { return reads_.DownloadCheckResult(File("never.crd")); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_FALSE(control_.Active()) << c.name;
    }
    EXPECT_TRUE(sim_->Requests().empty());
    EXPECT_EQ(sim_->FramesReceived(), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(File("never.crd"))) << "untouched while closed";
    EXPECT_EQ(reads_.Progress(), nullptr) << "not even the callback is taken";
}

// Full functions ask INFO and LEMA before their own request and close the controller afterwards.
// They leave debug1.log existing but empty, tracing on, and the link's connection type copied from
// the controller.
TEST_P(ReadsSim, ExByNumberAsksInfoAndLemaFirstAndLeavesTheControllerClosed) {
    Open();
    const std::string file = File("none.bin");
    // The file also holds the answers to INFO and LEMA, so the outcome is not the point here.
    reads_.ReadRcptByNoEx("123", "456", file, RecordProgress, 1, 0, 0);
    EXPECT_EQ(sim_->Requests(), (Strings{"INFO", "LEMA", "S00000001230000000456100"}));
    EXPECT_FALSE(control_.Active());
    EXPECT_TRUE(fs::exists(ProgramPath("debug1.log")));
    EXPECT_EQ(fs::file_size(ProgramPath("debug1.log")), 0u);
    EXPECT_TRUE(control_.Link().TraceEnabled);
    EXPECT_EQ(control_.Link().ConnType, Udp() ? 1 : 0) << "full setup copies the connection type";
}

// 0xDB must not survive in the file, so escape sequences are resolved before writing. The callback
// stays stored after the read. Because the read closed the controller, the second call is refused
// without adding a request.
TEST_P(ReadsSim, ExByNumberReadsTheDocumentsIntoTheFile) {
    Open();
    const std::string file = File("docs.bin");
    ASSERT_TRUE(reads_.ReadRcptByNoEx("1", "7", file, RecordProgress, 1, 0, 0));
    EXPECT_FALSE(control_.Active());
    const std::string content = ReadAll(file);
    EXPECT_FALSE(content.empty());
    EXPECT_EQ(content.find('\xDB'), std::string::npos) << "escapes resolved";
    ASSERT_FALSE(progressSeen.empty());
    EXPECT_EQ(progressSeen.back() >= 2, true) << "several packets of 200 bytes";
    EXPECT_EQ(reads_.Progress(), &RecordProgress) << "kept after the call";
    // Closed now: the next read is refused without a word to the device.
    const size_t before = sim_->Requests().size();
    EXPECT_FALSE(reads_.ReadRcptByNoEx("1", "7", file, RecordProgress, 1, 0, 0));
    EXPECT_EQ(sim_->Requests().size(), before);
}

// Each of the three transfers restarts its count at 1, so exactly three 1s are seen.
TEST_P(ReadsSim, ProgressStartsAgainForEveryTransferOfARead) {
    Open();
    ASSERT_TRUE(reads_.ReadRcptByNoEx("1", "7", File("progress.bin"), RecordProgress, 1, 0, 0));
    // INFO, LEMA and the documents: three transfers, each counted from 1.
    EXPECT_EQ(std::count(progressSeen.begin(), progressSeen.end(), 1), 3);
}

// Each case opens again because every read leaves the controller closed. A silent device over the
// pseudo-terminal is skipped: without a wake answer it never reaches the read. Its retry interval
// is cut to 100 ms so the failure comes fast.
TEST_P(ReadsSim, FaultsDuringARead) {
    struct Case {
        const char* what;
        TSimFaults faults;
        bool ok;
    };
    TSimFaults corrupt, drop, rcr, silent;
    corrupt.corruptPacket = 2;
    drop.dropPacket = 2;
    rcr.rcr = true;
    silent.silent = true;
    const Case cases[] = {
        {"a corrupt packet is asked for again", corrupt, true},
        {"a dropped packet is asked for again", drop, true},
        {"a refused read", rcr, false},
        {"a silent device", silent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->SetFaults(c.faults);
        if (!Udp() && c.faults.silent) continue; // no wake-up answer: covered by the wake test
        reads_.LongRetryInterval = c.faults.silent ? 100 : 2000;
        Open();
        const std::string file = File("faults.bin");
        EXPECT_EQ(reads_.ReadRcptByNoEx("1", "7", file, RecordProgress, 1, 0, 0), c.ok);
        EXPECT_FALSE(control_.Active()) << "left closed either way";
        if (c.ok) {
            EXPECT_FALSE(ReadAll(file).empty());
        }
    }
    sim_->SetFaults({});
}

// debug2.log is removed first, so its presence afterwards shows this read created it. A null
// progress callback is accepted.
TEST_P(ReadsSim, ExByDateSendsTheDateBodyAndCreatesDebug2) {
    Open();
    fs::remove(ProgramPath("debug2.log"));
    EXPECT_TRUE(
        reads_.ReadRcptByZDateEx("2403010000", "2403012359", File("day.bin"), nullptr, 1, 0, 0));
    EXPECT_EQ(sim_->Requests(), (Strings{"INFO", "LEMA", "D24030100002403012359100"}));
    EXPECT_TRUE(fs::exists(ProgramPath("debug2.log")));
    EXPECT_FALSE(control_.Active());
}

// The output is the 87 bytes of device information, starting with the simulator's serial text,
// followed by one 128-byte history record of 0xFF.
TEST_P(ReadsSim, HistoryDataFollowsTheDeviceInformation) {
    Open();
    const std::string file = File("history.bin");
    EXPECT_TRUE(reads_.ReadHistoryData(file, RecordProgress));
    EXPECT_EQ(sim_->Requests(), (Strings{"INFO", "LEMA", "N"}));
    const std::string content = ReadAll(file);
    ASSERT_EQ(content.size(), 87u + 128u) << "the 87 information bytes, then one history record";
    EXPECT_EQ(content.substr(0, 13), "XQZ5550001234");
    EXPECT_EQ(content.substr(87), std::string(128, '\xFF'));
    EXPECT_FALSE(control_.Active());
}

TEST_P(ReadsSim, CheckDataSendsTheFiveByteRecord) {
    Open();
    // Number 255 sends only the five-byte head, without a body.
    EXPECT_TRUE(reads_.DownloadCheckData("", 0x31, 255, 1, 0x30));
    EXPECT_EQ(sim_->CheckRecords(), (std::vector<Bytes>{{0x4D, 0x31, 0xFF, 0x01, 0x30}}));
    EXPECT_FALSE(control_.Active());
}

TEST_P(ReadsSim, MalformedCheckDataTextIsFalseAndSendsNothing) {
    Open();
    // Mode 0 needs ten characters, and "12345" has five. The call fails before anything is sent,
    // yet still leaves the controller closed.
    EXPECT_FALSE(reads_.DownloadCheckData("12345", 0x31, 2, 0, 0x30));
    EXPECT_TRUE(sim_->CheckRecords().empty());
    EXPECT_FALSE(control_.Active());
}

// The blank line and "bad line" are skipped; the other three go out in file order. The file is
// deleted and the call returns false even though records were sent.
TEST_P(ReadsSim, CheckResultSendsGoodLinesInOrderAndDeletesTheFile) {
    const std::string file = File("result.crd");
    WriteText(file,
              "ONE\tA\t3\t1\tT\r\n\r\nbad line\r\n0102030405\tB\t12\t0\tG\r\nX\tC\t255\t1\tT\r\n");
    Open();
    EXPECT_FALSE(reads_.DownloadCheckResult(file)) << "always false";
    EXPECT_EQ(sim_->CheckRecords(), (std::vector<Bytes>{BytesOf("MA31ONE"),
                                                        {'M', 'B', '1', '0', 'G', 1, 2, 3, 4, 5},
                                                        {'M', 'C', 0xFF, '1', 'T'}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(control_.Active());
}

// No line parses, so nothing is sent, yet the file is still deleted.
TEST_P(ReadsSim, CheckResultOfOnlyMalformedLinesSendsNothingAndDeletesTheFile) {
    const std::string file = File("bad.crd");
    WriteText(file, "a\tb\tc\r\nHELLO\tA\tx\t1\tT\r\nHELLO\t \t3\t1\tT\r\n");
    Open();
    EXPECT_FALSE(reads_.DownloadCheckResult(file));
    EXPECT_TRUE(sim_->CheckRecords().empty());
    EXPECT_FALSE(fs::exists(file));
}

// A refused wake makes a difference only on the serial line. There it ends the call before any
// request and keeps the file. Over UDP there is no wake, so the record goes out and the file is
// deleted.
TEST_P(ReadsSim, OnlyTheSerialLineIsWokenAndARefusedWakeKeepsTheFile) {
    TSimFaults refuse;
    refuse.frameAnswer = 0x55;
    sim_->SetFaults(refuse);
    const std::string file = File("kept.crd");
    WriteText(file, "ONE\tA\t3\t1\tT\r\n");
    Open();
    EXPECT_FALSE(reads_.DownloadCheckResult(file));
    EXPECT_FALSE(control_.Active());
    if (Udp()) {
        EXPECT_EQ(sim_->FramesReceived(), 0) << "no wake over UDP";
        EXPECT_EQ(sim_->CheckRecords(), (std::vector<Bytes>{BytesOf("MA31ONE")}));
        EXPECT_FALSE(fs::exists(file));
    } else {
        EXPECT_GT(sim_->FramesReceived(), 0) << "the wake handshake was tried";
        EXPECT_TRUE(sim_->Requests().empty());
        EXPECT_TRUE(fs::exists(file)) << "kept when the wake failed";
    }
}

// Runs every ReadsSim test twice, with the controller set for the serial line and for UDP. Each is
// named by its parameter.
INSTANTIATE_TEST_SUITE_P(Faces, ReadsSim, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Pty"; });

// The functions with basic setup speak over the serial line unless a full
// function chose UDP before; they open the controller again afterwards.
class BasicReads : public ReadsSim {};

// Basic functions send their own preparatory request twice (TLEMA here, NLEMA by number), not INFO
// and LEMA. They leave the controller open.
TEST_P(BasicReads, ByDateKindOneAsksTlemaTwiceAndReopens) {
    Open();
    reads_.ReadRcptByDate("1211300000", "1211302359", File("t.bin"), RecordProgress, 1, 1, 0);
    EXPECT_EQ(sim_->Requests(), (Strings{"TLEMA", "TLEMA", "TD1211300000121130235910"}));
    EXPECT_TRUE(control_.Active());
}

TEST_P(BasicReads, ByNumberReadsAndReopens) {
    Open();
    const std::string file = File("n.bin");
    EXPECT_TRUE(reads_.ReadRcptByNo("1", "7", file, RecordProgress, 0, 1, 0));
    EXPECT_EQ(sim_->Requests(), (Strings{"NLEMA", "NLEMA", "NS000000010000000710"}));
    EXPECT_FALSE(ReadAll(file).empty());
    EXPECT_TRUE(control_.Active());
}

// The Z count upload sends its request with no preparatory requests before it.
TEST_P(BasicReads, ZCountUploadSendsItsRequestAndReopens) {
    Open();
    reads_.UploadFmDataByZCount(File("z.bin"), "0001", "0010", nullptr);
    EXPECT_EQ(sim_->Requests(), (Strings{"Z000001000010"}));
    EXPECT_TRUE(control_.Active());
}

// The 236 record bytes arrive in two 200-byte packets, so progress reports 1 then 2. The request
// keeps the first six characters of "24030112".
TEST_P(BasicReads, DateUploadWritesTheRecordsAsSent) {
    Open();
    const std::string file = File("fm.bin");
    EXPECT_TRUE(reads_.UploadFmDataByDate(file, "24030112", "240302", RecordProgress));
    EXPECT_EQ(sim_->Requests(), (Strings{"F240301240302"}));
    EXPECT_EQ(ReadAll(file), std::string(236, '\x11')) << "one fiscal memory record";
    EXPECT_EQ(progressSeen, (std::vector<int32_t>{1, 2})) << "two packets of 200 bytes";
    EXPECT_TRUE(control_.Active());
}

// "2403" is shorter than six characters, so building the request fails. Nothing is sent, yet the
// controller is still reopened.
TEST_P(BasicReads, ShortUploadTextIsFalseAndStillReopens) {
    Open();
    EXPECT_FALSE(reads_.UploadFmDataByDate(File("f.bin"), "2403", "240302", nullptr));
    EXPECT_TRUE(sim_->Requests().empty());
    EXPECT_TRUE(control_.Active());
}

// The request is a zero byte, 'F' and the text. The second file must hold only "OK:CD", so each
// call writes only its own answer.
TEST_P(BasicReads, PrintStatusBodyStartsWithAZeroByteWithoutPreparatoryRequests) {
    Open();
    const std::string first = File("status1.bin"), second = File("status2.bin");
    EXPECT_TRUE(reads_.PrintStatus(first, "AB"));
    EXPECT_TRUE(reads_.PrintStatus(second, "CD"));
    EXPECT_EQ(sim_->Requests(), (Strings{std::string("\0FAB", 4), std::string("\0FCD", 4)}));
    EXPECT_EQ(ReadAll(first), "OK:AB");
    EXPECT_EQ(ReadAll(second), "OK:CD") << "only its own answer";
    EXPECT_TRUE(control_.Active());
}

// The basic functions go over the pseudo-terminal whatever the controller's
// connection type, as long as no full function switched the link to UDP.
INSTANTIATE_TEST_SUITE_P(Faces, BasicReads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UdpController" : "Pty"; });

} // namespace
} // namespace torvaej
