// The fiscal printer link: framing, the receive handler, the frame check, and
// whole transfers against a scripted device on a pseudo-terminal or on UDP
// (127.0.0.2:5011, the link's socket on 0.0.0.0:5011).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "devicelink/fplink.h"
#include "devicelink/notify.h"
#include "devicelink/udp.h"
#include "tests/support/fakepeer.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Link = TEthFpComm;
using Check = TEthFpComm::TFrameCheck;

// Copies the characters of text as bytes. F frames a body as the link sends it: STX, the body,
// ETX, then a checksum that brings the byte sum of the whole frame to zero.
Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
Bytes F(std::string_view body) {
    return Link::Frame(body);
}
Bytes F(const Bytes& body) {
    return Link::Frame(body);
}
// kEnd is the frame of an empty body (02 + 03 + FB = 0x100), which ClassifyFrame takes as end of
// data.
const Bytes kAck{0x06};
const Bytes kNak{0x15};
const Bytes kEnd{0x02, 0x03, 0xFB};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Reads the whole file; a missing file gives an empty vector.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens for writing without append, so any earlier content is replaced.
void WriteFile(const fs::path& path, const Bytes& content) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

// Keeps, in order, the trace lines that begin with prefix; the tests use it to pick out the retry
// lines.
std::vector<std::string> Lines(const std::vector<std::string>& log, std::string_view prefix) {
    std::vector<std::string> hits;
    for (const auto& line : log)
        if (line.starts_with(prefix)) hits.push_back(line);
    return hits;
}

using ejw::TFakePeer;
using Wire = TFakePeer::Wire;

// The device hears frames from STX to the byte after ETX, and control bytes
// outside frames, however the wire cuts them.
TFakePeer::Cutter FramesAndControlBytes() {
    // unit and etx live in the mutable lambda, so a frame cut across blocks continues in the next
    // call. An STX opens a unit, and an ETX marks the next byte as the checksum that closes it.
    // Outside a unit only ACK and NAK are kept and every other byte is dropped. The block 41 02 5A
    // 03 A3 06 yields the units 02 5A 03 A3 and 06.
    return [unit = Bytes(), etx = false](const Bytes& block) mutable {
        std::vector<Bytes> units;
        for (uint8_t b : block) {
            if (!unit.empty()) {
                unit.push_back(b);
                if (etx) {
                    units.push_back(std::exchange(unit, {}));
                    etx = false;
                } else if (b == 0x03) {
                    etx = true;
                }
            } else if (b == 0x02) {
                unit.push_back(b);
            } else if (b == 0x06 || b == 0x15) {
                units.push_back(Bytes{b});
            }
        }
        return units;
    };
}

// Runs on the peer's thread for every frame or control byte the device hears
// (every block as read, for a raw device); answers through Write.
using Script = std::function<void(TFakePeer& peer, const Bytes& heard)>;

// A raw listener gets an empty Cutter, so the script sees each block as read. With a null script
// the peer only records what it hears.
void Listen(TFakePeer& peer, Script script, bool raw = false) {
    peer.Start({.cut = raw ? TFakePeer::Cutter() : FramesAndControlBytes(),
                .onUnit = [script = std::move(script)](TFakePeer& p, size_t, const Bytes& heard) {
                    if (script) script(p, heard);
                }});
}

// ConnType 0 is the serial line and 1 is UDP; the IP stays empty for a pseudo-terminal peer.
void Configure(const TFakePeer& peer, Link& link) {
    link.ConnType = peer.Kind() == Wire::Pty ? 0 : 1;
    link.CommName = peer.Path();
    link.IP = peer.Kind() == Wire::Udp ? peer.Address() : "";
}

// A device that answers each known request with its list of frames: the next
// one on ACK, the same one again on NAK.
struct TDevice {
    // The key is the frame without its STX, ETX and checksum, so requests are matched by body
    // alone.
    std::map<Bytes, std::vector<Bytes>> answers = {}; // by request body
    int corruptEach = 0; // every frame goes out this often with a wrong checksum first
    bool resendOnNak = true;
    std::function<void(TFakePeer&)> beforeAnswer = nullptr; // runs when a request arrives

    // current points into answers, index is the frame last sent, and corruptLeft counts the broken
    // copies still owed for it.
    const std::vector<Bytes>* current = nullptr;
    size_t index = 0;
    int corruptLeft = 0;

    // A unit longer than one byte is a request: it picks its answer list (none for an unknown
    // body), restarts at the first frame and sends it. An ACK moves to the next frame, and past
    // the last one nothing is sent. Any other single byte resends the same frame unless
    // resendOnNak is false. With corruptEach 2, each frame goes out twice with its checksum XORed
    // by 5A before it goes out whole.
    void operator()(TFakePeer& peer, const Bytes& heard) {
        if (heard.size() > 1) {
            const auto it = answers.find(Bytes(heard.begin() + 1, heard.end() - 2));
            current = it == answers.end() ? nullptr : &it->second;
            index = 0;
            corruptLeft = corruptEach;
            if (beforeAnswer) beforeAnswer(peer);
        } else if (heard == kAck) {
            if (!current || ++index >= current->size()) return;
            corruptLeft = corruptEach;
        } else if (!resendOnNak) {
            return;
        }
        if (!current || index >= current->size()) return;
        Bytes frame = (*current)[index];
        if (corruptLeft > 0) {
            --corruptLeft;
            frame.back() ^= 0x5A;
        }
        peer.Write(frame);
    }
};

// Names each instantiated test Serial or Udp after its wire.
std::string KindName(const testing::TestParamInfo<Wire>& info) {
    return info.param == Wire::Pty ? "Serial" : "Udp";
}

