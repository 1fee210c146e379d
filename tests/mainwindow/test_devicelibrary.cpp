// The device library loaded at run time, end to end: the emulated register
// serves one day of a card, the library reads it by date, and the decoded
// Receipt.txt holds the documents the card prints.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "ejrecords/sdcard.h"
#include "mainwindow/device.h"
#include "tests/support/ejwriter.h"
#include "tests/support/testfolders.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Trailing blanks and CRs are stripped, so lines compare the same whether padded or ended with CR
// LF.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The file is read in binary mode, so getline leaves each CR in place and TrimRight removes it.
Strings ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Strings lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(TrimRight(line));
    return lines;
}

// Holds the card's folder and the expected printed text of each document, in the order they were
// written.
struct TDayCard {
    std::string folder;
    std::vector<Strings> documents; // each document's printed lines, blanks trimmed
};

// One day: receipts 1-4 (one with a buyer), then the Z report.
TDayCard WriteDayCard() {
    using namespace ejw;
    // The whole e2e-card tree is removed first, so files from an earlier run cannot add documents.
    TDayCard card;
    fs::remove_all(ProgramPath("e2e-card"));
    card.folder = ProgramPath("e2e-card/XQZ55500012340001");
    MakeFolder(card.folder);
    const auto keep = [&](const std::vector<PrintLine>& lines) {
        Strings texts;
        for (const PrintLine& line : lines)
            texts.push_back(TrimRight(PadLine(line.text)));
        card.documents.push_back(texts);
    };
    DataFileBuilder file(3, DeviceId{});
    for (int i = 1; i <= 4; ++i) {
        Sale s;
        s.name = "Towar " + std::to_string(i);
        s.unitPrice = s.amount = 2.5 * i;
        // Receipt i sells one item at 2.5 × i, for example 5.0 for receipt 2. Only receipt 2
        // carries a buyer number. The stamps fall inside the date range that the read below asks
        // for.
        keep(file.AddReceipt(Stamp{24, 3, 1, 9, 10 + i}, i, {s}, i == 2 ? "5260001246" : ""));
    }
    ZReport z;
    z.z1 = 3;
    keep(file.AddZReport(Stamp{24, 3, 1, 22, 0}, 5, z));
    WriteBytes(DataFilePath(card.folder, 3), file.bytes());
    IndexEntry e;
    e.z1 = 3;
    e.sno = 1;
    // The single index entry for Z1 count 3 covers document numbers 1 to 5, which are the four
    // receipts and the Z report.
    e.snoEnd = 5;
    WriteBytes(IndexFilePath(card.folder), IndexFile({e}));
    return card;
}

// Parameter: true over UDP, false over the pseudo-terminal. The library is
// driven through the C++ face the pages use.
class DeviceLibraryEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        card_ = WriteDayCard();
        TSimOptions o;
        o.cardFolder = card_.folder;
        // With 200-byte packets the document transfer needs several packets, which the
        // packet-number checks depend on.
        o.packetSize = 200;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        device_ = std::make_unique<TLibraryDevice>();
        TConnection c;
        // Both the port and the address are set, so only the type, 1 for UDP or 0 for the
        // pseudo-terminal, decides which line is used.
        c.type = GetParam() ? 1 : 0;
        c.port = sim_->PtyPath();
        c.ip = "127.0.0.2";
        device_->Config(c);
    }
    void TearDown() override {
        device_.reset();
        sim_->Stop();
    }

    TDayCard card_;
    std::unique_ptr<TDeviceSim> sim_;
    std::unique_ptr<TLibraryDevice> device_;
};

