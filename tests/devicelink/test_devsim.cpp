// The links against the emulated register, over a pseudo-terminal and UDP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include "devicelink/fplink.h"
#include "devicelink/framelink.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "ejrecords/sdcard.h"
#include "tests/support/devimages.h"
#include "tests/support/ejwriter.h"
#include "tests/support/yearcard.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

using namespace ejw;

// Each test gets its own emulator, started from a freshly written one-day card and stopped in
// TearDown. SetUp asserts the seven documents of that day, and every count and number list below
// relies on them. Link and Read drive the journal reader (TEthFpComm), while the frame-protocol
// tests build their own TDudeZEdeComm on the same pseudo-terminal.
class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        TSimOptions o;
        o.cardFolder = ejw::WriteOneDayCard(ProgramPath("devsim-card"));
        o.packetSize = 200;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        ASSERT_EQ(sim_->DocumentCount(), 7u);
    }
    void TearDown() override { sim_->Stop(); }

    TEthFpComm& Link(bool udp) {
        link_ = std::make_unique<TEthFpComm>();
        link_->ConnType = udp ? 1 : 0;
        link_->IP = "127.0.0.2";
        link_->CommName = sim_->PtyPath();
        link_->SetBaudRate(TBaudRate::tbr115200);
        link_->RetryInterval = 2000; // the device answers; a dropped packet costs one interval
        return *link_;
    }

    // Reads receipts from..to through the link the way a journal read does.
    TRawDecodeResult Read(TEthFpComm& link, const std::string& request) {
        const std::string file = ProgramPath("devsim-read.hex");
        link.OpenLink();
        // The && means the file is unescaped only after a successful read. Kind 99 makes
        // ReadDocuments send INFO and LEMA before the request, as the request log in the UDP test
        // shows. The link is closed and the file decoded even when the read failed, so the decoded
        // status still reports what was saved.
        const bool ok = link.ReadDocuments(file, request, 99) && TEthFpComm::UnescapeFile(file);
        link.CloseLink();
        EXPECT_TRUE(ok);
        return DecodeRawFile(file, 0);
    }

    std::unique_ptr<TDeviceSim> sim_;
    std::unique_ptr<TEthFpComm> link_;
};

// After a handshake and one good block come two device behaviours. A busy answer must fail the
// command after a single frame, with no retry. A silent device must fail it once its retries run
// out.
TEST_F(Emulated, FrameProtocolHandshakeAndFaults) {
    TDudeZEdeComm link;
    link.CommName = sim_->PtyPath();
    link.RetryInterval = 2000;
    link.OpenLink();
    EXPECT_TRUE(link.Handshake(12345678, false));
    EXPECT_TRUE(link.SendBlock(1, 16));

    TSimFaults busy;
    busy.frameAnswer = 0x05;
    sim_->SetFaults(busy);
    // The count is taken just before the busy command, so the difference counts only that
    // command's frames and not the handshake or the first block.
    const int before = sim_->FramesReceived();
    EXPECT_FALSE(link.SendBlock(1, 17)) << "busy fails a command at once";
    EXPECT_EQ(sim_->FramesReceived() - before, 1);

    TSimFaults silent;
    silent.silent = true;
    sim_->SetFaults(silent);
    // With the device silent, every wait runs to its end, so a 20 ms interval keeps the three
    // retries short.
    link.RetryInterval = 20;
    link.SetRetryCount(3);
    EXPECT_FALSE(link.SendBlock(1, 18));
    link.CloseLink();
}

// kProgramFrameLink selects the program variant of the frame link. ReadInfo fills DataArea from
// the device's answer, and the emulator is expected to put 9 in DataArea[8].
TEST_F(Emulated, ProgramLinkReadsTheDeviceKind) {
    TDudeZEdeComm link(kProgramFrameLink);
    link.CommName = sim_->PtyPath();
    link.FixedWait = std::chrono::milliseconds(2000);
    link.OpenLink();
    ASSERT_TRUE(link.Handshake(1234, false));
    ASSERT_TRUE(link.ReadInfo());
    EXPECT_EQ(link.DataArea[8], 9);
    link.CloseLink();
}