// A folder of its own that is also the program folder (DEBUG.LOG goes there).
class FpLinkFixture : public testing::Test {
protected:
    // The folder name joins the process id with a counter, so tests in one process and parallel
    // test processes never share a folder. TORVAEJ_HOME is pointed at it, and TearDown restores or
    // unsets it.
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("fplink-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        if (const char* home = std::getenv("TORVAEJ_HOME")) oldHome_ = home;
        setenv("TORVAEJ_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (oldHome_)
            setenv("TORVAEJ_HOME", oldHome_->c_str(), 1);
        else
            unsetenv("TORVAEJ_HOME");
        std::error_code ignored;
        // Errors are ignored, so a folder that cannot be removed does not fail the test.
        fs::remove_all(dir_, ignored);
    }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::optional<std::string> oldHome_;
};

// ---- framing, frame check and receive handler, without a wire ----

TEST(FpLinkFrame, RequestsAreFramedWithZeroSumChecksum) {
    // Worked sum for INFO: 02+49+4E+46+4F+03 = 0x131, and 0x31 + CF = 0x100, so the frame sums to
    // zero modulo 256.
    EXPECT_EQ(F("INFO"), (Bytes{0x02, 0x49, 0x4E, 0x46, 0x4F, 0x03, 0xCF}));
    EXPECT_EQ(F(""), kEnd);
    // A body is sent as it is, zero bytes included.
    const Bytes body{0x00, 'F', 0x02, 0xFF};
    const Bytes frame = F(body);
    EXPECT_EQ(Bytes(frame.begin() + 1, frame.end() - 2), body);
    uint8_t sum = 0;
    for (uint8_t b : frame)
        sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
}

// A frame is Bad when its checksum, STX or ETX is off, or when it is shorter than STX, ETX and
// checksum. A good frame with an empty body, or a body starting with RFR, ends the data. A body
// starting with RCR is a failed end, and the match is case sensitive, so rcr is data.
TEST(FpLinkFrame, ClassifiesFramesByLengthAndBody) {
    Bytes badSum = F("DATA");
    badSum.back() ^= 1;
    Bytes noStx = F("DATA");
    noStx[0] = 'X';
    const Bytes etxMissing{0x02, 'A', 'B', 0xBD}; // sums to 0, no ETX before the checksum
    const struct {
        const char* name;
        Bytes frame;
        Check expected;
    } cases[] = {
        {"empty body", kEnd, Check::EndOfData},
        {"one byte", F("R"), Check::DataPacket},
        {"two bytes", F("RC"), Check::DataPacket},
        {"RFR", F("RFR"), Check::EndOfData},
        {"RFR and more", F("RFRxyz"), Check::EndOfData},
        {"RCR", F("RCR"), Check::FailedEnd},
        {"RCR and more", F("RCR12"), Check::FailedEnd},
        {"rcr is data", F("rcr"), Check::DataPacket},
        {"other", F("ABCDEF"), Check::DataPacket},
        {"bad checksum", badSum, Check::Bad},
        {"no STX", noStx, Check::Bad},
        {"no ETX", etxMissing, Check::Bad},
        {"nothing", {}, Check::Bad},
        {"STX alone", {0x02}, Check::Bad},
        {"STX ETX", {0x02, 0x03}, Check::Bad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Link::ClassifyFrame(c.frame), c.expected) << c.name;
}

// ResetAnswer(false) waits for a control byte. The first ACK or NAK completes the answer, and
// every other byte, STX and ETX included, is skipped; once Acknowledged, later bytes change
// nothing. Without any control byte the answer stays Receiving and no frame bytes are kept.
TEST(FpLinkReceive, ControlModeTakesTheFirstAckOrNak) {
    const struct {
        Bytes input;
        uint8_t control;
    } cases[] = {
        {{0x41, 0x15, 0x06}, 0x15},
        {{0x02, 0x03, 0x06, 0x15}, 0x06},
        {{0x06}, 0x06},
    };
    for (const auto& c : cases) {
        Link link;
        link.ResetAnswer(false);
        link.HandleReceived(c.input.data(), c.input.size());
        EXPECT_EQ(link.AnswerState(), Link::TAnswerState::Acknowledged);
        EXPECT_EQ(link.ControlByte(), c.control);
        // Later input does not replace a complete answer.
        link.HandleReceived(kNak.data(), 1);
        EXPECT_EQ(link.ControlByte(), c.control);
    }
    Link link;
    link.ResetAnswer(false);
    const Bytes noise{0x02, 'A', 0x03, 0x41};
    link.HandleReceived(noise.data(), noise.size());
    EXPECT_EQ(link.AnswerState(), Link::TAnswerState::Receiving);
    EXPECT_TRUE(link.Received().empty());
}

TEST(FpLinkReceive, DataModeAssemblesAFrameFromAnySplit) {
    // The body holds ACK, NAK, 00 and FF, which are plain data inside a frame.
    const Bytes frame = F(Concat({B("ab"), {0x06, 0x15, 0x00, 0xFF}, B("cd")}));
    // Bytes before the STX are dropped and bytes after the checksum ignored,
    // wherever the input is cut.
    const Bytes input = Concat({B("junk"), frame, B("after")});
    // Every cut from 0 to the full length is tried, empty halves included, so the frame must
    // assemble whichever piece STX, ETX or the checksum falls in.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        Link link;
        link.ResetAnswer(true);
        link.HandleReceived(input.data(), cut);
        link.HandleReceived(input.data() + cut, input.size() - cut);
        ASSERT_EQ(link.AnswerState(), Link::TAnswerState::FrameComplete) << "cut at " << cut;
        EXPECT_EQ(Bytes(link.Received().begin(), link.Received().end()), frame) << "cut at " << cut;
    }
    // An ETX before any STX makes the next byte a checksum: the junk is taken
    // as a frame, which the check rejects (and the device is asked again).
    Link link;
    link.ResetAnswer(true);
    const Bytes etxFirst = Concat({B("junk"), {0x03}, B("x"), frame});
    // The answer completes at the x after the ETX, so the real frame that follows is ignored, and
    // junk, 03, x is what fails the check.
    link.HandleReceived(etxFirst.data(), etxFirst.size());
    EXPECT_EQ(Bytes(link.Received().begin(), link.Received().end()),
              Concat({B("junk"), {0x03}, B("x")}));
    EXPECT_EQ(link.CheckFrame(), Check::Bad);
}

// In data mode a lone ACK before any STX still completes the wait as a control answer. After an
// STX, both ACK and NAK are stored as frame bytes and the frame stays open.
TEST(FpLinkReceive, LoneAckEndsTheWaitButAnAckInsideABlockIsData) {
    Link link;
    link.ResetAnswer(true);
    link.HandleReceived(kAck.data(), 1);
    EXPECT_EQ(link.AnswerState(), Link::TAnswerState::Acknowledged);
    EXPECT_EQ(link.ControlByte(), 0x06);

    link.ResetAnswer(true);
    const Bytes block{0x02, 0x06};
    link.HandleReceived(block.data(), block.size());
    link.HandleReceived(kNak.data(), 1); // a NAK is never a control byte while a frame is expected
    EXPECT_EQ(link.AnswerState(), Link::TAnswerState::Receiving);
    EXPECT_EQ(Bytes(link.Received().begin(), link.Received().end()), (Bytes{0x02, 0x06, 0x15}));
}

// A body of kReceiveBufferSize - 3, plus STX, ETX and checksum, fills the buffer exactly and is
// accepted. One byte more is cut where the buffer ends. That still completes the answer but fails
// the check, leaving ResultStream empty and the packet count at 0.
TEST(FpLinkReceive, OversizedFrameIsCutAtTheBufferAndRejected) {
    const struct {
        size_t body;
        Check expected;
    } cases[] = {
        {Link::kReceiveBufferSize - 3, Check::DataPacket}, // exactly fills the buffer
        {Link::kReceiveBufferSize - 2, Check::Bad},
        {5000, Check::Bad},
    };
    for (const auto& c : cases) {
        Link link;
        link.ResetAnswer(true);
        const Bytes frame = F(Bytes(c.body, 'A'));
        link.HandleReceived(frame.data(), frame.size());
        ASSERT_EQ(link.AnswerState(), Link::TAnswerState::FrameComplete) << c.body;
        EXPECT_LE(link.Received().size(), Link::kReceiveBufferSize);
        EXPECT_EQ(link.CheckFrame(), c.expected) << c.body;
        EXPECT_EQ(link.ResultStream.size(), c.expected == Check::DataPacket ? c.body : 0u);
        EXPECT_EQ(link.PacketCount(), c.expected == Check::DataPacket ? 1 : 0);
    }
    // After a rejected giant the next frame is taken normally.
    Link link;
    // ResetAnswer clears what the rejected giant left, so the next frame is read from its own STX
    // and only its body reaches ResultStream.
    link.ResetAnswer(true);
    const Bytes giant = F(Bytes(6000, 'A'));
    link.HandleReceived(giant.data(), giant.size());
    EXPECT_EQ(link.CheckFrame(), Check::Bad);
    link.ResetAnswer(true);
    const Bytes next = F("OK");
    link.HandleReceived(next.data(), next.size());
    EXPECT_EQ(link.CheckFrame(), Check::DataPacket);
    EXPECT_EQ(link.ResultStream, B("OK"));
}

TEST(FpLinkSettings, DefaultsAndRetryCountRange) {
    // A new link is serial (ConnType 0) and closed, runs at 9600 baud with an 800 ms interval and
    // five retries, and has tracing off. SetRetryCount clamps to 0..10: -1 becomes 0 and 11
    // becomes 10.
    Link link;
    EXPECT_EQ(link.ConnType, 0);
    EXPECT_FALSE(link.isActive());
    EXPECT_EQ(link.BaudRate(), TBaudRate::tbr9600);
    EXPECT_EQ(link.RetryInterval, 800);
    EXPECT_EQ(link.RetryCount(), 5);
    EXPECT_FALSE(link.TraceEnabled);
    for (auto [set, kept] : {std::pair{-1, 0}, {0, 0}, {10, 10}, {11, 10}}) {
        link.SetRetryCount(set);
        EXPECT_EQ(link.RetryCount(), kept) << set;
    }
}

// ---- escapes ----

class FpLinkUnescape : public FpLinkFixture {};

// DB D2 becomes 02, DB D3 becomes 03, and DB DB becomes one DB. A DB before any other byte is
// dropped and that byte kept, and a DB at the very end is dropped, so DB D2 DB D3 DB becomes 02
// 03. The x255 cases put the DB at offset 255 and its partner at 256.
TEST_F(FpLinkUnescape, ResolvesEscapesAcrossPieces) {
    const Bytes x255(255, 'x');
    const struct {
        const char* name;
        Bytes in, out;
    } cases[] = {
        {"example", {0xDB, 0xD2, 0xDB, 0xD3, 0xDB}, {0x02, 0x03}},
        {"D2 alone", {0x41, 0xD2, 0xD3}, {0x41, 0xD2, 0xD3}},
        {"DB DB is the escape byte itself", {0xDB, 0xDB, 0xD2}, {0xDB, 0xD2}},
        {"DB DB then an escape", {0xDB, 0xDB, 0xDB, 0xD2}, {0xDB, 0x02}},
        {"DB DB across 256", Concat({x255, {0xDB}, {0xDB}, B("y")}),
         Concat({x255, {0xDB}, B("y")})},
        {"DB other", {0xDB, 0x41, 0xDB, 0xD2, 0xD2}, {0x41, 0x02, 0xD2}},
        {"escape across 256", Concat({x255, {0xDB}, {0xD2}, B("y")}),
         Concat({x255, {0x02}, B("y")})},
        {"lone DB", {0xDB}, {}},
    };
    for (const auto& c : cases) {
        const std::string file = File("ej.bin");
        WriteFile(file, c.in);
        EXPECT_TRUE(Link::UnescapeFile(file)) << c.name;
        EXPECT_EQ(ReadFile(file), c.out) << c.name;
    }
}

TEST_F(FpLinkUnescape, EmptyOrMissingFileIsFalse) {
    // An empty file is refused but left in place; a missing file is refused and not created.
    const std::string file = File("empty.bin");
    WriteFile(file, {});
    EXPECT_FALSE(Link::UnescapeFile(file));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(Link::UnescapeFile(File("missing.bin")));
    EXPECT_FALSE(fs::exists(File("missing.bin")));
}

// ---- whole transfers, over the serial line and over UDP ----

class FpLinkWire : public FpLinkFixture, public testing::WithParamInterface<Wire> {
protected:
    // Answers that never time out get a long interval; tests that run into
    // time-outs set a short one.
    void Open(TFakePeer& peer, int32_t interval = 2000, int32_t retries = 5) {
        Configure(peer, link_);
        link_.RetryInterval = interval;
        link_.SetRetryCount(retries);
        link_.OpenLink();
        // The test stops at once if the link did not open, since every exchange after it needs the
        // link.
        ASSERT_TRUE(link_.isActive());
    }
    Link link_;
};

// The bodies hold NAK, DB, 00 and FF, none of them special inside a frame. "RC" is data because
// only RCR fails, and RFR closes the transfer. The device hears the request and five ACKs, four
// for the data and one for RFR, and progress counts only the four data packets.
TEST_P(FpLinkWire, PacketsAreAcknowledgedOneByOneAndSaved) {
    TFakePeer peer(GetParam());
    const std::vector<Bytes> bodies = {
        B("first packet"), {0x00, 0x15, 0xDB, 0xFF}, B("z"), B("RC")};
    std::vector<Bytes> frames;
    for (const Bytes& b : bodies)
        frames.push_back(F(b));
    frames.push_back(F("RFR"));
    Listen(peer, TDevice{.answers = {{B("S1"), frames}}});
    Open(peer);
    std::vector<int32_t> progress;
    link_.OnProgress = [&](int32_t n) { progress.push_back(n); };
    link_.ResultStream = B("stale");
    const std::string file = File("out.bin");
    WriteFile(file, Bytes(10000, 'o')); // replaced, not overwritten in part

    EXPECT_TRUE(link_.Transfer(file, F("S1"), true));
    const Bytes all = Concat({bodies[0], bodies[1], bodies[2], bodies[3]});
    EXPECT_EQ(link_.ResultStream, all);
    EXPECT_EQ(ReadFile(file), all);
    EXPECT_EQ(progress, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(peer.Heard(6), (std::vector<Bytes>{F("S1"), kAck, kAck, kAck, kAck, kAck}));

    // Clear false appends, and the packet count starts again.
    progress.clear();
    EXPECT_TRUE(link_.Transfer(file, F("S1"), false));
    EXPECT_EQ(link_.ResultStream, Concat({all, all}));
    EXPECT_EQ(ReadFile(file), Concat({all, all}));
    EXPECT_EQ(progress, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(Lines(link_.TraceLog, ">>>>>>Retry").empty());
}

TEST_P(FpLinkWire, EmptyEndFrameSucceedsWithNothing) {
    TFakePeer peer(GetParam());
    // A bare end frame is still acknowledged. Clear true empties the stale ResultStream, and the
    // file is created empty.
    Listen(peer, TDevice{.answers = {{B("INFO"), {kEnd}}}});
    Open(peer);
    link_.ResultStream = B("stale");
    const std::string file = File("out.bin");
    EXPECT_TRUE(link_.Transfer(file, F("INFO"), true));
    EXPECT_TRUE(link_.ResultStream.empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(ReadFile(file).empty());
    EXPECT_EQ(peer.Heard(2), (std::vector<Bytes>{F("INFO"), kAck}));
}

TEST_P(FpLinkWire, RcrIsAcknowledgedAndFailsEveryAttempt) {
    TFakePeer peer(GetParam());
    Listen(peer, TDevice{.answers = {{B("INFO"), {F("RCR")}}}});
    Open(peer, 2000, 2);
    // With two retries allowed, the transfer makes two attempts, each logged as "Retry Send", and
    // then fails with an empty ResultStream.
    EXPECT_FALSE(link_.Transfer("", F("INFO"), true));
    EXPECT_TRUE(link_.ResultStream.empty());
    // No data came, so the request goes out again; each RCR gets its ACK.
    EXPECT_EQ(peer.Heard(4), (std::vector<Bytes>{F("INFO"), kAck, F("INFO"), kAck}));
    EXPECT_EQ(
        Lines(link_.TraceLog, ">>>>>>Retry"),
        (std::vector<std::string>{">>>>>>Retry Send: 1 <<<<<<<<", ">>>>>>Retry Send: 2 <<<<<<<<"}));
}

TEST_P(FpLinkWire, BadChecksumIsNakedWithoutCounting) {
    TFakePeer peer(GetParam());
    // Each frame arrives broken twice before it arrives whole; with one retry
    // allowed this only succeeds when broken frames are not counted.
    Listen(peer, TDevice{.answers = {{B("S1"), {F("one"), F("two"), kEnd}}}, .corruptEach = 2});
    Open(peer, 2000, 1);
    EXPECT_TRUE(link_.Transfer("", F("S1"), true));
    EXPECT_EQ(link_.ResultStream, B("onetwo"));
    // Ten units: the request, then two NAKs and one ACK for each of "one", "two" and the end
    // frame.
    EXPECT_EQ(peer.Heard(10),
              (std::vector<Bytes>{F("S1"), kNak, kNak, kAck, kNak, kNak, kAck, kNak, kNak, kAck}));
    EXPECT_TRUE(Lines(link_.TraceLog, ">>>>>>Retry").empty());
}

TEST_P(FpLinkWire, LoneAckToTheRequestSendsItAgain) {
    TFakePeer peer(GetParam());
    // A lone ACK to a request brings no data, so each of the three attempts sends the request
    // again and logs a "Retry Send" line, and the transfer fails.
    Listen(peer, TDevice{.answers = {{B("INFO"), {kAck}}}});
    Open(peer, 2000, 3);
    EXPECT_FALSE(link_.Transfer("", F("INFO"), true));
    EXPECT_EQ(peer.Heard(3), (std::vector<Bytes>(3, F("INFO"))));
    EXPECT_EQ(
        Lines(link_.TraceLog, ">>>>>>Retry"),
        (std::vector<std::string>{">>>>>>Retry Send: 1 <<<<<<<<", ">>>>>>Retry Send: 2 <<<<<<<<",
                                  ">>>>>>Retry Send: 3 <<<<<<<<"}));
}

TEST_P(FpLinkWire, SilenceAfterDataIsNakedUpToRetryCountAndKeepsThePart) {
    TFakePeer peer(GetParam());
    // One frame, then the device falls silent and ignores every NAK.
    Listen(peer, TDevice{.answers = {{B("S1"), {F("part")}}}, .resendOnNak = false});
    Open(peer, 2000, 3);
    // The device must answer the request; only the silence after the packet is short.
    link_.OnProgress = [&](int32_t) { link_.RetryInterval = 40; };
    const std::string file = File("out.bin");
    EXPECT_FALSE(link_.Transfer(file, F("S1"), true));
    EXPECT_EQ(link_.ResultStream, B("part"));
    EXPECT_EQ(ReadFile(file), B("part"));
    // A transfer broken after data is not started again.
    EXPECT_EQ(peer.Heard(5), (std::vector<Bytes>{F("S1"), kAck, kNak, kNak, kNak}));
    EXPECT_EQ(Lines(link_.TraceLog, ">>>>>>Retry"),
              (std::vector<std::string>{">>>>>>Retry: 1 <<<<<<<<", ">>>>>>Retry: 2 <<<<<<<<",
                                        ">>>>>>Retry: 3 <<<<<<<<"}));
}

TEST_P(FpLinkWire, NakedFrameArrivingAgainContinuesTheTransfer) {
    TFakePeer peer(GetParam());
    // The device sends a frame's head and stops: the time-out NAK has it send the frame again.
    const Bytes whole = F("second");
    // head is STX and the first three body bytes, with no ETX, so the link waits out an interval
    // and then sends a NAK.
    const Bytes head(whole.begin(), whole.begin() + 4);
    bool cut = false;
    Listen(peer, [&, device = TDevice{.answers = {{B("S1"), {F("first"), whole, kEnd}}}}](
                     TFakePeer& p, const Bytes& heard) mutable {
        // On the first ACK the wrapper sends the head instead and sets index to 1, so TDevice
        // answers the following NAK with the whole second frame. Every later unit goes to TDevice
        // unchanged.
        if (heard == kAck && device.index == 0 && !cut) {
            cut = true;
            device.index = 1;
            p.Write(head);
            return;
        }
        device(p, heard);
    });
    // The frame asked for again must come within the same wait as the
    // answers: the silence costs one whole interval.
    Open(peer, 2000, 2);
    EXPECT_TRUE(link_.Transfer("", F("S1"), true));
    EXPECT_EQ(link_.ResultStream, B("firstsecond"));
    // The device hears the request, an ACK for "first", a NAK for the cut frame, an ACK for
    // "second" and an ACK for the end frame.
    EXPECT_EQ(peer.Heard(5), (std::vector<Bytes>{F("S1"), kAck, kNak, kAck, kAck}));
}

// Kinds 0, 1 and 2 send their own LEMA request twice. Kinds 99 and -1 send INFO, then LEMA, and
// kind 3 sends the document request alone. Each preparatory answer is saved ahead of the
// documents, and whatever the file held before is replaced.
TEST_P(FpLinkWire, ReadDocumentsSendsThePreparatoryRequestsOfItsKind) {
    const struct {
        int32_t kind;
        std::vector<std::string> requests;
    } cases[] = {
        {0, {"NLEMA", "NLEMA", "DOC"}}, {1, {"TLEMA", "TLEMA", "DOC"}},
        {2, {"ALEMA", "ALEMA", "DOC"}}, {99, {"INFO", "LEMA", "DOC"}},
        {-1, {"INFO", "LEMA", "DOC"}},  {3, {"DOC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TFakePeer peer(GetParam());
        // Each request is answered with its own name and an end frame, the
        // document request with two packets.
        TDevice device;
        for (const char* request : {"NLEMA", "TLEMA", "ALEMA", "INFO", "LEMA"})
            device.answers[B(request)] = {F(std::string("<") + request + ">"), kEnd};
        device.answers[B("DOC")] = {F("doc1"), F("doc2"), kEnd};
        Listen(peer, device);
        Open(peer);
        const std::string file = File("docs.bin");
        WriteFile(file, B("left from before"));
        link_.ResultStream.clear();
        EXPECT_TRUE(link_.ReadDocuments(file, "DOC", c.kind));
        // Every request but the last is preparatory, and each is answered with its own name in
        // angle brackets.
        std::string expected;
        for (size_t i = 0; i + 1 < c.requests.size(); ++i)
            expected += "<" + c.requests[i] + ">";
        expected += "doc1doc2";
        EXPECT_EQ(ReadFile(file), B(expected));
        std::vector<Bytes> frames;
        // Each preparatory request costs three units: the request, the ACK for its data and the
        // ACK for its end frame. The document request adds one more ACK for its second packet,
        // hence 3n+1. Units longer than one byte are the requests, stripped to their bodies.
        for (const Bytes& unit : peer.Heard(c.requests.size() * 3 + 1))
            if (unit.size() > 1) frames.push_back(Bytes(unit.begin() + 1, unit.end() - 2));
        std::vector<Bytes> wanted;
        for (const auto& r : c.requests)
            wanted.push_back(B(r));
        EXPECT_EQ(frames, wanted);
        link_.CloseLink();
    }
}

// A failed first preparatory request ends the read before LEMA and the document request go out,
// yet the file is already emptied. A later preparatory request that brings no data does not stop
// the read.
TEST_P(FpLinkWire, ReadDocumentsNeedsOnlyTheFirstRequestToSucceed) {
    const std::string file = File("docs.bin");
    {
        SCOPED_TRACE("INFO unanswered");
        TFakePeer peer(GetParam());
        Listen(peer, TDevice{.answers = {{B("LEMA"), {kEnd}}, {B("DOC"), {F("doc"), kEnd}}}});
        // A 40 ms interval with two retries keeps the unanswered INFO short: it is sent twice.
        Open(peer, 40, 2);
        WriteFile(file, B("old"));
        EXPECT_FALSE(link_.ReadDocuments(file, "DOC", 99));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(ReadFile(file).empty());
        EXPECT_EQ(peer.Heard(2), (std::vector<Bytes>{F("INFO"), F("INFO")}));
        link_.CloseLink();
    }
    {
        SCOPED_TRACE("LEMA answered without data");
        TFakePeer peer(GetParam());
        Listen(peer, TDevice{.answers = {{B("INFO"), {F("info"), kEnd}},
                                         {B("LEMA"), {kAck}},
                                         {B("DOC"), {F("doc"), kEnd}}}});
        Open(peer, 2000, 1);
        EXPECT_TRUE(link_.ReadDocuments(file, "DOC", 99));
        EXPECT_EQ(ReadFile(file), B("infodoc"));
        link_.CloseLink();
    }
}

// The record is framed like any body; its checksum 4D follows from 02+4D+31+FF+01+30+03 = 0x1B3,
// and 0xB3 + 0x4D = 0x100. Each sent block is traced as a header line, then hex bytes each
// followed by a space, then an empty line. The ACK for the end frame is traced as sent data too,
// while the end frame itself does not appear.
TEST_P(FpLinkWire, SendRecordFramesTheBytesAndTraceGoesToDebugLog) {
    TFakePeer peer(GetParam());
    const Bytes record{'M', 0x31, 0xFF, 0x01, 0x30};
    Listen(peer, TDevice{.answers = {{record, {kEnd}}}});
    Open(peer);
    link_.TraceEnabled = true;
    EXPECT_TRUE(link_.SendRecord(record));
    EXPECT_EQ(peer.Heard(2), (std::vector<Bytes>{F(record), kAck}));
    const std::vector<std::string> trace = {
        ">>>>>>Send data<<<<<<<<",
        "02 4d 31 ff 01 30 03 4d ",
        "",
        ">>>>>>Send data<<<<<<<<",
        "06 ",
        "",
    };
    EXPECT_EQ(link_.TraceLog, trace);
    link_.CloseLink();
    EXPECT_FALSE(link_.isActive());
    // CloseLink writes the trace to DEBUG.LOG in the program folder, which the fixture set to
    // dir_.
    std::string lines;
    for (const std::string& line : trace)
        lines += line + "\r\n";
    EXPECT_EQ(ReadFile(dir_ / "DEBUG.LOG"), B(lines)) << "CR LF line ends";
}

TEST_P(FpLinkWire, ControlBytesReceivedAreTraced) {
    TFakePeer peer(GetParam());
    // A long request traces 16 bytes to a line; the device answers it with a bare ACK.
    const std::string request(17, 'Q');
    Listen(peer, TDevice{.answers = {{B(request), {kAck}}}});
    Open(peer, 2000, 1);
    link_.TraceEnabled = true;
    EXPECT_FALSE(link_.Transfer("", F(request), true));
    // The 20-byte frame is 02, seventeen 51, 03 and the checksum 9A: 0x02 + 17*0x51 + 0x03 =
    // 0x566, and 0x66 + 0x9A = 0x100. A received control byte gets a "Receive data" header, and
    // the single allowed attempt ends with "Retry Send: 1".
    const std::vector<std::string> trace = {
        ">>>>>>Send data<<<<<<<<",
        "02 51 51 51 51 51 51 51 51 51 51 51 51 51 51 51 ",
        "51 51 03 9a ",
        "",
        ">>>>>>Receive data<<<<<<<<",
        "06 ",
        "",
        ">>>>>>Retry Send: 1 <<<<<<<<",
    };
    EXPECT_EQ(link_.TraceLog, trace);
}

// With zero retries, Transfer fails without sending anything, yet it still creates the file.
TEST_P(FpLinkWire, NoRetriesSendsNothing) {
    TFakePeer peer(GetParam());
    Listen(peer, TDevice{.answers = {{B("INFO"), {kEnd}}}});
    Open(peer, 2000, 0);
    const std::string file = File("out.bin");
    EXPECT_FALSE(link_.Transfer(file, F("INFO"), true));
    EXPECT_TRUE(fs::exists(file));
    // A transfer that may send shows that the first one sent nothing: the
    // device hears only the second.
    link_.SetRetryCount(1);
    EXPECT_TRUE(link_.Transfer("", F("INFO"), true));
    EXPECT_EQ(peer.Heard(2), (std::vector<Bytes>{F("INFO"), kAck}));
}

// Each FpLinkWire test runs twice, once per wire, named through KindName.
INSTANTIATE_TEST_SUITE_P(Transports, FpLinkWire, testing::Values(Wire::Pty, Wire::Udp), KindName);

// ---- UDP: the shared socket and its sender filter ----

// Sends one datagram from address:port to the link's socket.
void SendFrom(const char* address, uint16_t port, const Bytes& bytes,
              uint16_t toPort = kDeviceUdpPort) {
    TFakePeer::SendDatagram(address, port, "127.0.0.1", toPort, bytes);
}

class UdpFpLink : public FpLinkFixture {};

TEST_F(UdpFpLink, DatagramsFromOtherSourcesAreIgnored) {
    TFakePeer peer(Wire::Udp);
    TDevice device{.answers = {{B("S1"), {F("mine"), kEnd}}}};
    // Before the device answers, others send what would end or break the transfer.
    device.beforeAnswer = [](TFakePeer&) {
        SendFrom("127.0.0.3", kDeviceUdpPort, kEnd);
        SendFrom("127.0.0.2", kDeviceUdpPort + 1, F("RCR"));
        SendFrom("127.0.0.3", kDeviceUdpPort, kAck);
    };
    Listen(peer, device);
    Link link;
    Configure(peer, link);
    link.RetryInterval = 2000;
    link.OpenLink();
    EXPECT_TRUE(link.Transfer("", F("S1"), true));
    EXPECT_EQ(link.ResultStream, B("mine"));
    EXPECT_EQ(peer.Heard(3), (std::vector<Bytes>{F("S1"), kAck, kAck}));
    link.CloseLink();
}

TEST_F(UdpFpLink, LinkUsesAHandedInSocketAndLeavesItOpen) {
    TFakePeer peer(Wire::Udp);
    Listen(peer, TDevice{.answers = {{B("INFO"), {F("i"), kEnd}}}});
    // A socket opened outside the link; SetUdpSocket makes the link use it instead of opening its
    // own on UdpLocalPort.
    const auto socket = TUdpSocket::Open();
    Link link;
    link.SetUdpSocket(socket);
    link.UdpLocalPort = 5099; // a socket of its own would send from here
    Configure(peer, link);
    link.RetryInterval = 2000;
    for (int conversation = 0; conversation < 2; ++conversation) {
        link.OpenLink();
        EXPECT_TRUE(link.Transfer("", F("INFO"), true));
        EXPECT_EQ(link.ResultStream, B("i"));
        link.CloseLink();
    }
    // The device last heard from kDeviceUdpPort, not 5099, so the handed-in socket carried both
    // conversations. The second open and transfer show that CloseLink left the socket usable.
    EXPECT_EQ(peer.LastSourcePort(), kDeviceUdpPort);
}

TEST_F(UdpFpLink, BadAddressFailsToOpen) {
    Link link;
    link.ConnType = 1;
    // An empty string, three parts, a host name and an octet of 256 each throw ECommsError and
    // leave the link closed.
    for (const char* ip : {"", "127.0.0", "localhost", "127.0.0.256"}) {
        link.IP = ip;
        EXPECT_THROW(link.OpenLink(), ECommsError) << ip;
        EXPECT_FALSE(link.isActive());
    }
}

class UdpSocketTest : public testing::Test {};

// Each Subscribe registers a callback for one source address at the device port, run through its
// own notification sink. A datagram from a matching address but another port reaches neither
// subscriber.
TEST_F(UdpSocketTest, EachSubscriberGetsOnlyItsOwnSource) {
    const auto socket = TUdpSocket::Open();
    TNotificationSink sink2, sink3;
    std::vector<Bytes> from2, from3;
    auto sub2 =
        socket->Subscribe(sink2, *TUdpPeer::Parse("127.0.0.2"),
                          [&](const uint8_t* d, size_t n) { from2.emplace_back(d, d + n); });
    auto sub3 =
        socket->Subscribe(sink3, *TUdpPeer::Parse("127.0.0.3"),
                          [&](const uint8_t* d, size_t n) { from3.emplace_back(d, d + n); });
    SendFrom("127.0.0.3", kDeviceUdpPort, B("three"));
    SendFrom("127.0.0.2", kDeviceUdpPort + 1, B("wrong port"));
    SendFrom("127.0.0.2", kDeviceUdpPort, B("two"));
    EXPECT_TRUE(sink2.WaitFor(std::chrono::seconds(5), [&] { return !from2.empty(); }));
    EXPECT_TRUE(sink3.WaitFor(std::chrono::seconds(5), [&] { return !from3.empty(); }));
    EXPECT_EQ(from2, std::vector<Bytes>{B("two")});
    EXPECT_EQ(from3, std::vector<Bytes>{B("three")});

    // An unsubscribed owner gets nothing more, not even what was already queued.
    SendFrom("127.0.0.3", kDeviceUdpPort, B("queued"));
    SendFrom("127.0.0.2", kDeviceUdpPort, B("marker"));
    EXPECT_TRUE(sink2.WaitFor(std::chrono::seconds(5), [&] { return from2.size() == 2; }));
    socket->Unsubscribe(sub3);
    sink3.Drain();
    EXPECT_EQ(from3.size(), 1u);
}

TEST_F(UdpSocketTest, DatagramsAreAtMost1024Bytes) {
    const auto socket = TUdpSocket::Open();
    TFakePeer peer(Wire::Udp);
    Listen(peer, nullptr, true);
    // 2500 bytes go out as datagrams of 1024, 1024 and 452. The i*7 pattern makes any reordering
    // or loss show in the concatenation.
    Bytes big(2500);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(socket->SendTo(*TUdpPeer::Parse("127.0.0.2"), big.data(), big.size()));
    const auto heard = peer.Heard(3);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].size(), 1024u);
    EXPECT_EQ(heard[1].size(), 1024u);
    EXPECT_EQ(Concat({heard[0], heard[1], heard[2]}), big);

    // A longer datagram reaches a subscriber cut to 1024 bytes.
    TNotificationSink sink;
    std::vector<Bytes> got;
    auto sub = socket->Subscribe(sink, *TUdpPeer::Parse("127.0.0.2"),
                                 [&](const uint8_t* d, size_t n) { got.emplace_back(d, d + n); });
    peer.Write(big); // the peer answers to the sender of the last datagram: the socket
    EXPECT_TRUE(sink.WaitFor(std::chrono::seconds(5), [&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes(big.begin(), big.begin() + 1024));
}

// ---- serial only ----

class FpLinkSerial : public FpLinkFixture {};

// A port that cannot be opened throws ECommsError, prints two lines to stderr and puts the same
// two lines in TraceLog. CloseLink then writes them to DEBUG.LOG, although TraceEnabled is off by
// default.
TEST_F(FpLinkSerial, OpenFailureIsReportedAndPassedOn) {
    Link link;
    link.CommName = (dir_ / "no-such-port").string();
    testing::internal::CaptureStderr();
    EXPECT_THROW(link.OpenLink(), ECommsError);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string first = "Error opening " + link.CommName + "!";
    const std::string second = "please select other ports.";
    EXPECT_NE(err.find(first + "\n" + second), std::string::npos) << err;
    EXPECT_FALSE(link.isActive());
    EXPECT_EQ(link.TraceLog, (std::vector<std::string>{first, second}));
    link.CloseLink();
    EXPECT_EQ(ReadFile(dir_ / "DEBUG.LOG"), B(first + "\r\n" + second + "\r\n"));

    // A link that was open and fails to open again is not active any more.
    TFakePeer peer(Wire::Pty);
    link.CommName = peer.Path();
    link.OpenLink();
    ASSERT_TRUE(link.isActive());
    link.CommName = (dir_ / "no-such-port").string();
    testing::internal::CaptureStderr();
    EXPECT_THROW(link.OpenLink(), ECommsError);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(link.isActive());
}

// A close with nothing opened writes no DEBUG.LOG. After a traced transfer the first close writes
// it, and the second close leaves it exactly as it was.
TEST_F(FpLinkSerial, ClosingWhatIsNotOpenKeepsTheLastTrace) {
    Link link;
    link.CloseLink(); // nothing was ever opened: no trace file at all
    EXPECT_FALSE(fs::exists(dir_ / "DEBUG.LOG"));
    TFakePeer peer(Wire::Pty);
    Listen(peer, TDevice{.answers = {{B("INFO"), {kEnd}}}});
    link.CommName = peer.Path();
    link.TraceEnabled = true;
    link.RetryInterval = 2000;
    link.OpenLink();
    EXPECT_TRUE(link.Transfer("", F("INFO"), true));
    link.CloseLink();
    const Bytes trace = ReadFile(dir_ / "DEBUG.LOG");
    ASSERT_FALSE(trace.empty());
    link.CloseLink();
    EXPECT_EQ(ReadFile(dir_ / "DEBUG.LOG"), trace) << "a second close writes nothing";
}

TEST_F(FpLinkSerial, TheLastAcknowledgementLeavesBeforeTheClose) {
    TDevice device{.answers = {{B("S1"), {F("data"), kEnd}}}};
    TFakePeer peer(Wire::Pty);
    // Just before the end frame the line's output stops for a while: the
    // host's final ACK waits in the terminal, where a close would purge it.
    Listen(peer, [&](TFakePeer& p, const Bytes& heard) {
        // The hold starts on the ACK for "data", just before the device sends the end frame, so
        // the host's ACK for that end frame is the one held back.
        if (heard == kAck && device.index == 0) p.HoldLinkOutput(std::chrono::milliseconds(200));
        device(p, heard);
    });
    Link link;
    Configure(peer, link);
    link.RetryInterval = 2000;
    link.OpenLink();
    // The idle hook releases the held output while the link waits, so the final ACK reaches the
    // peer only if the link waits for its output to leave before closing the port.
    SetIdleHook(&TFakePeer::ReleaseHeldOutput);
    EXPECT_TRUE(link.Transfer("", F("S1"), true));
    link.CloseLink();
    SetIdleHook(nullptr);
    EXPECT_EQ(peer.Heard(3), (std::vector<Bytes>{F("S1"), kAck, kAck}));
}

TEST_F(FpLinkSerial, AHangUpEndsTheTransferAtOnceAndKeepsWhatCame) {
    const struct {
        const char* when;
        bool afterData;
        Bytes kept;
    } cases[] = {{"before any data", false, {}}, {"after a packet", true, B("part")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TDevice device{.answers = {{B("S1"), {F("part"), F("more"), kEnd}}}};
        TFakePeer peer(Wire::Pty);
        Listen(peer, [&](TFakePeer& p, const Bytes& heard) {
            // On the request, or on the acknowledgement of the first packet.
            const bool request = heard.size() > 1;
            // With afterData false the device hangs up on the request. With afterData true it
            // answers the request normally and hangs up on the ACK for "part".
            if (request != c.afterData) return p.Hangup();
            device(p, heard);
        });
        Link link;
        Configure(peer, link);
        // Waiting these out, with retries, would take half a minute.
        link.RetryInterval = 5000;
        link.SetRetryCount(5);
        link.OpenLink();
        const std::string file = File("hangup.bin");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(link.Transfer(file, F("S1"), true));
        // Under a second, far below one 5 s interval, so the hang-up is seen at once rather than
        // waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(link.ResultStream, c.kept);
        EXPECT_EQ(ReadFile(file), c.kept);
        EXPECT_TRUE(Lines(link.TraceLog, ">>>>>>Retry").empty()) << "no retry on a dead line";
        link.CloseLink();
    }
}

TEST_F(FpLinkSerial, PortRunsAtEachOfTheFiveSpeeds) {
    TFakePeer peer(Wire::Pty);
    Link link;
    link.CommName = peer.Path();
    // Each open applies the rate set last. 9600 comes last, so a change back down from 115200 is
    // checked as well.
    const std::pair<TBaudRate, speed_t> speeds[] = {
        {TBaudRate::tbr19200, B19200}, {TBaudRate::tbr38400, B38400},
        {TBaudRate::tbr57600, B57600}, {TBaudRate::tbr115200, B115200},
        {TBaudRate::tbr9600, B9600},
    };
    for (auto [rate, speed] : speeds) {
        link.SetBaudRate(rate);
        link.OpenLink();
        EXPECT_EQ(peer.LineSpeed(), speed) << static_cast<int>(rate);
        link.CloseLink();
    }
}

// WakeDevice runs on a link that was never opened, sends exactly one packed frame of
// kFrameWireSize bytes, and succeeds on the device's 02. The unpacked payload starts with 0E,
// carries Id 0 in bytes 3 to 6, and holds the chosen baud rate's enum value in byte 13.
TEST_F(FpLinkSerial, WakeDeviceHandshakesWithIdZero) {
    TFakePeer peer(Wire::Pty);
    // The device accepts the first handshake frame once it has all of it.
    Bytes frame;
    Listen(
        peer,
        [&](TFakePeer& p, const Bytes& block) {
            frame.insert(frame.end(), block.begin(), block.end());
            // The 02 is written only after the whole frame has arrived, so WakeDevice must wait
            // through a frame that comes in several reads.
            if (frame.size() >= kFrameWireSize) p.Write({0x02});
        },
        true);
    Link link;
    link.CommName = peer.Path();
    link.SetBaudRate(TBaudRate::tbr115200);
    EXPECT_TRUE(link.WakeDevice());
    const auto heard = peer.Heard();
    Bytes wire;
    for (const Bytes& block : heard)
        wire.insert(wire.end(), block.begin(), block.end());
    ASSERT_EQ(wire.size(), kFrameWireSize);
    TWireFrame packed;
    std::copy(wire.begin(), wire.end(), packed.begin());
    TFramePayload payload;
    ASSERT_TRUE(UnpackFrame(packed, payload));
    EXPECT_EQ(payload[0], 0x0E);
    EXPECT_EQ(Bytes(payload.begin() + 3, payload.begin() + 7), Bytes(4, 0x00)); // Id 0
    EXPECT_EQ(payload[13], static_cast<uint8_t>(TBaudRate::tbr115200));
    // The port is free again: the link itself can open it now.
    link.OpenLink();
    EXPECT_TRUE(link.isActive());
    link.CloseLink();
}

} // namespace
} // namespace torvaej
