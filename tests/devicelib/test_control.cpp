// The device controller: frames, reply checks, and command round trips
// against the emulated register over a pseudo-terminal and over UDP
// (127.0.0.2:5011), plus a scripted UDP device for silence and bad replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "devicelib/control.h"
#include "devicelib/ctlframe.h"
#include "tests/support/fakepeer.h"
#include "tests/support/testfolders.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two lowercase hex digits and a space per byte, e.g. {0xC0, 0x01} gives "c0 01 ". cell holds the
// three characters plus the terminator.
std::string Hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%2.2x ", b);
        out += cell;
    }
    return out;
}

// ---- Frames and reply checks -------------------------------------------------

TEST(ControlFrame, BuildFrameNumbersOneToNinetyNineAndEscapes) {
    TQV4Control control;
    // Sequence 1: 01+AA+55+3F sums to 0x13F, so the checksum is 0xC0 and goes out escaped.
    EXPECT_EQ(control.BuildFrame("?"),
              (Bytes{0xC0, 0x01, 0xAA, 0x55, 0x3F, 0xDB, 0xDC, 0xC0, 0xC0, 0xC0}));
    // The second frame: the payload byte DB goes out as DB DD. The checksum is the low byte of the
    // complemented sum of sequence, AA, 55 and the payload byte.
    EXPECT_EQ(control.BuildFrame("\xDB"),
              (Bytes{0xC0, 0x02, 0xAA, 0x55, 0xDB, 0xDD,
                     static_cast<uint8_t>(~(0x02 + 0xAA + 0x55 + 0xDB)), 0xC0, 0xC0, 0xC0}));
    // Sequences 3 to 99 follow one per frame, after the two frames above.
    for (int n = 3; n <= 99; ++n) {
        const Bytes frame = control.BuildFrame("40");
        ASSERT_EQ(frame[1], n);
    }
    EXPECT_EQ(control.Sequence(), 99);
    // After 99 the next frame is numbered 1, never 0 or 100.
    EXPECT_EQ(control.BuildFrame("40")[1], 1);
}

TEST(ControlFrame, ParseFrameTakesOnlyAnIntactFrame) {
    TQV4Control control;
    // The checksum works out as 20+AA+55+4F+4B = 0x1B9, whose complemented low byte is 0x46.
    const Bytes ok{0xC0, 0x20, 0xAA, 0x55, 0x4F, 0x4B, 0x46, 0xC0};
    EXPECT_EQ(control.ParseFrame(ok), "OK");
    // Flips the low bit of each byte between the two C0 markers, indexes 1 to 6; every such change
    // must make the frame unreadable.
    for (size_t at = 1; at + 1 < ok.size(); ++at) {
        Bytes bad = ok;
        bad[at] ^= 0x01;
        EXPECT_EQ(control.ParseFrame(bad), "") << "byte " << at;
    }
    // Each frame is refused: the first is too short, the second ends on an escape instead of C0,
    // the third has DB followed by an invalid byte.
    const struct {
        const char* name;
        Bytes raw;
    } empty[] = {
        {"six bytes", {0xC0, 0x20, 0xAA, 0x55, 0xDC, 0xC0}},
        {"escape at the end", {0xC0, 0x20, 0xAA, 0x55, 0x4F, 0x4B, 0x46, 0xDB}},
        {"broken escape", {0xC0, 0x20, 0xAA, 0x55, 0xDB, 0x01, 0x46, 0xC0}},
    };
    for (const auto& c : empty)
        EXPECT_EQ(control.ParseFrame(c.raw), "") << c.name;
}

// ---- Scripted UDP device -----------------------------------------------------

using ejw::TFakePeer;
using Script = std::function<std::optional<Bytes>(int count, const Bytes& received)>;

// A device at 127.0.0.2:5011 that counts the datagrams it gets and answers
// each as the script says (nothing when it returns nothing), from its own
// address or, when answerFromElsewhere, from another port.
std::unique_ptr<TFakePeer> ScriptedDevice(Script script, bool answerFromElsewhere = false) {
    auto device = std::make_unique<TFakePeer>(
        TFakePeer::Wire::Udp, TFakePeer::TUdpPlace{.answerFromElsewhere = answerFromElsewhere});
    // The peer counts from 0; the script gets 1 for the first datagram.
    device->Answer([script = std::move(script)](size_t index, const Bytes& received) {
        return script(static_cast<int>(index) + 1, received);
    });
    return device;
}

int Count(TFakePeer& device) {
    return static_cast<int>(device.HeardCount());
}

// The request's sequence is reused so the reply matches it; an undecodable request gets sequence
// 0.
Bytes Answer(const Bytes& request, std::string_view text) {
    const auto decoded = ctlframe::Decode(request);
    return ctlframe::Encode(decoded ? decoded->sequence : 0, text);
}