TEST_F(Emulated, UdpReadByNumberGivesTheCardsDocuments) {
    TEthFpComm& link = Link(true);
    std::vector<int32_t> progress;
    // Progress is only checked to have been reported at least once; the exact counts depend on how
    // the answer is cut into packets.
    link.OnProgress = [&](int32_t n) { progress.push_back(n); };
    const TRawDecodeResult r = Read(link, "S0000000002000000000410");
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.fiscalCode, "XQZ5550001234");
    EXPECT_EQ(r.records, 3) << "receipts 2, 3 and 4";
    // True when any decoded line contains part, so receipts are found by their item names without
    // depending on line order.
    const auto has = [&](const std::string& part) {
        for (const std::string& l : r.lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Towar 2"));
    EXPECT_TRUE(has("Towar 4"));
    EXPECT_FALSE(has("Towar 5"));
    EXPECT_FALSE(progress.empty());
    // INFO and LEMA are the preparatory requests of kind 99. The third entry is the document
    // request itself and is not checked here.
    const std::vector<std::string> requests = sim_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "INFO");
    EXPECT_EQ(requests[1], "LEMA");
}

// Packet 2 arrives with a broken checksum and packet 3 never arrives, so the read must recover
// from one of each and still decode every document.
TEST_F(Emulated, SerialReadByDateWithSpoiledPackets) {
    TSimFaults faults;
    faults.corruptPacket = 2;
    faults.dropPacket = 3;
    sim_->SetFaults(faults);
    TEthFpComm& link = Link(false);
    // Over the serial face the device is woken by a frame-protocol handshake before the read; this
    // is the single frame that FramesReceived counts below.
    ASSERT_TRUE(link.WakeDevice());
    const TRawDecodeResult r = Read(link, "D240301000024030123590");
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.records, 7) << "every document of the day, type 0 = all";
    EXPECT_EQ(sim_->FramesReceived(), 1) << "the wake-up handshake";
    // The broken packet and the missing one were each asked for again.
    const std::vector<std::string> sent = sim_->HostSent();
    // One NAK answers the corrupt packet at once. The other follows the wait for the dropped
    // packet, which is also why exactly one "Retry: 1" line appears in the trace.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "NAK"), 2);
    EXPECT_EQ(std::count(link.TraceLog.begin(), link.TraceLog.end(), ">>>>>>Retry: 1 <<<<<<<<"), 1)
        << "the silence after the dropped packet";
}

TEST_F(Emulated, RefusedReadFails) {
    TSimFaults rcr;
    rcr.rcr = true;
    sim_->SetFaults(rcr);
    TEthFpComm& link = Link(true);
    // With two attempts, the refused request is sent twice, each refusal is answered with an ACK,
    // and ReadDocuments then gives up.
    link.SetRetryCount(2);
    link.OpenLink();
    EXPECT_FALSE(
        link.ReadDocuments(ProgramPath("devsim-refused.hex"), "S0000000001000000000510", 99));
    link.CloseLink();
    // Each refusal is acknowledged; the request goes out again, and nothing else.
    // Over UDP the last ACK may still be on its way to the device.
    std::vector<std::string> sent;
    // Polls HostSent every 5 ms for up to 5 s, until the last two entries are the request and its
    // ACK. If that never happens, the comparison below runs on whatever was sent and fails showing
    // the full list.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        sent = sim_->HostSent();
        if (sent.size() >= 2 && sent.back() == "ACK" &&
            sent[sent.size() - 2] == "S0000000001000000000510")
            break;
    }
    // std::find takes the first copy of the document request, so anything the host sent before it
    // is left out of the comparison. What must follow is exactly request, ACK, request, ACK.
    const auto request = std::find(sent.begin(), sent.end(), "S0000000001000000000510");
    ASSERT_NE(request, sent.end());
    EXPECT_EQ(std::vector<std::string>(request, sent.end()),
              (std::vector<std::string>{"S0000000001000000000510", "ACK", "S0000000001000000000510",
                                        "ACK"}));
}

