// The frame link: packing, the receive handler, and whole conversations with
// a scripted device on the other end of a pseudo-terminal.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "devicelink/framelink.h"
#include "ejrecords/programfolder.h"
#include "tests/support/fakepeer.h"

namespace torvaej {
namespace {

using ByteList = std::vector<uint8_t>;
using Chunks = std::vector<ByteList>;
using namespace std::chrono_literals;

// Turns a termios speed constant into its baud number so recorded line speeds can be compared with
// plain integers. A constant outside this table gives 0, so an unexpected speed shows up as 0 in
// FrameSpeeds or ChunkSpeeds.
uint32_t SpeedNumber(speed_t speed) {
    switch (speed) {
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

// Frames as the register sees them: from a start byte to an end byte
// kFrameWireSize bytes on; anything else on the line is passed over.
ejw::TFakePeer::Cutter WireFrames() {
    // The pending buffer lives in the lambda across calls because a frame can be split over
    // several blocks. The scan looks for a 0x03 and accepts it only if the byte kFrameWireSize - 1
    // further on is 0x04. Otherwise that 0x03 was noise and the scan moves one byte on. Bytes that
    // are not 0x03, such as a trailing 0xFF after a frame, are passed over.
    return [pending = ByteList()](const ByteList& block) mutable {
        pending.insert(pending.end(), block.begin(), block.end());
        std::vector<ByteList> frames;
        size_t scan = 0;
        while (scan < pending.size()) {
            if (pending[scan] != 0x03) {
                ++scan;
                continue;
            }
            // Too few bytes after this start to hold a whole frame: stop with scan still on the
            // start byte, so the partial frame stays in pending for the next block.
            if (pending.size() - scan < kFrameWireSize) break;
            // A start byte whose end position holds anything but 0x04 is not taken as a frame.
            // Moving on by one rather than by a whole frame lets a real start inside the skipped
            // span still be found.
            if (pending[scan + kFrameWireSize - 1] != 0x04) {
                ++scan;
                continue;
            }
            const auto at = pending.begin() + static_cast<long>(scan);
            frames.emplace_back(at, at + kFrameWireSize);
            scan += kFrameWireSize;
        }
        // Drops everything already consumed or skipped. A partial frame after a break is kept
        // because scan stopped on its start byte.
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(scan));
        return frames;
    };
}

// The register's end of a pseudo-terminal. The link opens Path(); every frame
// it sends is kept with the line speed set when the frame was complete, and
// the responder's answer goes back one write per chunk.
class FrameDevice {
public:
    using Responder = std::function<Chunks(size_t index, const TWireFrame& frame)>;
    using RawWatcher = std::function<void(size_t total)>;

    // onBlock sees every raw block and keeps a running byte total for the watcher. The abort test
    // uses that total to act after a set number of bytes. onUnit runs once per whole frame cut by
    // WireFrames, with the frame's index counted from zero.
    explicit FrameDevice(Responder responder = {}, RawWatcher watcher = {}) {
        peer_.Start({.cut = WireFrames(),
                     .onBlock =
                         [watcher = std::move(watcher),
                          total = size_t{0}](ejw::TFakePeer&, const ByteList& block) mutable {
                             total += block.size();
                             if (watcher) watcher(total);
                         },
                     .onUnit =
                         [this, responder = std::move(responder)](
                             ejw::TFakePeer& peer, size_t index, const ByteList& unit) {
                             // A pending hang-up takes priority: the frame is not answered, and
                             // the line is dropped instead.
                             if (hangUp_) return peer.Hangup();
                             if (!responder) return;
                             // Each chunk is its own write, so a responder can split a reply or an
                             // acknowledgement over several writes. This tests that the link
                             // reassembles them.
                             for (const ByteList& chunk : responder(index, AsFrame(unit)))
                                 peer.Write(chunk);
                         }});
    }

    void Stop() { peer_.Stop(); }
    const std::string& Path() const { return peer_.Path(); }
    ejw::TFakePeer& Peer() { return peer_; }
    // The device goes away (a pulled cable) as soon as it has a whole frame.
    void HangUpOnNextFrame() { hangUp_ = true; }
    // Each heard unit came from WireFrames, so each is exactly kFrameWireSize bytes and converts
    // without loss.
    std::vector<TWireFrame> Frames() {
        std::vector<TWireFrame> frames;
        for (const ByteList& unit : peer_.Heard())
            frames.push_back(AsFrame(unit));
        return frames;
    }
    // One speed per whole frame, taken when the frame was complete. ChunkSpeeds gives one per raw
    // block instead, which is how the first wake-up burst's speed is seen.
    std::vector<uint32_t> FrameSpeeds() { return SpeedNumbers(peer_.UnitSpeeds()); }
    std::vector<uint32_t> ChunkSpeeds() { return SpeedNumbers(peer_.BlockSpeeds()); }
    ByteList Raw() { return peer_.Raw(); }
    // True once count bytes have arrived (two seconds at most).
    bool WaitForRaw(size_t count) { return peer_.WaitForRaw(count, 2s); }

private:
    // Copies exactly kFrameWireSize bytes. The unit must be at least that long, which WireFrames
    // guarantees for every unit it emits.
    static TWireFrame AsFrame(const ByteList& unit) {
        TWireFrame frame;
        std::copy_n(unit.begin(), kFrameWireSize, frame.begin());
        return frame;
    }
    static std::vector<uint32_t> SpeedNumbers(const std::vector<speed_t>& speeds) {
        std::vector<uint32_t> numbers;
        for (speed_t speed : speeds)
            numbers.push_back(SpeedNumber(speed));
        return numbers;
    }

    // Atomic because the test thread sets it while the peer's callback reads it in onUnit.
    std::atomic<bool> hangUp_{false};
    ejw::TFakePeer peer_{ejw::TFakePeer::Wire::Pty}; // last: its thread ends first
};

// Frame i is answered with answers[i]; frames beyond the list get nothing.
FrameDevice::Responder Script(std::vector<Chunks> answers) {
    // The answer list is moved into the lambda. A frame whose index is past the end gets an empty
    // chunk list, so the device stays silent from then on.
    return [answers = std::move(answers)](size_t index, const TWireFrame&) {
        return index < answers.size() ? answers[index] : Chunks{};
    };
}

// A checksum failure is recorded as a non-fatal test failure, and the test goes on with whatever
// UnpackFrame left in the zero-initialised payload.
TFramePayload PayloadOf(const TWireFrame& wire) {
    TFramePayload payload{};
    EXPECT_TRUE(UnpackFrame(wire, payload)) << "the link sent a frame with a bad checksum";
    return payload;
}

// A reply to the request frame: its command and argument, then data.
TWireFrame ReplyTo(const TWireFrame& request, const TFrameData& data, bool damaged = false) {
    // The request's argument is rebuilt low byte first from payload bytes 1 and 2. For example,
    // 0x02 and 0x01 give 0x0102. The reply therefore echoes the same command and argument.
    const TFramePayload asked = PayloadOf(request);
    TWireFrame reply =
        PackFrame(CommandPayload(asked[0], static_cast<uint16_t>(asked[1] | asked[2] << 8), data));
    // Wire byte 297 carries the checksum's low seven bits. Flipping bit 0 keeps the top bit set,
    // so the frame still looks well formed but fails its checksum.
    if (damaged) reply[297] ^= 0x01; // checksum no longer matches
    return reply;
}

// data[i] is seed + 37·i modulo 256. Seed 1 gives 1, 38, 75, … Different seeds give different
// data, so a test can tell which reply ended up in DataArea.
TFrameData Pattern(uint8_t seed) {
    TFrameData data;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(seed + i * 37);
    return data;
}

std::unique_ptr<TDudeZEdeComm> OpenLinkOn(FrameDevice& device, const TFrameLinkVariant& variant,
                                          std::chrono::milliseconds wait) {
    // The same wait becomes both RetryInterval (in whole milliseconds) and FixedWait.
    // Silent-device tests pass 20ms to keep retries fast, and answering devices get 2000ms so that
    // a real answer is never missed.
    auto link = std::make_unique<TDudeZEdeComm>(variant);
    link->CommName = device.Path();
    link->RetryInterval = static_cast<int32_t>(wait.count());
    link->FixedWait = wait;
    link->OpenLink();
    EXPECT_TRUE(link->isActive());
    return link;
}

// ---------------------------------------------------------------------------
// Packing

TEST(FramePacking, ZeroPayloadIsStartTopBitsEnd) {
    // With an all-zero payload every byte between the start byte at 0 and the end byte at 300 is
    // 0x80, the value bits and the checksum included. Every content byte is sent with its top bit
    // set.
    const TWireFrame wire = PackFrame(TFramePayload{});
    EXPECT_EQ(wire[0], 0x03);
    for (size_t i = 1; i < 300; ++i)
        ASSERT_EQ(wire[i], 0x80) << "offset " << i;
    EXPECT_EQ(wire[300], 0x04);
}

// The payload travels in groups of seven bytes. Each byte's low seven bits go out with 0x80 set,
// followed by a flag byte whose bit k holds the top bit of the group's k-th byte. Index 258 is
// 36·7 + 6, so its group starts at 1 + 36·8 = 289. The byte sits at 295 and its flag at 296.
TEST(FramePacking, TopBitsTravelInTheGroupsLastByte) {
    struct Case {
        size_t index;
        uint8_t value;
        size_t lowOffset, flagOffset;
        int flagBit;
    };
    const Case cases[] = {
        {0, 0xFF, 1, 8, 0},      // first byte of the first group
        {6, 0x80, 7, 8, 6},      // last byte of the first group
        {7, 0x81, 9, 16, 0},     // first byte of the second group
        {258, 0xC3, 295, 296, 6} // last payload byte
    };
    // A single nonzero payload byte makes the checksum equal that byte. The checksum bytes 297–299
    // are therefore predictable for each case. All four values have their top bit set, so byte 299
    // is always 0x81.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TFramePayload payload{};
        payload[c.index] = c.value;
        const TWireFrame wire = PackFrame(payload);
        for (size_t i = 1; i < 297; ++i) {
            uint8_t want = 0x80;
            if (i == c.lowOffset) want = (c.value & 0x7F) | 0x80;
            if (i == c.flagOffset) want = static_cast<uint8_t>(0x80 | 1 << c.flagBit);
            ASSERT_EQ(wire[i], want) << "offset " << i;
        }
        // The checksum is the value itself: low byte with its top bit in bit 0 of 299.
        EXPECT_EQ(wire[297], (c.value & 0x7F) | 0x80);
        EXPECT_EQ(wire[298], 0x80);
        EXPECT_EQ(wire[299], 0x81);
    }
}

// The checksum is the payload sum kept to 16 bits. 0x101FD becomes 0x01FD and is sent as 0xFD,
// then 0x01|0x80, then a flag byte with bit 0 set for the low byte's top bit.
TEST(FramePacking, ChecksumIsTheSumTruncatedLowByteFirst) {
    TFramePayload payload;
    payload.fill(0xFF); // 259 * 255 = 0x101FD
    EXPECT_EQ(FrameChecksum(payload), 0x01FD);
    const TWireFrame wire = PackFrame(payload);
    EXPECT_EQ(wire[297], 0xFD);
    EXPECT_EQ(wire[298], 0x81);
    EXPECT_EQ(wire[299], 0x81); // only the low byte had its top bit
    // 258·0x80 = 0x8100. The low byte 0x00 has no top bit and the high byte 0x81 has one, so only
    // flag bit 1 is set, giving 0x82.
    payload.fill(0x80);
    payload[0] = 0x00; // 258 * 128 = 0x8100: only the high byte has it
    EXPECT_EQ(PackFrame(payload)[299], 0x82);
}

TEST(FramePacking, UnpackInvertsPackAndCatchesDamage) {
    // A fixed seed makes the 50 random payloads the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        TFramePayload payload;
        for (uint8_t& b : payload)
            b = static_cast<uint8_t>(random());
        const TWireFrame wire = PackFrame(payload);
        TFramePayload back{};
        ASSERT_TRUE(UnpackFrame(wire, back));
        ASSERT_EQ(back, payload);

        // One flipped bit anywhere that carries content breaks the checksum.
        for (auto [offset, mask] : {std::pair<size_t, uint8_t>{100, 0x01},
                                    {96, 0x01},
                                    {296, 0x40},
                                    {297, 0x01},
                                    {298, 0x40},
                                    {299, 0x02}}) {
            TWireFrame bad = wire;
            bad[offset] ^= mask;
            EXPECT_FALSE(UnpackFrame(bad, back)) << "offset " << offset;
        }
    }
}

TEST(FramePayloads, HandshakeCommandAndParam) {
    const TDateTime when{2024, 3, 9, 17, 5, 59};
    TFramePayload want{};
    // The expected handshake head is command 0x0E, then 0x01 0x00, then the id 12345678 as BCD low
    // pair first (0x78 0x56 0x34 0x12). Next come the date and time as BCD (24, 03, 09, 17, 05,
    // 59). Byte 13 is 3 for tbr57600 and byte 14 is the last argument.
    const uint8_t head[] = {0x0E, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x24,
                            0x03, 0x09, 0x17, 0x05, 0x59, 3,    1};
    std::copy(std::begin(head), std::end(head), want.begin());
    EXPECT_EQ(HandshakePayload(12345678, when, TBaudRate::tbr57600, 1), want);

    // Only two digits of the year are kept, so 1999 gives 0x99 at byte 7. tbr115200 is code 4 at
    // byte 13. The id 99999999 fills all four BCD bytes with 0x99.
    for (auto [id, bcd] : {std::pair<uint32_t, std::array<uint8_t, 4>>{0, {0, 0, 0, 0}},
                           {1234, {0x34, 0x12, 0, 0}},
                           {99999999, {0x99, 0x99, 0x99, 0x99}}}) {
        const TFramePayload p =
            HandshakePayload(id, {1999, 12, 31, 23, 59, 0}, TBaudRate::tbr115200, 0);
        EXPECT_TRUE(std::equal(bcd.begin(), bcd.end(), p.begin() + 3)) << id;
        EXPECT_EQ(p[7], 0x99);
        EXPECT_EQ(p[13], 4);
        EXPECT_EQ(p[14], 0);
    }

    // A parameter frame is command 15, the index at byte 1, and the 16-bit value low byte first at
    // bytes 3 and 4. Byte 2 stays zero.
    TFramePayload param{};
    param[0] = 15;
    param[1] = 1;
    param[3] = 0xEF;
    param[4] = 0xBE;
    EXPECT_EQ(ParamPayload(1, 0xBEEF), param);

    const TFrameData data = Pattern(5);
    // A command frame is the command byte, then the 16-bit argument low byte first, then the data
    // from byte 3 on.
    const TFramePayload command = CommandPayload(0x21, 0x1234, data);
    EXPECT_EQ(command[0], 0x21);
    EXPECT_EQ(command[1], 0x34);
    EXPECT_EQ(command[2], 0x12);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), command.begin() + 3));
}