class ControlUdp : public ::testing::Test {
protected:
    void SetUp() override {
        // The device must answer within the time-out: seconds, for a busy machine.
        control_.Config(2000, 2, 9600, 1, "", "127.0.0.2");
        // No pause on Close, so cases that close and reopen do not wait.
        control_.ClosePause = milliseconds(0);
        // Open needs the socket set to exist first.
        ASSERT_TRUE(control_.CreateSockets());
    }
    // For tests where no good reply comes: each attempt is waited out.
    static constexpr int32_t kNoGoodReply = 100;
    TQV4Control control_;
};

TEST_F(ControlUdp, SilenceGivesMinusOneAfterRetriesPlusOneAttemptsOfTimeOutPlus100) {
    const struct {
        int32_t timeOut, retries;
    } cases[] = {{100, 0}, {100, 1}, {100, 3}, {0, 2}, {-50, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TimeOut " << c.timeOut << ", Retries " << c.retries);
        // A new device per case, so Count starts from zero each time.
        const auto device = ScriptedDevice([](int, const Bytes&) { return std::nullopt; });
        control_.TimeOut = c.timeOut;
        control_.Retries = c.retries;
        control_.Open();
        ASSERT_TRUE(control_.Active());
        char reply[16] = {};
        const auto start = Clock::now();
        EXPECT_EQ(control_.Execute(17, 0, "", reply), TQV4Control::kNoReply);
        const auto took = Clock::now() - start;
        // Each attempt waits out TimeOut + 100 ms, and no more than that
        // (the upper bound leaves room for a busy machine).
        const auto attempts = milliseconds((std::max(c.timeOut, 0) + 100) * (c.retries + 1));
        EXPECT_GE(took, attempts);
        EXPECT_LT(took, attempts + milliseconds(2000));
        EXPECT_EQ(Count(*device), c.retries + 1);
        // After silence both the reply text and the caller's buffer stay empty.
        EXPECT_EQ(control_.ReplyText(), "");
        EXPECT_EQ(reply[0], 0);
        control_.Close();
    }
}

TEST_F(ControlUdp, RepliesFailingTheCheckAreRetried) {
    // Each broken reply is a frame the check refuses; the last attempt gets a good one.
    const auto broken = [](int count, const Bytes& request) -> Bytes {
        Bytes frame = Answer(request, "OK");
        switch (count) {
        case 1:
            // Flips a bit in the fourth byte from the end, which the case marks as the checksum.
            frame[frame.size() - 4] ^= 0x01;
            break; // checksum
        case 2:
            // The first header byte after the sequence no longer reads AA.
            frame[2] = 0xAB;
            break; // header
        default:
            break;
        }
        return frame;
    };
    const auto device =
        ScriptedDevice([&](int count, const Bytes& request) { return broken(count, request); });
    control_.TimeOut = 1000; // two broken replies are waited out
    control_.Open();
    // The third datagram gets the good reply; 2 retries allow exactly 3 attempts.
    EXPECT_EQ(control_.Execute(1, 0, "X"), TQV4Control::kReplied);
    EXPECT_EQ(Count(*device), 3);
    EXPECT_EQ(control_.ReplyText(), "OK");
}

TEST_F(ControlUdp, AnEmptyOrUnframedReplyIsNoReply) {
    // Each of these answers is refused; with Retries 0 exactly one datagram goes out per case.
    const Bytes answers[] = {
        ctlframe::Encode(1, ""),              // parses, but to nothing
        {'O', 'K', 0xC0},                     // does not start with C0
        {0xC0, 0x01, 0xAA, 0x55, 0x4F, 0x4B}, // does not end with C0
    };
    for (const Bytes& answer : answers) {
        SCOPED_TRACE(Hex(answer));
        const auto device = ScriptedDevice([&](int, const Bytes&) { return answer; });
        control_.Retries = 0;
        control_.TimeOut = kNoGoodReply;
        control_.Open();
        EXPECT_EQ(control_.Execute(1, 0, ""), TQV4Control::kNoReply);
        EXPECT_EQ(Count(*device), 1);
        control_.Close();
    }
}

TEST_F(ControlUdp, AnswersFromAnotherPortAreIgnored) {
    // The answer comes from another port of the device's address and is not taken as a reply.
    const auto device =
        ScriptedDevice([](int, const Bytes& request) { return Answer(request, "OK"); }, true);
    control_.Retries = 0;
    control_.TimeOut = kNoGoodReply;
    control_.Open();
    EXPECT_EQ(control_.Execute(1, 0, ""), TQV4Control::kNoReply);
    EXPECT_EQ(Count(*device), 1);
}

TEST_F(ControlUdp, PingOfTheLoopbackDeviceSucceeds) {
    EXPECT_TRUE(control_.PingTest());
    // An address that is not dotted form fails the ping.
    control_.IP = "127.0.0.2x";
    EXPECT_FALSE(control_.PingTest());
    control_.IP = "127.0.0.2";
    control_.DestroySockets();
    // The ping is sent on a socket of the set, so after DestroySockets it fails.
    EXPECT_FALSE(control_.PingTest()); // the ping socket belongs to the socket set
}

TEST_F(ControlUdp, CheckReplyNeedsC0AtBothEndsAndAReplyMode) {
    TQV4Control fresh;
    const Bytes ok = ctlframe::Encode(7, "OK");
    // A control that has run no command refuses even a well-formed frame.
    EXPECT_FALSE(fresh.CheckReply(ok)) << "no command in progress: reply mode 0";

    const auto device =
        ScriptedDevice([](int, const Bytes& request) { return Answer(request, "FIRST"); });
    control_.Open();
    ASSERT_EQ(control_.Execute(1, 0, ""), TQV4Control::kReplied);
    // The leading C0 is dropped.
    const Bytes unframed(ok.begin() + 1, ok.end());
    EXPECT_FALSE(control_.CheckReply(unframed));
    // A frame refused for missing C0 leaves the last reply in place. One refused for its content
    // (below) clears it.
    EXPECT_EQ(control_.ReplyText(), "FIRST") << "left as it was";
    EXPECT_TRUE(control_.CheckReply(ok));
    EXPECT_EQ(control_.ReplyText(), "OK");
    Bytes bad = ok;
    // Byte 4 is the first payload byte; 'O' becomes 'o' and the checksum no longer matches.
    bad[4] ^= 0x20;
    EXPECT_FALSE(control_.CheckReply(bad));
    EXPECT_EQ(control_.ReplyText(), "");
}

TEST_F(ControlUdp, OpenNeedsTheSocketSetAndADottedAddress) {
    // A name, not a dotted address, leaves the controller closed.
    control_.IP = "device";
    control_.Open();
    EXPECT_FALSE(control_.Active());
    control_.IP = "127.0.0.2";
    control_.DestroySockets();
    control_.Open();
    EXPECT_FALSE(control_.Active());
    ASSERT_TRUE(control_.CreateSockets());
    control_.Open();
    EXPECT_TRUE(control_.Active());
    // On UDP the serial link is never opened.
    EXPECT_EQ(control_.Link().isActive(), false);
}

TEST(ControlLimits, ReceivedTextIsBounded) {
    TQV4Control control;
    // 40 blocks of 4096 bytes is 163840 bytes with no C0, so the text is capped and no reply ends.
    const Bytes block(4096, 0x41);
    for (int i = 0; i < 40; ++i)
        control.OnSerialReceive(block.data(), block.size());
    EXPECT_LE(control.ReceivedText().size(), TQV4Control::kMaxReceived);
    EXPECT_FALSE(control.ReplyDone());
}

TEST(ControlLimits, OpenOfAMissingPortLeavesItClosed) {
    TQV4Control control;
    control.Config(100, 0, 9600, 0, "/dev/torvaej-no-such-port", "");
    control.Open();
    EXPECT_FALSE(control.Active());
    // With the port closed, Execute fails without waiting.
    EXPECT_EQ(control.Execute(17, 0, ""), TQV4Control::kFailed);
}

// ---- Against the emulated register ------------------------------------------

class ControlSim : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A new emulated register per test, reached through its pseudo-terminal path or over UDP.
        sim_ = std::make_unique<TDeviceSim>(TSimOptions{});
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        // The parameter picks the link: 0 is the pseudo-terminal, 1 is UDP to 127.0.0.2.
        control_.Config(2000, 2, 115200, Udp() ? 1 : 0, sim_->PtyPath(), "127.0.0.2");
        control_.ClosePause = milliseconds(0);
        ASSERT_TRUE(control_.CreateSockets());
    }
    void TearDown() override {
        // The controller closes before the emulator stops, so it does not talk to a device that is
        // gone.
        control_.Close();
        sim_->Stop();
    }
    bool Udp() const { return GetParam(); }

    std::unique_ptr<TDeviceSim> sim_;
    TQV4Control control_;
};