// Each body goes straight to AnswerData without a link, and TSdCardData parses the answer. The
// expected list is the SNo of each receipt in answer order, and it is empty when nothing matches.
TEST_F(Emulated, DocumentRequestsPickByDateTypeAndOnlyDpc) {
    const struct {
        const char* what;
        std::string body;
        std::vector<int64_t> numbers;
    } cases[] = {
        // The day: receipts 1-5 at 09:11-09:15, a non-fiscal document 6 at
        // 12:00, the Z report 7 at 22:00.
        {"old form, hour bounds", "ND240301092403011210", {1, 2, 3, 4, 5, 6}},
        {"old form, minute bounds", "ND2403010900240301120010", {1, 2, 3, 4, 5, 6}},
        {"old form, one minute", "TD2403010913240301091310", {3}},
        {"new form, all types", "D24030100002403012359100", {1, 2, 3, 4, 5, 6, 7}},
        {"new form, Z reports", "D24030100002403012359120", {7}},
        {"only DPC, all types", "D24030100002403012359101", {1, 2, 3, 4, 5, 6}},
        {"only DPC, non-fiscal", "D24030100002403012359141", {6}},
        {"only DPC, Z reports", "D24030100002403012359121", {}},
        {"by number", "S0000000002000000000410", {2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at true proves that AnswerData cleared the flag rather than leaving it
        // untouched.
        bool refused = true;
        TSdCardData card;
        card.PrintTextOnly = true;
        card.ReadBuffer(sim_->AnswerData(c.body, refused));
        EXPECT_FALSE(refused);
        std::vector<int64_t> numbers;
        for (const TReceipt& r : card.Receipts)
            numbers.push_back(r.EJHeadInfo.SNo);
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST_F(Emulated, CheckDataRecordsReachTheDevice) {
    // Over the pseudo-terminal too, where a raw 0x03 inside a record must not
    // be taken for the end of the frame.
    const std::vector<uint8_t> record = {'M', 0x31, 0xFF, 0x01, 0x30};
    // withEtx carries 0x03 twice and a 0x00, and it ends with a byte after the last 0x03. A
    // receiver that ended the frame at a raw ETX would therefore cut the record short.
    const std::vector<uint8_t> withEtx = {'M', 0x31, 0x03, 0x00, 0x12, 0x34, 0x03, 0x56};
    for (bool udp : {true, false}) {
        TEthFpComm& link = Link(udp);
        link.OpenLink();
        EXPECT_TRUE(link.SendRecord(record)) << udp;
        EXPECT_TRUE(link.SendRecord(withEtx)) << udp;
        link.CloseLink();
    }
    // Four records come back, two per face in send order: UDP first (indexes 0 and 1), then the
    // pseudo-terminal (2 and 3). Index 3 is the serial copy of the record with ETX bytes.
    const auto records = sim_->CheckRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], record);
    EXPECT_EQ(records[1], withEtx);
    EXPECT_EQ(records[3], withEtx);
}

// ---- Controller commands ----------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Each wire frame is C0, the sequence, AA 55, the escaped text, the escaped checksum, then C0 C0
// C0. Here the checksum is 0xFF minus the low byte of the sum of sequence, AA, 55 and the raw
// text: 0x20+0xAA+0x55+0x34+0x30 = 0x183, and 0xFF-0x83 = 0x7C. A C0 becomes DB DC and a DB
// becomes DB DD, in the text or in the checksum.
TEST(CommandFrameCodec, KnownWireBytes) {
    const struct {
        const char* name;
        uint8_t sequence;
        std::string text;
        Bytes wire;
    } cases[] = {
        {"first serial command",
         0x20,
         "40",
         {0xC0, 0x20, 0xAA, 0x55, 0x34, 0x30, 0x7C, 0xC0, 0xC0, 0xC0}},
        {"checksum 0xC0 escaped",
         0x01,
         "?",
         {0xC0, 0x01, 0xAA, 0x55, 0x3F, 0xDB, 0xDC, 0xC0, 0xC0, 0xC0}},
        {"text 0xDB escaped",
         0x02,
         "\xDB",
         {0xC0, 0x02, 0xAA, 0x55, 0xDB, 0xDD, 0x23, 0xC0, 0xC0, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ctlframe::Encode(c.sequence, c.text), c.wire);
        const auto back = ctlframe::Decode(c.wire);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->sequence, c.sequence);
        EXPECT_EQ(back->text, c.text);
    }
}

TEST(CommandFrameCodec, BrokenFramesDecodeToNothing) {
    // A frame closed by a single C0 decodes too, so Decode does not need the three closing bytes
    // that Encode writes.
    const Bytes ok = {0xC0, 0x20, 0xAA, 0x55, 0x4F, 0x4B, 0x46, 0xC0};
    const auto good = ctlframe::Decode(ok);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->text, "OK");
    // Flips the low bit of every byte between the two C0 delimiters: the sequence, both header
    // bytes, each text byte and the checksum. Each change must make Decode fail.
    for (size_t at = 1; at + 1 < ok.size(); ++at) {
        Bytes bad = ok;
        bad[at] ^= 0x01;
        EXPECT_FALSE(ctlframe::Decode(bad).has_value()) << "byte " << at << " changed";
    }
    // A DB followed by 00 is not one of the two escapes, and a DB at the very end has no partner.
    // The short frame must be refused as well.
    const Bytes brokenEscape = {0xC0, 0x20, 0xAA, 0x55, 0xDB, 0x00, 0x4F, 0x4B, 0x46, 0xC0};
    const Bytes escapeAtEnd = {0xC0, 0x20, 0xAA, 0x55, 0x4F, 0x4B, 0x46, 0xDB};
    const Bytes tooShort = {0xC0, 0x20, 0xAA, 0x55, 0x8A, 0xC0};
    for (const Bytes& bad : {brokenEscape, escapeAtEnd, tooShort})
        EXPECT_FALSE(ctlframe::Decode(bad).has_value());
}

// The controller's end of the line: the pseudo-terminal's other side, or a UDP
// socket on 127.0.0.1 talking to the emulator's address.
class THost {
public:
    THost(bool udp, const std::string& ptyPath) : udp_(udp) {
        if (udp) {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
            sockaddr_in device{};
            device.sin_family = AF_INET;
            device.sin_port = htons(5011);
            inet_pton(AF_INET, "127.0.0.2", &device.sin_addr);
            EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
            EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&device), sizeof device), 0);
        } else {
            fd_ = open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
                // Raw mode turns off the line discipline, so C0, DB and control bytes pass both
                // ways unchanged, and reads return bytes as they come rather than by line.
                cfmakeraw(&tio);
                tcsetattr(fd_, TCSANOW, &tio);
            }
        }
        EXPECT_GE(fd_, 0);
    }
    ~THost() {
        if (fd_ >= 0) close(fd_);
    }
    // Copying is deleted so the descriptor has a single owner and is closed once.
    THost(const THost&) = delete;
    THost& operator=(const THost&) = delete;

    void Send(const Bytes& wire) {
        EXPECT_EQ(write(fd_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    }

    // One reply: a datagram, or serial bytes up to the closing C0 C0 C0.
    Bytes Receive() {
        Bytes got;
        // Waits at most 2 s in all, polling only for what remains of that time. A datagram is
        // taken whole in one read, while serial bytes are collected until Complete. On a time-out,
        // a failed poll or a failed read it returns what it has, possibly nothing, and
        // ctlframe::Decode then yields no value.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!Complete(got)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buffer[2048];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
            if (udp_) break;
        }
        return got;
    }

private:
    // A reply needs at least five bytes, its last three C0, and some byte that is not C0, so a run
    // of bare delimiters is not taken for a reply.
    static bool Complete(const Bytes& b) {
        return b.size() >= 5 && b[b.size() - 1] == 0xC0 && b[b.size() - 2] == 0xC0 &&
               b[b.size() - 3] == 0xC0 &&
               std::any_of(b.begin(), b.end(), [](uint8_t c) { return c != 0xC0; });
    }
    bool udp_;
    int fd_ = -1;
};

