// The fiscal printer link's receive handler and frame check on arbitrary
// input, cut into blocks at arbitrary points, in both receive modes. Nothing
// may ever be stored beyond the receive buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devicelink/fplink.h"
#include "tests/fuzz/fuzzcheck.h"

using namespace torvaej;
using torvaej::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(TEthFpComm::ClassifyFrame({data, size}) != TEthFpComm::TFrameCheck::DataPacket ||
          (size >= 4 && data[0] == TEthFpComm::STX && data[size - 2] == TEthFpComm::ETX));

    TEthFpComm link;
    bool dataMode = size > 0 && (data[0] & 1);
    link.ResetAnswer(dataMode);
    int32_t packets = 0;
    size_t i = size > 0 ? 1 : 0;
    std::vector<uint8_t> run;
    while (i < size) {
        const uint8_t op = data[i++];
        const size_t n = op >> 2;
        switch (op & 3) {
        case 0:
        case 1: { // a block of the next n + 1 input bytes
            const size_t take = std::min(n + 1, size - i);
            link.HandleReceived(data + i, take);
            i += take;
            break;
        }
        case 2: // a long run of one byte, to reach past the buffer cheaply
            if (i < size) {
                run.assign((n + 1) * 128, data[i++]);
                link.HandleReceived(run.data(), run.size());
            }
            break;
        case 3: // the wait ends: check what came, start the next answer in either mode
            if (link.AnswerState() == TEthFpComm::TAnswerState::FrameComplete) {
                const size_t before = link.ResultStream.size();
                const size_t length = link.Received().size();
                if (link.CheckFrame() == TEthFpComm::TFrameCheck::DataPacket) {
                    Check(link.ResultStream.size() == before + length - 3);
                    Check(link.PacketCount() == ++packets);
                } else {
                    Check(link.ResultStream.size() == before);
                }
            } else if (link.AnswerState() == TEthFpComm::TAnswerState::Acknowledged) {
                Check(link.ControlByte() == TEthFpComm::ACK ||
                      link.ControlByte() == TEthFpComm::NAK);
            }
            dataMode = n & 1;
            link.ResetAnswer(dataMode);
            break;
        }
        Check(link.Received().size() <= TEthFpComm::kReceiveBufferSize);
        if (!dataMode) Check(link.Received().empty());
        if (link.AnswerState() == TEthFpComm::TAnswerState::FrameComplete) Check(dataMode);
    }
    return 0;
}