TEST_P(ControlSim, ExecuteSendsCodeAndParamsAndCopiesTheReply) {
    control_.Open();
    ASSERT_TRUE(control_.Active());
    // The id is not sent as such: 17 goes out as "40", 1 as "01", 63 as "02" and 55 as "23", with
    // the parameters appended. The emulator answers "OK:" plus what it received.
    const struct {
        int32_t id;
        std::string params, command;
    } cases[] = {
        {17, "", "40"},
        {1, std::string("HEAD\xC0\xDB", 6), std::string("01HEAD\xC0\xDB", 8)},
        {63, "1\t2", "021\t2"},
        {55, "", "23"},
    };
    std::vector<std::string> sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        char reply[64] = {};
        EXPECT_EQ(control_.Execute(c.id, 0, c.params, reply), TQV4Control::kReplied);
        EXPECT_EQ(control_.ReplyText(), "OK:" + c.command);
        EXPECT_EQ(std::string(reply), "OK:" + c.command);
        sent.push_back(c.command);
    }
    // The emulator saw the commands in the order sent, each once.
    EXPECT_EQ(sim_->Commands(), sent);
}

TEST_P(ControlSim, MinusTwoSendsNothing) {
    EXPECT_EQ(control_.Execute(17, 0, ""), TQV4Control::kFailed) << "closed";
    control_.Open();
    ASSERT_TRUE(control_.Active());
    // Ids 54, 0, 64 and -5 are refused before anything is sent; the empty command list below shows
    // this.
    for (int32_t id : {54, 0, 64, -5})
        EXPECT_EQ(control_.Execute(id, 0, ""), TQV4Control::kFailed) << id;
    control_.Close();
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(control_.Execute(17, 0, ""), TQV4Control::kFailed) << "closed again";
    EXPECT_TRUE(sim_->Commands().empty());
}