TEST_P(DeviceLibraryEndToEnd, ReadsOneDayIntoTheDocumentsTheCardPrints) {
    // The library is expected to load from the program's own folder.
    EXPECT_EQ(device_->Library().Path(), ExecutableFolder() + "/" + kDeviceLibraryName)
        << "the program's own copy first";
    device_->Open();
    ASSERT_TRUE(device_->Active());
    const fs::path dir = ejw::ScratchFolderForTest("e2e");
    const std::string raw = (dir / "day.bin").string();
    std::vector<int32_t> packets;
    TExecuteResult duringRead;
    ASSERT_TRUE(device_->ReadDocuments(
        TDevice::TReadBy::Date, "2403010000", "2403012359", raw,
        [&](int32_t n) {
            // A window event run during the read that calls the device again
            // is refused, not left waiting for the read it interrupts.
            if (packets.empty()) duringRead = device_->Execute(17, "");
            packets.push_back(n);
        },
        0, false));
    // A call made while the read is running returns code -2 straight away instead of blocking.
    EXPECT_EQ(duringRead.code, -2);
    EXPECT_FALSE(duringRead.ok);
    EXPECT_FALSE(device_->Active()) << "the Ex read leaves the connection closed";
    // Each transfer counts its packets from 1; the last one, the documents in
    // 200-byte packets, takes several.
    ASSERT_FALSE(packets.empty());
    // The last packet number is the size of the final transfer, and its packets must be numbered 1
    // up to that size. For example, for {1, 1, 2, 3} the size is 3 and the last three entries must
    // be 1, 2, 3.
    const size_t documents = static_cast<size_t>(packets.back());
    ASSERT_GE(documents, 2u);
    ASSERT_GE(packets.size(), documents);
    for (size_t i = 0; i < documents; ++i)
        EXPECT_EQ(packets[packets.size() - documents + i], static_cast<int32_t>(i + 1));

    const TRawDecodeResult r = DecodeRawFile(raw, 0);
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.stop, TRawDecodeResult::Stop::End) << r.message;
    // The fiscal code is the first 13 characters of the card folder's name.
    EXPECT_EQ(r.fiscalCode, "XQZ5550001234");
    ASSERT_TRUE(r.receiptWritten);

    // Each document is its printed lines followed by blank lines; the raw
    // decoding keeps the title lines as printed, as the card's lines do.
    const Strings got = ReadLines(ReceiptTextPath());
    size_t at = 0;
    // Each expected document must appear line by line in order. Any blank lines after a document
    // are skipped before the next one is matched.
    for (size_t d = 0; d < card_.documents.size(); ++d) {
        for (const std::string& want : card_.documents[d]) {
            ASSERT_LT(at, got.size()) << "document " << d << " is cut short";
            EXPECT_EQ(got[at], want) << "document " << d << ", line " << at;
            ++at;
        }
        while (at < got.size() && got[at].empty())
            ++at;
    }
    EXPECT_EQ(at, got.size()) << "nothing after the day's documents";
}

TEST_P(DeviceLibraryEndToEnd, CommandsAnswerTheirReplyOrSayWhyNot) {
    // Before Open, Execute fails with a message rather than sending anything.
    TExecuteResult closed = device_->Execute(17, "");
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.message, "command 17 was not sent (unknown Id or no connection)");
    device_->Open();
    ASSERT_TRUE(device_->Active());
    const TExecuteResult head = device_->Execute(1, "HEAD");
    ASSERT_TRUE(head.ok) << head.message;
    EXPECT_EQ(head.reply, "OK:01HEAD");
    EXPECT_EQ(sim_->Commands(), Strings{"01HEAD"});
    const Strings rows = device_->Commands();
    // Each row is tab-separated: the Id, a number, a two-character code and a description.
    ASSERT_EQ(rows.size(), 62u);
    EXPECT_EQ(rows[0], "1\t48\t01\tHead message set");

    TSimFaults silent;
    silent.silent = true;
    // The emulator stays silent from here on, so a command sent after reconnecting gets no answer.
    sim_->SetFaults(silent);
    TConnection c;
    c.type = GetParam() ? 1 : 0;
    c.port = sim_->PtyPath();
    c.ip = "127.0.0.2";
    device_->Close();
    device_->Config(c, 100, 0); // one attempt of 200 ms
    device_->Open();
    ASSERT_TRUE(device_->Active());
    const TExecuteResult unanswered = device_->Execute(17, "");
    // A timeout is reported as code -1, which differs from the -2 returned for a refused call made
    // during a read.
    EXPECT_EQ(unanswered.code, -1);
    EXPECT_EQ(unanswered.message, "the device did not answer");
}

// Test names end in Udp or Pty instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(Faces, DeviceLibraryEndToEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Udp" : "Pty"; });

// The library's own session with the emulated register, one test each.
class DeviceLibrarySession : public ::testing::Test {
protected:
    void SetUp() override {
        TSimOptions o;
        o.cardFolder = WriteDayCard().folder;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        lib_ = std::make_unique<TDeviceLibrary>();
        ASSERT_TRUE(lib_->Loaded()) << lib_->Status().message;
        // DllFromCreate runs only after the load is confirmed, and TearDown calls DllFromDestroy
        // only when the library is loaded.
        lib_->DllFromCreate();
    }
    void TearDown() override {
        if (lib_ && lib_->Loaded()) lib_->DllFromDestroy();
        sim_->Stop();
    }
    // The line speed the pseudo-terminal runs at now.
    speed_t LineSpeed() const {
        // This reads the output speed from the test's own descriptor for the pseudo-terminal,
        // opened in the test body.
        termios tio{};
        EXPECT_EQ(tcgetattr(terminal_, &tio), 0);
        return cfgetospeed(&tio);
    }

    std::unique_ptr<TDeviceSim> sim_;
    std::unique_ptr<TDeviceLibrary> lib_;
    int terminal_ = -1;
};

