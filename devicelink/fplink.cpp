#include "devicelink/fplink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "ejrecords/files.h"
#include "ejrecords/programfolder.h"

namespace torvaej {

namespace {

uint32_t SerialSpeedOf(TBaudRate rate) {
    switch (rate) {
    case TBaudRate::tbr9600:
        return 9600;
    case TBaudRate::tbr19200:
        return 19200;
    case TBaudRate::tbr38400:
        return 38400;
    case TBaudRate::tbr57600:
        return 57600;
    case TBaudRate::tbr115200:
        return 115200;
    }
    return 9600;
}

std::string RetryLine(const char* format, int32_t n) {
    char line[64];
    std::snprintf(line, sizeof line, format, n);
    return line;
}

void RemoveIfExists(const std::string& file) {
    // A file that is not there is what we want; a folder is never removed.
    if (!file.empty()) ::unlink(file.c_str());
}

} // namespace

TEthFpComm::TEthFpComm() : port_(sink_) {
    port_.SetSettings(LinkLineSettings(SerialSpeedOf(baudRate_)));
    port_.OnReceiveData = [this](TComm&, const uint8_t* data, uint16_t length) {
        HandleReceived(data, length);
    };
    port_.OnSendDataEmpty = [this](TComm&) { sent_ = true; };
}

TEthFpComm::~TEthFpComm() {
    ReleaseUdp();
    port_.ClosePort();
}

void TEthFpComm::SetBaudRate(TBaudRate rate) {
    baudRate_ = rate;
    port_.SetBaudRate(SerialSpeedOf(rate));
}

void TEthFpComm::SetRetryCount(int32_t count) {
    retryCount_ = std::clamp(count, 0, kMaxRetryCount);
}

void TEthFpComm::SetUdpSocket(std::shared_ptr<TUdpSocket> socket) {
    sharedUdp_ = std::move(socket);
}

std::vector<uint8_t> TEthFpComm::Frame(std::span<const uint8_t> body) {
    std::vector<uint8_t> frame;
    frame.reserve(body.size() + 3);
    frame.push_back(STX);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(ETX);
    uint8_t sum = 0;
    for (uint8_t b : frame)
        sum = static_cast<uint8_t>(sum + b);
    frame.push_back(static_cast<uint8_t>(0 - sum));
    return frame;
}

std::vector<uint8_t> TEthFpComm::Frame(std::string_view text) {
    return Frame(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TEthFpComm::ReleaseUdp() {
    if (udp_) udp_->Unsubscribe(subscription_);
    subscription_.reset();
    udp_.reset();
}

void TEthFpComm::OpenLink() {
    active_ = false;
    conversation_ = true;
    TraceLog.clear();
    if (ConnType != 0) {
        try {
            const auto peer = TUdpPeer::Parse(IP);
            if (!peer) throw ECommsError("Invalid device address " + IP);
            port_.ClosePort();
            ReleaseUdp();
            udp_ = sharedUdp_ ? sharedUdp_ : TUdpSocket::Open(UdpLocalPort);
            peer_ = *peer;
            subscription_ =
                udp_->Subscribe(sink_, peer_, [this](const uint8_t* data, size_t length) {
                    HandleReceived(data, length);
                });
        } catch (const ECommsError& e) {
            TraceLog.push_back(e.what()); // the trace of this conversation says why it ended
            throw;
        }
    } else {
        ReleaseUdp();
        port_.CommName = CommName;
        port_.ClosePort();
        try {
            port_.OpenPort();
        } catch (const ECommsError&) {
            ReportOpenFailure(CommName, TraceLog);
            throw;
        }
    }
    sink_.Clear(); // whatever an earlier conversation left behind is no answer
    sent_ = true;
    active_ = true;
}

void TEthFpComm::CloseLink() {
    active_ = false;
    port_.ClosePort();
    ReleaseUdp();
    if (!conversation_) return;
    conversation_ = false;
    WriteTraceFile(TraceLog);
}

void TEthFpComm::Send(const uint8_t* bytes, size_t count) {
    // Over whatever OpenLink opened; with nothing open the bytes go nowhere.
    if (udp_) {
        udp_->SendTo(peer_, bytes, count);
    } else {
        for (size_t offset = 0; offset < count;) {
            const auto n = static_cast<uint16_t>(
                std::min<size_t>(count - offset, std::numeric_limits<uint16_t>::max()));
            sent_ = false;
            if (!port_.SendBytes(bytes + offset, n))
                sent_ = true; // nothing queued, nothing to wait for
            offset += n;
        }
    }
    if (TraceEnabled) AppendTraceBlock(TraceLog, kTraceSendHeader, bytes, count);
}

void TEthFpComm::SendControl(uint8_t control) {
    Send(&control, 1);
}

void TEthFpComm::SendLastAck() {
    SendControl(ACK);
    if (udp_) return;
    // Normally a millisecond; the bound only keeps a stuck line from holding the caller.
    // The port's own flag, not only the notice: a notice of an earlier send
    // may still be queued and would end the wait too soon.
    sink_.WaitFor(std::chrono::seconds(5),
                  [this] { return (sent_ && port_.SendDataEmpty()) || LineFailed(); });
}

void TEthFpComm::ResetAnswer(bool dataMode) {
    dataMode_ = dataMode;
    answerState_ = TAnswerState::NoneYet;
    controlByte_ = 0;
    length_ = 0;
}

void TEthFpComm::Store(uint8_t byte) {
    // Bytes beyond the buffer are dropped. Such a frame never passes the
    // check: an ETX stored in the buffer is followed by the checksum and ends
    // the frame, so a cut frame cannot end in ETX and checksum.
    if (length_ < kReceiveBufferSize) buffer_[length_++] = byte;
}

void TEthFpComm::CompleteWithControl(uint8_t control) {
    controlByte_ = control;
    answerState_ = TAnswerState::Acknowledged;
    if (TraceEnabled) AppendTraceBlock(TraceLog, kTraceReceiveHeader, &control, 1);
}

void TEthFpComm::HandleReceived(const uint8_t* data, size_t length) {
    if (answerState_ == TAnswerState::Acknowledged || answerState_ == TAnswerState::FrameComplete)
        return;
    if (answerState_ == TAnswerState::NoneYet) answerState_ = TAnswerState::Receiving;
    if (!dataMode_) {
        const uint8_t* control =
            std::find_if(data, data + length, [](uint8_t b) { return b == ACK || b == NAK; });
        if (control != data + length) CompleteWithControl(*control);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (etxSeen_) {
            Store(b); // the checksum
            answerState_ = TAnswerState::FrameComplete;
            return;
        }
        if (b == STX) {
            length_ = 0;
            etxSeen_ = false;
        } else if (b == ETX) {
            etxSeen_ = true;
        } else if (b == ACK && length == 1) {
            CompleteWithControl(b);
            return;
        }
        Store(b);
    }
}

TEthFpComm::TFrameCheck TEthFpComm::ClassifyFrame(std::span<const uint8_t> frame) {
    const size_t n = frame.size();
    if (n < 3 || frame[0] != STX || frame[n - 2] != ETX) return TFrameCheck::Bad;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    if (frame[n - 1] != static_cast<uint8_t>(0 - sum)) return TFrameCheck::Bad;
    if (n == 3) return TFrameCheck::EndOfData;
    if (n <= 5) return TFrameCheck::DataPacket;
    const std::string_view start(reinterpret_cast<const char*>(frame.data() + 1), 3);
    if (start == "RCR") return TFrameCheck::FailedEnd;
    if (start == "RFR") return TFrameCheck::EndOfData;
    return TFrameCheck::DataPacket;
}

TEthFpComm::TFrameCheck TEthFpComm::CheckFrame() {
    etxSeen_ = false;
    const TFrameCheck check = ClassifyFrame(Received());
    if (check == TFrameCheck::DataPacket) {
        ++packets_;
        if (OnProgress) OnProgress(packets_);
        ResultStream.insert(ResultStream.end(), buffer_ + 1, buffer_ + length_ - 2);
    }
    return check;
}

TEthFpComm::TWaitResult TEthFpComm::Wait() {
    ResetAnswer(dataMode_);
    sink_.WaitFor(std::chrono::milliseconds(std::max(RetryInterval, 0)), [this] {
        return answerState_ == TAnswerState::Acknowledged ||
               answerState_ == TAnswerState::FrameComplete || LineFailed();
    });
    // What the line delivered before it died is queued ahead of its notice.
    if (LineFailed()) sink_.Drain();
    if (answerState_ == TAnswerState::FrameComplete) return TWaitResult::FrameComplete;
    if (LineFailed()) return TWaitResult::LineFailed;
    if (answerState_ != TAnswerState::Acknowledged) return TWaitResult::TimeOut;
    return controlByte_ == NAK ? TWaitResult::Nak : TWaitResult::Ack;
}

bool TEthFpComm::ReceiveAnswer() {
    int32_t retries = 0;
    // Broken frames do not count as retries, but a line that only ever
    // produces broken frames (a wrong speed, noise) must not hold the caller forever.
    constexpr int kMaxBrokenInARow = 1000;
    int broken = 0;
    while (true) {
        dataMode_ = true;
        const TWaitResult waited = Wait();
        if (waited == TWaitResult::LineFailed) return false; // no retry can reach a dead line
        if (waited == TWaitResult::FrameComplete) {
            switch (CheckFrame()) {
            case TFrameCheck::FailedEnd:
                SendLastAck();
                return false;
            case TFrameCheck::Bad:
                retries = 0; // the device is talking: a broken frame is not silence
                if (++broken > kMaxBrokenInARow) return false;
                SendControl(NAK);
                continue;
            case TFrameCheck::EndOfData:
                SendLastAck();
                return true;
            case TFrameCheck::DataPacket:
                noPacketYet_ = false;
                retries = 0;
                broken = 0;
                SendControl(ACK);
                continue;
            }
        }
        // Before any data, silence or a bare acknowledgement means the
        // request was not taken: the caller sends it again.
        if (noPacketYet_ || retries >= retryCount_) return false;
        ++retries;
        SendControl(NAK);
        TraceLog.push_back(RetryLine(">>>>>>Retry: %d <<<<<<<<", retries));
    }
}

bool TEthFpComm::SaveResult(const std::string& file) const {
    return ReplaceFile(file, std::string_view(reinterpret_cast<const char*>(ResultStream.data()),
                                              ResultStream.size())) == 0;
}

bool TEthFpComm::Transfer(const std::string& file, std::span<const uint8_t> frame, bool clear) {
    packets_ = 0;
    if (clear) ResultStream.clear();
    bool ok = false;
    try {
        for (int32_t attempt = 0; attempt < retryCount_;) {
            etxSeen_ = false;
            noPacketYet_ = true;
            Send(frame.data(), frame.size());
            if (ReceiveAnswer()) {
                ok = true;
                break;
            }
            // A broken transfer is not started again, nor one over a dead line.
            if (!noPacketYet_ || LineFailed()) break;
            ++attempt;
            TraceLog.push_back(RetryLine(">>>>>>Retry Send: %d <<<<<<<<", attempt));
        }
    } catch (...) {
        // What arrived before a callback threw is still kept.
        if (!file.empty()) SaveResult(file);
        throw;
    }
    dataMode_ = false;
    if (!file.empty() && !SaveResult(file)) return false;
    return ok;
}

void TEthFpComm::Pause(std::chrono::milliseconds interval) {
    // Keeps the host's events and late input flowing while it lasts.
    sink_.WaitFor(interval, [] { return false; });
}

bool TEthFpComm::ReadDocuments(const std::string& file, std::string_view text, int32_t kind) {
    if (kind != 3) {
        // Kinds 0 to 2 ask twice for their own journal; any other kind asks
        // for the device information, then for the journal.
        static constexpr std::string_view kJournal[] = {"NLEMA", "TLEMA", "ALEMA"};
        const bool known = kind >= 0 && kind <= 2;
        RemoveIfExists(file);
        if (!Transfer(file, Frame(known ? kJournal[kind] : "INFO"), true)) return false;
        RemoveIfExists(file);
        Transfer(file, Frame(known ? kJournal[kind] : "LEMA"),
                 false); // the read goes on regardless
        Pause(std::chrono::milliseconds(100));
    }
    return Transfer(file, Frame(text), false);
}

bool TEthFpComm::WakeDevice() {
    TDudeZEdeComm link;
    link.SetBaudRate(baudRate_);
    link.CommName = CommName;
    bool woken = false;
    try {
        link.OpenLink();
        woken = link.Handshake(0, false);
    } catch (...) {
        link.CloseLink(); // the trace of the failed open is the one to keep
        throw;
    }
    link.CloseLink();
    return woken;
}

bool TEthFpComm::SendRecord(std::span<const uint8_t> record) {
    try {
        const std::vector<uint8_t> frame = Frame(record);
        Pause(std::chrono::milliseconds(10));
        return Transfer(std::string(), frame, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool TEthFpComm::UnescapeFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    in.close();
    if (content.empty()) return false;
    // The device escapes STX and ETX inside bodies as DB D2 and DB D3. Read as
    // pairs, a doubled DB carries the escape byte itself, so journal data
    // holding 0xDB (a document number of 219, say) survives; the whole file is
    // read at once, so how it was cut into packets cannot split a pair.
    std::vector<uint8_t> result;
    result.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != 0xDB) {
            result.push_back(content[i]);
            continue;
        }
        if (++i == content.size()) break; // a DB at the very end is dropped
        const uint8_t next = content[i];
        result.push_back(next == 0xD2 ? 0x02 : next == 0xD3 ? 0x03 : next);
    }
    return ReplaceFile(file, std::string_view(reinterpret_cast<const char*>(result.data()),
                                              result.size())) == 0;
}

} // namespace torvaej
