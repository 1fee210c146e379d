// The frame link's receive handler against arbitrary bytes cut into arbitrary
// blocks, in both receive modes and for both link variants, with no port.
// Whatever it reports as complete must be a well-formed answer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devicelink/framelink.h"
#include "tests/fuzz/fuzzcheck.h"

using namespace torvaej;
using torvaej::fuzz::Check;

namespace {

void CheckAnswer(const TDudeZEdeComm& link, TReceiveMode mode, const std::array<uint8_t, 3>& expected) {
    const bool complete = link.AnswerState() == TAnswerState::Complete;
    const uint8_t ack = link.AckByte();
    if (mode == TReceiveMode::Acknowledgement) {
        const bool busy = ack == 0x05 && link.Variant().BusyAnswer;
        Check(complete ? (ack == 0x02 || ack == 0x55 || busy) : ack == 0);
        return;
    }
    Check(ack == 0);
    if (!complete) return;
    const TWireFrame& frame = link.ReceivedFrame();
    Check(frame[0] == 0x03 && frame[300] == 0x04);
    for (size_t i = 0; i < 3; ++i) Check(frame[1 + i] == expected[i]);
    for (size_t i = 4; i < 300; ++i) Check((frame[i] & 0x80) != 0);
    TFramePayload payload;
    UnpackFrame(frame, payload);
}

} // namespace

// Input: control byte (bit 0 reply-frame mode, bit 1 program variant, bit 2
// trace on, bit 3 start a new answer after each complete one), command and
// argument of the request the reply must echo, then blocks, each a length
// byte followed by that many bytes (long blocks from lengths 0xF0 and up).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t control = data[0];
    const TReceiveMode mode = control & 1 ? TReceiveMode::ReplyFrame : TReceiveMode::Acknowledgement;
    TDudeZEdeComm link(control & 2 ? kProgramFrameLink : kLibraryFrameLink);
    link.TraceEnabled = (control & 4) != 0;
    const TWireFrame request =
        PackFrame(CommandPayload(data[1], static_cast<uint16_t>(data[2] | data[3] << 8), link.DataArea));
    const std::array<uint8_t, 3> expected = {request[1], request[2], request[3]};
    link.ResetAnswer(mode, expected);

    size_t at = 4;
    while (at < size) {
        const uint8_t code = data[at++];
        size_t length = code < 0xF0 ? code : static_cast<size_t>(code - 0xEF) * 64;
        if (length > size - at) length = size - at;
        // A block of its own on the heap, so a read past its end is caught.
        const std::vector<uint8_t> block(data + at, data + at + length);
        at += length;
        link.HandleReceived(block.empty() ? nullptr : block.data(), block.size());
        CheckAnswer(link, mode, expected);
        if (link.AnswerState() == TAnswerState::Complete && (control & 8)) link.ResetAnswer(mode, expected);
    }
    for (const std::string& line : link.TraceLog) Check(line.size() <= 3 * 16); // sixteen "%2.2x " a line at most
    return 0;
}