TEST_F(DeviceLibrarySession, UnloadingKeepsTheTraceOfTheLastRead) {
    lib_->Config(2000, 2, 115200, 1, "", "127.0.0.2");
    lib_->Open();
    const std::string raw = (ejw::ScratchFolderForTest("unload") / "day.bin").string();
    // This uses UDP to the emulator's address, with the same settings as the UDP end-to-end case.
    ASSERT_TRUE(lib_->ReadRcptbyZDateEx("2403010000", "2403012359", raw.c_str(), nullptr, 1, 0, 0));
    const std::string trace = ejw::ReadFileText(ProgramPath("DEBUG.LOG"));
    EXPECT_NE(trace.find(">>>>>>Send data<<<<<<<<\r\n02 49 4e 46 4f 03 cf \r\n"), std::string::npos)
        << "the read's INFO request, CR LF";
    const std::string path = lib_->Path();
    lib_->DllFromDestroy();
    lib_.reset();
    // dlopen with RTLD_NOLOAD returns null only if the library is no longer mapped.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed loaded: its end was not seen";
    // Unloading must neither truncate the trace nor append anything to it.
    EXPECT_EQ(ejw::ReadFileText(ProgramPath("DEBUG.LOG")), trace);
}

TEST_F(DeviceLibrarySession, ConnectionTestOverBothLines) {
    TSimFaults faults;
    faults.onlyHandshakeId = 12345678; // the connection test's Id, and no other
    sim_->SetFaults(faults);
    lib_->Config(2000, 2, 115200, 0, sim_->PtyPath().c_str(), "");
    EXPECT_TRUE(lib_->Testcommunication());
    faults.onlyHandshakeId = 1;
    sim_->SetFaults(faults);
    EXPECT_FALSE(lib_->Testcommunication()) << "the register refuses the Id";
    // A port that does not exist fails the test and prints its error to stderr, which is captured
    // here.
    lib_->Config(2000, 2, 115200, 0, "/dev/torvaej-no-such-port", "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lib_->Testcommunication());
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Error opening /dev/torvaej-no-such-port!"),
        std::string::npos);

    // Over UDP the test is a ping; the emulated register's address answers.
    lib_->Config(2000, 2, 115200, 1, "", "127.0.0.2");
    EXPECT_TRUE(lib_->Testcommunication());
    // A string that is not an address cannot be pinged, so the test fails.
    lib_->Config(2000, 2, 115200, 1, "", "not an address");
    EXPECT_FALSE(lib_->Testcommunication());
}

TEST_F(DeviceLibrarySession, Speed4800KeepsTheHandshakeSpeedButRunsTheCommandPort) {
    terminal_ = ::open(sim_->PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    lib_->Config(2000, 2, 115200, 0, sim_->PtyPath().c_str(), "");
    // Configuring 4800 after 115200 is expected to keep 115200 for the handshake and use 4800 only
    // once Open runs.
    lib_->Config(2000, 2, 4800, 0, sim_->PtyPath().c_str(), "");
    ASSERT_TRUE(lib_->Testcommunication());
    EXPECT_EQ(LineSpeed(), B115200) << "the handshake ends at the speed chosen before";
    lib_->Open();
    ASSERT_TRUE(lib_->Active());
    EXPECT_EQ(LineSpeed(), B4800) << "the command port runs at the speed given";
    lib_->Close();
    ::close(terminal_);
}

TEST(DeviceLibrary, MissingLibraryIsReportedInPlainWords) {
    const fs::path empty = ejw::ScratchFolderForTest("nolib");
    // The library is looked up in an empty folder, so loading fails and the message names the full
    // path it tried.
    TDeviceLibrary lib(empty.string());
    EXPECT_FALSE(lib.Loaded());
    EXPECT_NE(lib.Status().message.find((empty / kDeviceLibraryName).string()), std::string::npos)
        << lib.Status().message;
    // When loading fails, the entry points stay null.
    EXPECT_EQ(lib.Config, nullptr);
    EXPECT_EQ(lib.ReadRcptbyZDateEx, nullptr);
}

TEST(DeviceLibrary, FileThatIsNoLibraryIsReported) {
    const fs::path dir = ejw::ScratchFolderForTest("badlib");
    // A text file under the library's name exists but is not a shared object, so loading fails
    // with a message saying it cannot be loaded.
    std::ofstream(dir / kDeviceLibraryName) << "not a shared object";
    TDeviceLibrary lib(dir.string());
    EXPECT_FALSE(lib.Loaded());
    EXPECT_NE(lib.Status().message.find("cannot be loaded"), std::string::npos)
        << lib.Status().message;
    EXPECT_EQ(lib.Execute, nullptr);
}

} // namespace
} // namespace torvaej