// Sequence 40 goes over the pseudo-terminal and 41 over UDP, each with a text holding both C0 and
// DB. The emulator echoes the text after "OK:" under the same sequence, and Commands lists the two
// texts in that order.
TEST_F(Emulated, CommandsAreAnsweredOnBothFaces) {
    // Parameters holding both bytes that need escapes.
    const std::string texts[2] = {std::string("01HEAD\xC0\xDB"), std::string("30\xDB\xC0"
                                                                             "1,50")};
    for (int udp = 0; udp < 2; ++udp) {
        SCOPED_TRACE(udp ? "udp" : "pty");
        THost host(udp, sim_->PtyPath());
        host.Send(ctlframe::Encode(static_cast<uint8_t>(40 + udp), texts[udp]));
        const auto reply = ctlframe::Decode(host.Receive());
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->sequence, 40 + udp);
        EXPECT_EQ(reply->text, "OK:" + texts[udp]);
    }
    EXPECT_EQ(sim_->Commands(), std::vector<std::string>(std::begin(texts), std::end(texts)));
}

TEST_F(Emulated, BadCommandFramesAreNotAnswered) {
    // In an encoded "40" frame, byte 6 is the checksum (C0, sequence, AA, 55, 34, 30, checksum)
    // and byte 3 is the header's 55.
    Bytes badChecksum = ctlframe::Encode(5, "40");
    badChecksum[6] ^= 0x01;
    Bytes badHeader = ctlframe::Encode(5, "40");
    badHeader[3] = 0x56;
    // The DB here is followed by 00, which is not one of the two escapes.
    const Bytes brokenEscape = {0xC0, 0x05, 0xAA, 0x55, 0x34, 0xDB,
                                0x00, 0x30, 0x97, 0xC0, 0xC0, 0xC0};
    const struct {
        const char* name;
        Bytes wire;
    } cases[] = {
        {"checksum", badChecksum},
        {"header", badHeader},
        {"escape", brokenEscape},
        {"sequence 0", ctlframe::Encode(0, "40")},
        {"sequence 100", ctlframe::Encode(100, "40")},
    };
    // good counts the valid frames sent: ten in all, five cases on each face. Commands must hold
    // exactly that many "41" entries, which shows no bad frame reached the command list. This
    // includes sequences 0 and 100, which are encoded correctly yet must be refused.
    int good = 0;
    for (int udp = 0; udp < 2; ++udp) {
        THost host(udp, sim_->PtyPath());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(udp ? "udp " : "pty ") + c.name);
            // Frames are answered in order, so an answer to the bad one would come first.
            host.Send(c.wire);
            host.Send(ctlframe::Encode(9, "41"));
            ++good;
            const auto reply = ctlframe::Decode(host.Receive());
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->sequence, 9);
            EXPECT_EQ(reply->text, "OK:41");
        }
    }
    EXPECT_EQ(sim_->Commands(), std::vector<std::string>(static_cast<size_t>(good), "41"));
}