TEST(FrameLinkSettings, RetryCountStaysInTheVariantsRange) {
    // Each variant starts with its own retry count and interval. SetRetryCount clamps into the
    // variant's range: 40 becomes 30 for the library and 10 for the program, and -1 becomes 0.
    TDudeZEdeComm library(kLibraryFrameLink), program(kProgramFrameLink);
    EXPECT_EQ(library.RetryCount(), 20);
    EXPECT_EQ(library.RetryInterval, 1500);
    EXPECT_EQ(program.RetryCount(), 6);
    EXPECT_EQ(program.RetryInterval, 800);
    library.SetRetryCount(40);
    program.SetRetryCount(40);
    EXPECT_EQ(library.RetryCount(), 30);
    EXPECT_EQ(program.RetryCount(), 10);
    library.SetRetryCount(-1);
    EXPECT_EQ(library.RetryCount(), 0);
}

TEST(FrameLinkSettings, OnlyTbr115200RunsTheLineFast) {
    TDudeZEdeComm link;
    // Every rate except tbr115200 configures the port at 9600.
    for (auto [rate, speed] : {std::pair{TBaudRate::tbr115200, 115200u},
                               {TBaudRate::tbr9600, 9600u},
                               {TBaudRate::tbr19200, 9600u},
                               {TBaudRate::tbr38400, 9600u},
                               {TBaudRate::tbr57600, 9600u}}) {
        link.SetBaudRate(rate);
        EXPECT_EQ(link.Port().Settings().BaudRate, speed) << static_cast<int>(rate);
    }
}