TEST_P(ControlSim, SequenceWrapsFromNinetyNineToOne) {
    control_.Open();
    ASSERT_TRUE(control_.Active());
    // The serial open starts at 31; UDP keeps counting from creation (0).
    uint8_t expected = Udp() ? 0 : 31;
    for (int n = 0; n < 101; ++n) {
        expected = static_cast<uint8_t>(expected % 99 + 1);
        // The device answers only sequences 1 to 99.
        ASSERT_EQ(control_.Execute(18, 0, ""), TQV4Control::kReplied) << n;
        ASSERT_EQ(control_.Sequence(), expected);
    }
    EXPECT_EQ(sim_->Commands().size(), 101u);
}

TEST_P(ControlSim, SilentDeviceGivesMinusOneAfterItsAttempts) {
    TSimFaults faults;
    faults.silent = true;
    sim_->SetFaults(faults);
    control_.TimeOut = 60;
    control_.Retries = 1;
    control_.Open();
    ASSERT_TRUE(control_.Active());
    const auto start = Clock::now();
    EXPECT_EQ(control_.Execute(17, 0, ""), TQV4Control::kNoReply);
    // Two attempts of 60 + 100 ms, at least 320 ms.
    EXPECT_GE(Clock::now() - start, milliseconds(2 * 160));
    sim_->SetFaults(TSimFaults{});
    control_.TimeOut = 2000; // the device must answer now: give it time on a busy machine
    EXPECT_EQ(control_.Execute(17, 0, ""), TQV4Control::kReplied) << "answers again";
}

TEST_P(ControlSim, CloseLeavesTheSocketAndPauses) {
    control_.Open();
    ASSERT_TRUE(control_.Active());
    // The pause set here must be spent inside Close.
    control_.ClosePause = milliseconds(80);
    const auto start = Clock::now();
    control_.Close();
    EXPECT_GE(Clock::now() - start, milliseconds(80));
    EXPECT_FALSE(control_.Active());
    // Close keeps the socket set, so Open works again without CreateSockets.
    EXPECT_TRUE(control_.HasSockets());
    control_.ClosePause = milliseconds(0);
    control_.Open();
    ASSERT_TRUE(control_.Active()) << "opens again";
    EXPECT_EQ(control_.Execute(17, 0, ""), TQV4Control::kReplied);
}

TEST_P(ControlSim, SerialBlocksAreLoggedAndDatagramsAreNot) {
    const auto dir = ejw::ScratchFolderForTest("control");
    // A scratch folder per test keeps the log from earlier runs out.
    control_.LogFileName = (dir / "receive.log").string();
    control_.Open();
    ASSERT_TRUE(control_.Active());
    ASSERT_EQ(control_.Execute(17, 0, ""), TQV4Control::kReplied);
    if (Udp()) {
        // On UDP nothing is logged, so not even the file exists.
        EXPECT_FALSE(std::filesystem::exists(control_.LogFileName));
        return;
    }
    std::ifstream in(control_.LogFileName);
    std::string line, logged;
    while (std::getline(in, line)) {
        // Each line is "Receive:" and hex. Joined, the lines must give the whole reply frame to
        // command 17 with the current sequence.
        ASSERT_TRUE(line.starts_with("Receive:")) << line;
        logged += line.substr(8);
    }
    EXPECT_EQ(logged, Hex(ctlframe::Encode(control_.Sequence(), "OK:40")));
}

// false runs the suite over the pseudo-terminal ("Pty"), true over UDP ("Udp").
INSTANTIATE_TEST_SUITE_P(Faces, ControlSim, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Pty"; });

} // namespace
} // namespace torvaej