// ---- Program download -------------------------------------------------------

uint16_t ImageChecksum(const Bytes& image) {
    return static_cast<uint16_t>(std::accumulate(image.begin(), image.end(), 0u));
}

// The host's side of a download, step by step as the downloader takes it
// (less its pause before the first block, which the emulator does not need).
// Returns the step that failed, empty when all were accepted.
std::string Download(TDudeZEdeComm& link, const Bytes& image, bool pulse = true,
                     const std::function<void(size_t block)>& beforeBlock = nullptr) {
    // Blocks 0 to 15, the first 4096 bytes, are never sent, because the device holds them as its
    // loader. Blocks 16 up to size/256 - 1 follow the start block: 4096 bytes send none, 4352 send
    // block 16 only, and 8192 send blocks 16 to 31. The announcement is the little-endian word at
    // bytes size-4 and size-3, so the image needs at least four bytes.
    const size_t size = image.size();
    if (!link.WakeUp()) return "wake-up";
    if (!link.Handshake(1234, true)) return "handshake";
    if (!link.SendParam(0, static_cast<uint16_t>(image[size - 4] | image[size - 3] << 8)))
        return "announcement";
    if (pulse && !link.Pulse()) return "pulse";
    // The start block carries 66 FE in its first two bytes; the rest of DataArea is left as it
    // was.
    link.DataArea[0] = 0x66;
    link.DataArea[1] = 0xFE;
    if (!link.SendBlock(15, 0)) return "start";
    for (size_t block = 16; block < size / 256; ++block) {
        // beforeBlock runs before each data block is copied in, so a test can change the link
        // between blocks.
        if (beforeBlock) beforeBlock(block);
        std::copy_n(image.begin() + static_cast<long>(block * 256), 256, link.DataArea.begin());
        if (!link.SendBlock(15, static_cast<uint16_t>(block)))
            return "block " + std::to_string(block);
    }
    if (!link.SendParam(1, ImageChecksum(image))) return "checksum";
    return {};
}