// ---------------------------------------------------------------------------
// Receive handler, fed directly

void Feed(TDudeZEdeComm& link, const Chunks& blocks) {
    // Blocks are handed over one call each, empty blocks included, so a test can check the state
    // carried between calls.
    for (const ByteList& block : blocks)
        link.HandleReceived(block.data(), block.size());
}

TEST(FrameLinkReceive, AcknowledgementIsTheFirstKnownByte) {
    struct Case {
        const char* name;
        const TFrameLinkVariant& variant;
        Chunks blocks;
        TAnswerState state;
        uint8_t ack;
    };
    // In acknowledgement mode the first byte the variant knows decides the answer and later ones
    // are ignored. For the library these are 0x02, 0x05 and 0x55. The program does not know 0x05
    // and records 0xE4 as 0x02. Unknown bytes only move the state from NoneYet to Receiving.
    const Case cases[] = {
        {"noise before, second ack ignored",
         kLibraryFrameLink,
         {{0x11, 0x80, 0x02, 0x55}},
         TAnswerState::Complete,
         0x02},
        {"busy wins over a later accept",
         kLibraryFrameLink,
         {{0x05, 0x02}},
         TAnswerState::Complete,
         0x05},
        {"split over blocks",
         kLibraryFrameLink,
         {{0x13}, {}, {0x44, 0x55}, {0x02}},
         TAnswerState::Complete,
         0x55},
        {"noise only", kLibraryFrameLink, {{0x66, 0x66, 0x03, 0x04}}, TAnswerState::Receiving, 0},
        {"nothing", kLibraryFrameLink, {}, TAnswerState::NoneYet, 0},
        {"0xE4 means nothing here", kLibraryFrameLink, {{0xE4}}, TAnswerState::Receiving, 0},
        {"no busy in the program",
         kProgramFrameLink,
         {{0x05}, {0x05, 0x02}},
         TAnswerState::Complete,
         0x02},
        {"0xE4 accepts in the program",
         kProgramFrameLink,
         {{0x11, 0xE4, 0x55}},
         TAnswerState::Complete,
         0x02},
        {"refused in the program", kProgramFrameLink, {{0x55, 0xE4}}, TAnswerState::Complete, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDudeZEdeComm link(c.variant);
        link.ResetAnswer(TReceiveMode::Acknowledgement);
        Feed(link, c.blocks);
        EXPECT_EQ(link.AnswerState(), c.state);
        EXPECT_EQ(link.AckByte(), c.ack);
    }
}

TEST(FrameLinkReceive, TracesTheAckOrTheWholeBlockFor0xE4) {
    // The library traces only the acknowledgement byte it took. The program, on seeing 0xE4,
    // traces the whole block. Either way the entry is a header line, the hex bytes, then an empty
    // line.
    for (auto [variant, block, line] :
         {std::tuple{&kLibraryFrameLink, ByteList{0x11, 0x02, 0x55}, "02 "},
          std::tuple{&kProgramFrameLink, ByteList{0x11, 0xE4, 0x55}, "11 e4 55 "}}) {
        TDudeZEdeComm link(*variant);
        link.TraceEnabled = true;
        link.ResetAnswer(TReceiveMode::Acknowledgement);
        link.HandleReceived(block.data(), block.size());
        EXPECT_EQ(link.TraceLog,
                  (std::vector<std::string>{">>>>>>Receive data<<<<<<<<", line, ""}));
    }
}

TEST(FrameLinkReceive, ReplyFrameIsFoundWhateverTheBlocks) {
    // The request's wire bytes 1 to 3 carry the command and the argument's two bytes. The reply is
    // expected to echo them, and the handler is told what to look for in ResetAnswer.
    const TWireFrame request = PackFrame(CommandPayload(0x21, 0x0102, Pattern(1)));
    const TWireFrame reply = ReplyTo(request, Pattern(9));
    const ByteList frame(reply.begin(), reply.end());
    auto join = [](std::initializer_list<ByteList> parts) {
        ByteList all;
        for (const ByteList& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Flipping a bit in wire byte 2 breaks the echoed argument. The handler must drop that frame
    // and still find the real one after it.
    ByteList wrongEcho = frame;
    wrongEcho[2] ^= 0x01;
    // 0x04 without its top bit inside the body is the end byte out of place, so the frame must not
    // be taken.
    ByteList lowBody = frame;
    lowBody[50] = 0x04;
    // 0x84 is not the end byte, so a frame that ends with it is never complete.
    ByteList noEnd = frame;
    noEnd[300] = 0x84;
    // 120 bytes of a frame followed by a fresh 0x03: the new start must restart the frame rather
    // than be read as body.
    const ByteList cutShort(frame.begin(), frame.begin() + 120);

    struct Case {
        const char* name;
        ByteList stream;
        std::vector<size_t> cuts; // block boundaries
        bool complete;
    };
    std::vector<size_t> everyByte(frame.size() + 10);
    for (size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = i + 1;
    const Case cases[] = {
        {"one block", frame, {}, true},
        {"noise first, cut inside header and body",
         join({{0x55, 0x02, 0x04, 0x83}, frame}),
         {1, 5, 6, 8, 150, 304},
         true},
        {"one byte a block, then more noise", join({{0x7F, 0x03}, frame, {0x03, 0x99}}), everyByte,
         true},
        {"wrong echo, then the real frame", join({wrongEcho, frame}), {301}, true},
        {"broken off by a new start", join({cutShort, frame}), {60}, true},
        {"body byte without its top bit", lowBody, {}, false},
        {"no end byte", noEnd, {}, false},
        {"acknowledgements are not replies", {0x02, 0x55, 0x05}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDudeZEdeComm link(kProgramFrameLink);
        // Reply mode ignores acknowledgement bytes. The noise in the cases contains 0x02 and 0x55,
        // yet AckByte must stay 0.
        link.ResetAnswer(TReceiveMode::ReplyFrame, {request[1], request[2], request[3]});
        size_t from = 0;
        for (size_t cut : c.cuts) {
            cut = std::min(cut, c.stream.size());
            link.HandleReceived(c.stream.data() + from, cut - from);
            from = cut;
        }
        // Whatever follows the last cut goes in one final call. With no cuts this is the whole
        // stream in a single block.
        link.HandleReceived(c.stream.data() + from, c.stream.size() - from);
        EXPECT_EQ(link.AnswerState() == TAnswerState::Complete, c.complete);
        EXPECT_EQ(link.AckByte(), 0);
        if (c.complete) {
            EXPECT_EQ(link.ReceivedFrame(), reply);
        }
    }
}

// ---------------------------------------------------------------------------
// Conversations over a pseudo-terminal

TEST(FrameLinkPort, SilentDeviceGetsEveryHandshakeAttempt) {
    struct Case {
        const TFrameLinkVariant& variant;
        bool strictNak;
        size_t frames, wireSize;
        uint8_t offset14;
    };
    // The library makes ten handshake attempts of 301 bytes and the program four of 302. The
    // program's 302nd byte is a trailing 0xFF. For the program, byte 14 of the payload is 0 only
    // when strictNak is set.
    for (const Case& c :
         {Case{kLibraryFrameLink, true, 10, 301, 1}, Case{kProgramFrameLink, true, 4, 302, 0},
          Case{kProgramFrameLink, false, 4, 302, 1}}) {
        FrameDevice device;
        auto link = OpenLinkOn(device, c.variant, 20ms);
        link->SetBaudRate(TBaudRate::tbr38400);
        const TDateTime before = LocalNow();
        EXPECT_FALSE(link->Handshake(12345678, c.strictNak));
        const TDateTime after = LocalNow();
        // Waits until every attempt has reached the device before closing, so the frame count does
        // not depend on timing.
        ASSERT_TRUE(device.WaitForRaw(c.frames * c.wireSize));
        link->CloseLink();

        const auto frames = device.Frames();
        ASSERT_EQ(frames.size(), c.frames);
        EXPECT_EQ(device.Raw().size(), c.frames * c.wireSize);
        if (c.wireSize == 302) {
            const ByteList raw = device.Raw();
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(raw[i * 302 + 301], 0xFF);
        }
        // The clock is read once between before and after, so the payload matches one of the two
        // timestamps even if the second changed during the call.
        const TFramePayload p = PayloadOf(frames[0]);
        const TFramePayload early =
            HandshakePayload(12345678, before, TBaudRate::tbr38400, c.offset14);
        const TFramePayload late =
            HandshakePayload(12345678, after, TBaudRate::tbr38400, c.offset14);
        EXPECT_TRUE(p == early || p == late);
        for (const TWireFrame& f : frames)
            EXPECT_EQ(f, frames[0]) << "date and time are taken once";
    }
}

TEST(FrameLinkPort, HandshakeRetriesBusyAndRefusedAlternatingSpeeds) {
    // The device answers busy, refused, busy, noise then busy, and finally accept. Five frames are
    // sent, and the line ends at 9600.
    FrameDevice device(Script({{{0x05}}, {{0x55}}, {{0x05}}, {{0x11, 0x05}}, {{0x02}}}));
    auto link = OpenLinkOn(device, kLibraryFrameLink, 2000ms);
    link->SetBaudRate(TBaudRate::tbr57600);
    EXPECT_TRUE(link->Handshake(0, false));
    // The recorded speeds show the line switching between 9600 and 115200 across retries, even
    // though tbr57600 itself runs the line at 9600.
    EXPECT_EQ(device.FrameSpeeds(), (std::vector<uint32_t>{9600, 9600, 115200, 9600, 115200}));
    EXPECT_EQ(link->Port().Settings().BaudRate, 9600u) << "tbr57600 runs the line at 9600";
    EXPECT_EQ(PayloadOf(device.Frames()[0])[13], 3);
    link->CloseLink();
}

TEST(FrameLinkPort, RefusalWithStrictNakEndsTheHandshake) {
    for (const TFrameLinkVariant* variant : {&kLibraryFrameLink, &kProgramFrameLink}) {
        // With strictNak the first 0x55 ends the handshake with the abort flag set, so the
        // scripted 0x02 is never asked for. This holds for both variants.
        FrameDevice device(Script({{{0x55}}, {{0x02}}}));
        auto link = OpenLinkOn(device, *variant, 2000ms);
        EXPECT_FALSE(link->Handshake(1234, true));
        EXPECT_TRUE(link->Aborted());
        EXPECT_EQ(device.Frames().size(), 1u);
        link->CloseLink();
    }
}

TEST(FrameLinkPort, SendBlockRetriesUpToRetryCount) {
    FrameDevice device;
    auto link = OpenLinkOn(device, kLibraryFrameLink, 20ms);
    // A retry count of 3 means one first try plus three retries. A silent device therefore
    // receives four identical frames.
    link->SetRetryCount(3);
    link->DataArea = Pattern(3);
    EXPECT_FALSE(link->SendBlock(15, 0x0110));
    EXPECT_TRUE(link->Aborted()) << "a failed command leaves the abort flag set";
    ASSERT_TRUE(device.WaitForRaw(4 * 301));
    link->CloseLink();
    const auto frames = device.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(PayloadOf(frames[3]), CommandPayload(15, 0x0110, Pattern(3)));
}

TEST(FrameLinkPort, SendBlockAcknowledgements) {
    struct Case {
        const char* name;
        std::vector<Chunks> script;
        bool result;
        size_t frames;
    };
    // Busy fails without a retry. The first known byte of a block decides even if an accept
    // follows it. Noise before an accept split over two writes still succeeds. A refusal is
    // retried, and on the retry noise comes before the accept.
    const Case cases[] = {
        {"busy fails at once", {{{0x05}}, {{0x02}}}, false, 1},
        {"first ack byte of the block counts", {{{0x11, 0x05, 0x02}}, {{0x02}}}, false, 1},
        {"noise then accept, split over writes", {{{0x11, 0x80}, {0x13, 0x02, 0x05}}}, true, 1},
        {"refused is retried", {{{0x55}}, {{0x66}, {0x02}}}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDevice device(Script(c.script));
        auto link = OpenLinkOn(device, kLibraryFrameLink, 2000ms);
        link->SetRetryCount(3);
        EXPECT_EQ(link->SendBlock(15, 16), c.result);
        EXPECT_EQ(device.Frames().size(), c.frames);
        link->CloseLink();
    }
}

TEST(FrameLinkPort, SendParamLeavesDataAreaAlone) {
    FrameDevice device(Script({{{0x02}}}));
    auto link = OpenLinkOn(device, kLibraryFrameLink, 2000ms);
    link->DataArea = Pattern(4);
    // The parameter frame is built from its own arguments, so DataArea is neither sent nor
    // changed.
    EXPECT_TRUE(link->SendParam(1, 0xBEEF));
    EXPECT_EQ(link->DataArea, Pattern(4));
    ASSERT_EQ(device.Frames().size(), 1u);
    EXPECT_EQ(PayloadOf(device.Frames()[0]), ParamPayload(1, 0xBEEF));
    link->CloseLink();
}

TEST(FrameLinkPort, RequestTakesTheReplyFrameAndAcknowledgesIt) {
    // The answer starts with bytes that would be acknowledgements or frame markers elsewhere. The
    // reply follows in three writes split at 10 and 200, so the link has to skip noise and join
    // the pieces.
    FrameDevice device([](size_t, const TWireFrame& request) {
        const TWireFrame reply = ReplyTo(request, Pattern(200));
        return Chunks{{0x55, 0x02, 0x04, 0x83},
                      ByteList(reply.begin(), reply.begin() + 10),
                      ByteList(reply.begin() + 10, reply.begin() + 200),
                      ByteList(reply.begin() + 200, reply.end())};
    });
    auto link = OpenLinkOn(device, kProgramFrameLink, 2000ms);
    link->DataArea = Pattern(1);
    EXPECT_TRUE(link->Request(0x21, 0x0102));
    EXPECT_EQ(link->DataArea, Pattern(200));
    ASSERT_TRUE(device.WaitForRaw(302 + 2));
    link->CloseLink();
    ASSERT_EQ(device.Frames().size(), 1u);
    EXPECT_EQ(PayloadOf(device.Frames()[0]), CommandPayload(0x21, 0x0102, Pattern(1)));
    const ByteList raw = device.Raw();
    // After the program's 301-byte frame come its 0xFF, then the link's 0x02 acknowledging the
    // good reply, then another 0xFF. Each program write ends in 0xFF.
    EXPECT_EQ(ByteList(raw.begin() + 301, raw.end()), (ByteList{0xFF, 0x02, 0xFF}));
}

TEST(FrameLinkPort, RequestRetriesABadReplyWithoutAcknowledging) {
    FrameDevice device([](size_t index, const TWireFrame& request) {
        // Only the first reply is damaged. The second reply carries Pattern(1), which is the data
        // that must end up in DataArea.
        const TWireFrame reply = ReplyTo(request, Pattern(static_cast<uint8_t>(index)), index == 0);
        return Chunks{ByteList(reply.begin(), reply.end())};
    });
    auto link = OpenLinkOn(device, kProgramFrameLink, 2000ms);
    EXPECT_TRUE(link->Request(7, 0));
    EXPECT_EQ(link->DataArea, Pattern(1));
    ASSERT_TRUE(device.WaitForRaw(2 * 302 + 2));
    link->CloseLink();
    const ByteList raw = device.Raw();
    ASSERT_EQ(raw.size(), 2 * 302 + 2u);
    // Byte 302 is the start of the second request, so nothing was written between the two frames.
    EXPECT_EQ(raw[302], 0x03) << "no acknowledgement after the bad reply";
    EXPECT_EQ(ByteList(raw.end() - 2, raw.end()), (ByteList{0x02, 0xFF}));
}

TEST(FrameLinkPort, FailedRequestLeavesTheLastReplyOrItsOwnData) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "bad replies" : "silent");
        // With one retry, two frames go out. When every reply is damaged, DataArea holds the last
        // reply's data, Pattern(51) for index 1. When the device is silent, DataArea keeps the
        // data the link sent.
        FrameDevice device([answers](size_t index, const TWireFrame& request) {
            if (!answers) return Chunks{};
            const TWireFrame reply =
                ReplyTo(request, Pattern(static_cast<uint8_t>(50 + index)), true);
            return Chunks{ByteList(reply.begin(), reply.end())};
        });
        auto link = OpenLinkOn(device, kProgramFrameLink, answers ? 2000ms : 20ms);
        link->SetRetryCount(1);
        link->DataArea = Pattern(9);
        EXPECT_FALSE(link->Request(3, 4));
        EXPECT_EQ(link->DataArea, answers ? Pattern(51) : Pattern(9));
        ASSERT_TRUE(device.WaitForRaw(2 * 302));
        link->CloseLink();
        EXPECT_EQ(device.Raw().size(), 2 * 302u) << "nothing acknowledged";
    }
}

TEST(FrameLinkPort, ReadInfoAsksWithCommandZeroAndZeroData) {
    FrameDevice device([](size_t, const TWireFrame& request) {
        TFrameData data{};
        data[8] = 9;
        const TWireFrame reply = ReplyTo(request, data);
        return Chunks{ByteList(reply.begin(), reply.end())};
    });
    // ReadInfo sends an all-zero payload whatever DataArea holds, and copies the reply's data into
    // DataArea.
    auto link = OpenLinkOn(device, kProgramFrameLink, 2000ms);
    link->DataArea = Pattern(77);
    EXPECT_TRUE(link->ReadInfo());
    EXPECT_EQ(link->DataArea[8], 9);
    link->CloseLink();
    ASSERT_EQ(device.Frames().size(), 1u);
    EXPECT_EQ(PayloadOf(device.Frames()[0]), TFramePayload{});
}

TEST(FrameLinkPort, AbortOrCancelFromAnotherThreadEndsTheWait) {
    // The responder runs on the peer's thread, so the link is reached through an atomic pointer.
    // It is set before any frame can arrive.
    std::atomic<TDudeZEdeComm*> target{nullptr};
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "abort");
        FrameDevice device([&](size_t index, const TWireFrame&) {
            if (index > 0) return Chunks{{0x02}};
            if (cancel)
                target.load()->SetCancel(true);
            else
                target.load()->Abort();
            return Chunks{};
        });
        // A 20-second wait means only the abort or cancel can end the first handshake within the
        // 10-second check.
        auto link = OpenLinkOn(device, cancel ? kProgramFrameLink : kLibraryFrameLink, 20s);
        target = link.get();
        const auto start = SteadyClock::now();
        EXPECT_FALSE(link->Handshake(1, false));
        EXPECT_LT(SteadyClock::now() - start, 10s);
        EXPECT_TRUE(link->Aborted());
        if (cancel) {
            // While the cancel flag stays set, a new handshake fails without sending a frame. The
            // frame count stays at one until the flag is cleared.
            EXPECT_FALSE(link->Handshake(1, false)) << "a set cancel flag stops before sending";
            EXPECT_EQ(device.Frames().size(), 1u);
            link->SetCancel(false);
        }
        // The second frame has index 1 and is accepted with 0x02, so this handshake succeeds. That
        // shows the earlier abort does not carry over.
        EXPECT_TRUE(link->Handshake(1, false)) << "the next exchange starts without the old abort";
        link->CloseLink();
        device.Stop();
        EXPECT_EQ(device.Frames().size(), 2u);
    }
}

// The answer time starts when the frame has left: output held back on the
// terminal for several answer times must not count against the device.
TEST(FrameLinkPort, AnswerTimeStartsWhenTheFrameHasLeft) {
    FrameDevice device(Script({{{0x02}}}));
    // The device answers at once, but only after the frame is let go; the
    // frame is held back longer than the whole answer time. With one retry
    // the answer to a second frame would not count: a timer started at the
    // call fails the command.
    auto link = OpenLinkOn(device, kLibraryFrameLink, 2000ms);
    // With one retry, a timer started at the call would expire during the 2500ms hold and force a
    // second frame. Exactly one frame proves the timer started after the frame left.
    link->SetRetryCount(1);
    ASSERT_NO_FATAL_FAILURE(device.Peer().HoldLinkOutput(2500ms));
    // The hook is called from the link's waiting loop and lets the held output go. It is cleared
    // right after, so later waits do not release anything.
    SetIdleHook(&ejw::TFakePeer::ReleaseHeldOutput); // the link's own wait lets the line go
    EXPECT_TRUE(link->SendBlock(1, 2));
    SetIdleHook(nullptr);
    EXPECT_FALSE(ejw::TFakePeer::LinkOutputHeld())
        << "the wait ended before the output was released";
    EXPECT_EQ(device.Frames().size(), 1u);
    link->CloseLink();
}

TEST(FrameLinkPort, AHangUpEndsTheHandshakeAtOnce) {
    // The device hangs up on the first whole frame instead of answering it.
    FrameDevice device;
    device.HangUpOnNextFrame();
    // Ten attempts of five seconds each, were the dead line not noticed.
    auto link = OpenLinkOn(device, kLibraryFrameLink, 5000ms);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(link->Handshake(12345678, false));
    // Ten attempts at 5000ms each would take far longer than a second. Finishing under one second
    // shows the hang-up ended the handshake on the spot.
    EXPECT_LT(SteadyClock::now() - start, 1s);
    EXPECT_TRUE(link->Aborted());
    EXPECT_FALSE(link->SendBlock(1, 16)) << "nothing more goes over a dead line";
    link->CloseLink();
}

TEST(FrameLinkPort, WakeUpSendsTwoSlowBurstsAndRestoresTheSpeed) {
    FrameDevice device;
    auto link = OpenLinkOn(device, kLibraryFrameLink, 20ms);
    // WakeUp sends 128 bytes of 0x66 and takes at least WakeUpPause. The first block arrives at
    // 4800, and the line is back at 115200 afterwards.
    link->SetBaudRate(TBaudRate::tbr115200);
    link->WakeUpPause = 200ms;
    const auto start = SteadyClock::now();
    EXPECT_TRUE(link->WakeUp());
    EXPECT_GE(SteadyClock::now() - start, 200ms);
    EXPECT_EQ(link->Port().Settings().BaudRate, 115200u);
    ASSERT_TRUE(device.WaitForRaw(128));
    EXPECT_EQ(device.ChunkSpeeds().front(), 4800u) << "the first burst is read during the pause";

    // Pulse adds another 64 bytes of 0x66 and also leaves the line at 115200, for 192 bytes in
    // all.
    EXPECT_TRUE(link->Pulse());
    EXPECT_EQ(link->Port().Settings().BaudRate, 115200u);
    ASSERT_TRUE(device.WaitForRaw(192));
    link->CloseLink();
    EXPECT_EQ(device.Raw(), ByteList(192, 0x66));
}

TEST(FrameLinkPort, AbortDuringTheWakeUpPauseStopsIt) {
    std::atomic<TDudeZEdeComm*> target{nullptr};
    // The watcher aborts once 64 bytes, one burst, have arrived. This happens during the 20-second
    // pause, so WakeUp must return early and send no second burst.
    FrameDevice device({}, [&](size_t total) {
        if (total >= 64) target.load()->Abort();
    });
    auto link = OpenLinkOn(device, kLibraryFrameLink, 20ms);
    target = link.get();
    link->WakeUpPause = 20s;
    const auto start = SteadyClock::now();
    EXPECT_FALSE(link->WakeUp());
    EXPECT_LT(SteadyClock::now() - start, 10s);
    link->CloseLink();
    device.Stop();
    EXPECT_EQ(device.Raw().size(), 64u) << "no second burst";
}

// ---------------------------------------------------------------------------
// Trace and open failures

// A program folder of the test's own, so DEBUG.LOG is not shared.
class PrivateProgramFolder {
public:
    // mkdtemp makes a fresh directory from the template, changing it in place. Any existing
    // TORVAEJ_HOME is saved before being pointed at that directory, so ProgramPath resolves inside
    // it.
    PrivateProgramFolder() {
        char pattern[] = "/tmp/framelink-XXXXXX";
        folder_ = mkdtemp(pattern);
        if (const char* old = getenv("TORVAEJ_HOME")) old_ = old;
        setenv("TORVAEJ_HOME", folder_.c_str(), 1);
    }
    // Restores the saved TORVAEJ_HOME, or removes the variable if it was unset, then deletes the
    // directory and everything in it.
    ~PrivateProgramFolder() {
        if (old_)
            setenv("TORVAEJ_HOME", old_->c_str(), 1);
        else
            unsetenv("TORVAEJ_HOME");
        std::filesystem::remove_all(folder_);
    }

private:
    std::string folder_;
    std::optional<std::string> old_;
};

TEST(FrameLinkTrace, LinesOfSixteenAndDebugLogAtClose) {
    PrivateProgramFolder folder;
    FrameDevice device(Script({{{0x55}}, {{0x02}}}));
    auto link = OpenLinkOn(device, kLibraryFrameLink, 2000ms);
    link->TraceEnabled = true;
    link->SetRetryCount(3);
    EXPECT_TRUE(link->SendBlock(0, 0));

    // The trace prints 16 bytes per line. A 301-byte zero frame is the start byte plus fifteen
    // 0x80, then 17 lines of 0x80, then 12 more 0x80 and the end byte: 19 lines in all.
    const std::string sixteen = "03 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 ";
    std::string last;
    for (int i = 0; i < 12; ++i)
        last += "80 ";
    last += "04 ";
    std::string eighties;
    for (int i = 0; i < 16; ++i)
        eighties += "80 ";
    std::vector<std::string> frame = {">>>>>>Send data<<<<<<<<", sixteen};
    frame.insert(frame.end(), 17, eighties);
    frame.push_back(last);
    frame.push_back("");
    std::vector<std::string> want = frame;
    // A refused answer is traced like any received data. An extra empty line and Retry:1 follow,
    // then the resent frame and the accepting 0x02.
    for (const char* line : {">>>>>>Receive data<<<<<<<<", "55 ", "", "", "Retry:1"})
        want.push_back(line);
    want.insert(want.end(), frame.begin(), frame.end());
    for (const char* line : {">>>>>>Receive data<<<<<<<<", "02 ", ""})
        want.push_back(line);
    EXPECT_EQ(link->TraceLog, want);

    link->CloseLink();
    // CloseLink writes the whole trace to DEBUG.LOG in the program folder, each line ending in CR
    // LF.
    std::ifstream in(ProgramPath("DEBUG.LOG"), std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    std::string text;
    for (const std::string& line : want)
        text += line + "\r\n";
    EXPECT_EQ(written.str(), text);

    // Opening the link again clears the trace.
    link->OpenLink();
    EXPECT_TRUE(link->TraceLog.empty()) << "a new conversation starts a new trace";
    link->CloseLink();
}

TEST(FrameLinkTrace, ProgramLinkEmptiesALongTraceBeforeSending) {
    struct Case {
        const TFrameLinkVariant& variant;
        size_t lines;
        bool emptied;
    };
    // The program variant empties a trace of more than 20000 lines before sending, so 20001 lines
    // are emptied and exactly 20000 are kept. The library variant keeps even 20001.
    for (const Case& c :
         {Case{kProgramFrameLink, 20001, true}, Case{kProgramFrameLink, 20000, false},
          Case{kLibraryFrameLink, 20001, false}}) {
        SCOPED_TRACE(c.lines);
        FrameDevice device(Script({{{0x02}}}));
        auto link = OpenLinkOn(device, c.variant, 2000ms);
        link->TraceEnabled = true;
        link->TraceLog.assign(c.lines, "old");
        EXPECT_TRUE(link->Handshake(1, false));
        const size_t kept = c.emptied ? 0 : c.lines;
        ASSERT_GT(link->TraceLog.size(), kept);
        EXPECT_EQ(link->TraceLog[kept], ">>>>>>Send data<<<<<<<<");
        // The program's frame carries its trailing 0xFF: 302 bytes, 19 lines.
        const std::string& lastLine = link->TraceLog[kept + 19];
        EXPECT_EQ(lastLine.substr(lastLine.size() - 3), c.variant.TrailingFF ? "ff " : "04 ");
        link->CloseLink();
    }
}

TEST(FrameLinkOpen, MissingPortThrowsAndOnlyTheLibraryLinkSaysSo) {
    for (const TFrameLinkVariant* variant : {&kLibraryFrameLink, &kProgramFrameLink}) {
        TDudeZEdeComm link(*variant);
        link.CommName = "/dev/no-such-port-here";
        testing::internal::CaptureStderr();
        try {
            // Opening a path that does not exist throws ECommsError and leaves the link inactive.
            link.OpenLink();
            ADD_FAILURE() << "opened a missing port";
        } catch (const ECommsError& e) {
            EXPECT_STREQ(e.what(), "Error opening serial port");
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(link.isActive());
        const std::string text =
            "Error opening /dev/no-such-port-here!\nplease select other ports.";
        // Only a variant with ReportOpenFailure writes the two-line message to stderr and adds the
        // same two lines to the trace. The other variant stays silent and leaves the trace empty.
        if (variant->ReportOpenFailure) {
            EXPECT_NE(said.find(text), std::string::npos) << said;
            EXPECT_EQ(link.TraceLog,
                      (std::vector<std::string>{"Error opening /dev/no-such-port-here!",
                                                "please select other ports."}));
        } else {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(link.TraceLog.empty());
        }
    }
}

} // namespace
} // namespace torvaej