// The download link is opened after the emulator starts and closed before it stops, the reverse
// order of SetUp.
class Downloads : public Emulated {
protected:
    void SetUp() override {
        Emulated::SetUp();
        download_.CommName = sim_->PtyPath();
        download_.RetryInterval = kAnswered;
        download_.SetRetryCount(2);
        download_.WakeUpPause = std::chrono::milliseconds(10);
        download_.OpenLink();
    }
    void TearDown() override {
        download_.CloseLink();
        Emulated::TearDown();
    }
    // The image's first kLoaderSize bytes, handed to the emulator as the loader it already holds.
    static Bytes Loader(const Bytes& image) {
        return Bytes(image.begin(), image.begin() + kLoaderSize);
    }
    // Waits for an answer that must come, and for one that is known not to.
    static constexpr int32_t kAnswered = 2000, kSilent = 40;
    TDudeZEdeComm download_;
};

TEST_F(Downloads, DeviceChecksTheImage) {
    const struct {
        const char* name;
        size_t size;
        bool ownLoader; // the device holds the image's first 4096 bytes
        bool pulse;
        std::string failedStep;
    } cases[] = {
        {"no block to send", 4096, true, true, ""},
        {"one block", 4352, true, true, ""},
        {"sixteen blocks", 8192, true, true, ""},
        {"other loader: checksum refused", 4352, false, true, "checksum"},
        {"no pulse: start block refused", 4352, true, false, "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = ejw::ProgramImage(c.size);
        sim_->SetLoader(c.ownLoader ? Loader(image) : Bytes{});
        EXPECT_EQ(Download(download_, image, c.pulse), c.failedStep);

        const TFirmwareResult fw = sim_->LastFirmware();
        const bool started = c.failedStep != "start";
        // Once the start block is accepted, the count is size/256 - 16: 4096 gives 0, 4352 gives 1
        // and 8192 gives 16, each block 256 bytes. Without the pulse the start block is refused
        // and nothing after it is recorded. The announcement, sent before the pulse, is recorded
        // either way.
        const int blocks = started ? static_cast<int>(c.size / 256 - 16) : 0;
        EXPECT_TRUE(fw.connected);
        EXPECT_EQ(fw.announcement,
                  static_cast<uint16_t>(image[c.size - 4] | image[c.size - 3] << 8));
        EXPECT_EQ(fw.pulsed, c.pulse);
        EXPECT_EQ(fw.started, started);
        EXPECT_EQ(fw.blocks, blocks);
        EXPECT_EQ(fw.bytes, static_cast<size_t>(blocks) * 256);
        EXPECT_EQ(fw.finished, started);
        EXPECT_EQ(fw.checksumAnnounced, started ? ImageChecksum(image) : 0);
        EXPECT_EQ(fw.match, c.failedStep.empty());
        // With its own loader the emulator's sum covers loader and received blocks, matching the
        // full image. With no loader it covers only the received blocks, so it falls short by the
        // loader's sum and the checksum step fails. The loader's sum must be non-zero for these
        // two cases to differ.
        if (c.ownLoader && started) {
            EXPECT_EQ(fw.checksumComputed, ImageChecksum(image));
            EXPECT_EQ(fw.image, image);
        } else if (started) {
            EXPECT_NE(ImageChecksum(Loader(image)), 0) << "the case needs a loader that counts";
            EXPECT_EQ(fw.checksumComputed,
                      static_cast<uint16_t>(ImageChecksum(image) - ImageChecksum(Loader(image))));
        }
    }
}

// The first download stops after its start block when block 16 goes unanswered. The second, full
// download must start over, so the emulator counts one block, not two, and the image matches.
TEST_F(Downloads, RestartAfterAFailedFirstBlockStartsAfresh) {
    const Bytes image = ejw::ProgramImage(4352);
    sim_->SetLoader(Loader(image));
    ASSERT_TRUE(download_.WakeUp() && download_.Handshake(1234, true) &&
                download_.SendParam(0, 1) && download_.Pulse());
    download_.DataArea.fill(0);
    download_.DataArea[0] = 0x66;
    download_.DataArea[1] = 0xFE;
    ASSERT_TRUE(download_.SendBlock(15, 0));
    TSimFaults silent;
    silent.silent = true;
    sim_->SetFaults(silent);
    // The silent device costs only a short wait, and the interval is back at kAnswered before the
    // full download.
    download_.RetryInterval = kSilent;
    EXPECT_FALSE(download_.SendBlock(15, 16));
    download_.RetryInterval = kAnswered;
    sim_->SetFaults({});

    EXPECT_EQ(Download(download_, image), "");
    const TFirmwareResult fw = sim_->LastFirmware();
    EXPECT_EQ(fw.blocks, 1);
    EXPECT_TRUE(fw.match);
    EXPECT_EQ(fw.image, image);
}

// With stopAfterBlock 2 the emulator answers blocks 16 and 17 and then falls silent, so block 18
// fails. Clearing the faults lets a new download run from the wake-up to the end.
TEST_F(Downloads, DeviceThatStopsAnsweringFailsTheNextBlock) {
    TSimFaults faults;
    faults.stopAfterBlock = 2;
    sim_->SetFaults(faults);
    const Bytes image = ejw::ProgramImage(8192);
    sim_->SetLoader(Loader(image));
    // Block 18 goes unanswered: only its waits are short.
    EXPECT_EQ(Download(download_, image, true,
                       [&](size_t block) {
                           if (block == 18) download_.RetryInterval = kSilent;
                       }),
              "block 18");
    EXPECT_EQ(sim_->LastFirmware().blocks, 2);
    EXPECT_FALSE(sim_->LastFirmware().finished);

    download_.RetryInterval = kAnswered;
    sim_->SetFaults({}); // it answers again, and a new download goes through
    EXPECT_EQ(Download(download_, image), "");
    EXPECT_TRUE(sim_->LastFirmware().match);
}

// Only one frame reaches the emulator in all, so the refused handshake is not repeated, and the
// emulator never records a connection.
TEST_F(Downloads, RefusedHandshakeEndsAtOnce) {
    TSimFaults refuse;
    refuse.frameAnswer = 0x55;
    sim_->SetFaults(refuse);
    const int before = sim_->FramesReceived();
    EXPECT_EQ(Download(download_, ejw::ProgramImage(4352)), "handshake");
    EXPECT_EQ(sim_->FramesReceived() - before, 1);
    EXPECT_FALSE(sim_->LastFirmware().connected);
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

// The year card gives more than 700 documents, read over UDP only, since pty is false. The decode
// must reach the end of the file (Stop::End) with one record per emulated document, so no escaped
// byte in a number or counter broke the stream.
TEST(DevsimYearCard, AReadPastDocument219DecodesWhole) {
    // Numbers and counters pass 219 (0xDB), the link's escape byte.
    const std::string folder = ProgramPath("year-card/") + ejw::kYearCardFolder;
    ejw::WriteYearCard(folder, 400);
    TSimOptions o;
    o.cardFolder = folder;
    o.pty = false;
    TDeviceSim sim(o);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ASSERT_GT(sim.DocumentCount(), 700u);
    TEthFpComm link;
    link.ConnType = 1;
    link.IP = "127.0.0.2";
    link.RetryInterval = 2000;
    const std::string file = ProgramPath("year-card.bin");
    link.OpenLink();
    const bool read = link.ReadDocuments(file, "S00000000019999999999100", 99);
    link.CloseLink();
    // The link is closed and the emulator stopped before any ASSERT can return early.
    sim.Stop();
    ASSERT_TRUE(read);
    ASSERT_TRUE(TEthFpComm::UnescapeFile(file));
    const TRawDecodeResult r = DecodeRawFile(file, 0);
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.stop, TRawDecodeResult::Stop::End) << r.message;
    EXPECT_EQ(static_cast<size_t>(r.records), sim.DocumentCount());
}

// Every " pty >> " line is joined, so the handshake bytes are found whichever line holds them. Of
// the " pty << " lines only the last is kept, and it must show an answer starting with 02.
TEST(DevsimTrace, EveryExchangeIsWrittenInHex) {
    TSimOptions o;
    o.udp = false;
    o.traceFile = ProgramPath("devsim-trace.txt");
    TDeviceSim sim(o);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    TDudeZEdeComm link;
    link.CommName = sim.PtyPath();
    link.RetryInterval = 2000;
    link.OpenLink();
    EXPECT_TRUE(link.Handshake(12345678, false));
    link.CloseLink();
    sim.Stop();
    std::ifstream in(o.traceFile);
    std::string line, received, answered;
    while (std::getline(in, line)) {
        if (line.find(" pty >> ") != std::string::npos) received += line;
        if (line.find(" pty << ") != std::string::npos) answered = line;
    }
    EXPECT_NE(received.find(" 03 8e 81 80 f8"), std::string::npos) << received.substr(0, 80);
    EXPECT_NE(answered.find("<< 02"), std::string::npos) << answered;
}

} // namespace
} // namespace torvaej
