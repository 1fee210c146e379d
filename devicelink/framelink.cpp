/*
 * Implements a link to the device over a serial port that uses fixed-length frames. Each payload
 * is packed into a 7-bit wire frame with a 16-bit sum. The device answers either with a single
 * acknowledgement byte or with a reply frame that repeats the request's first three wire bytes.
 * Exchange is the core: it resets the receive state, sends, waits for the writer's sent notice and
 * then for the answer, while HandleReceived (fed by the port's callbacks through sink_) sets
 * answerState_, ackByte_ and received_. SendCommand, Handshake and Request run Exchange in retry
 * loops, and abort_ and cancel_, which other threads may set, stop them through Stopped.
 */
#include "devicelink/framelink.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include "ejrecords/programfolder.h"

namespace torvaej {

namespace {

// kStart and kEnd bound every wire frame; the next four bytes are the one-byte answers that
// HandleReceived recognises in acknowledgement mode, where kAcceptedToo counts only when the
// variant allows it.
constexpr uint8_t kStart = 0x03;
constexpr uint8_t kEnd = 0x04;
constexpr uint8_t kAccepted = 0x02;
constexpr uint8_t kBusy = 0x05;
constexpr uint8_t kRefused = 0x55;
constexpr uint8_t kAcceptedToo = 0xE4;
constexpr uint8_t kHandshakeCommand = 0x0E;
constexpr uint8_t kParamCommand = 15;
constexpr uint8_t kBurstByte = 0x66;
constexpr size_t kBurstLength = 64;
constexpr uint32_t kBurstSpeed = 4800;
// The sum's low byte, high byte and a flags byte holding their two top bits sit at this offset and
// the two bytes after it.
constexpr size_t kChecksumOffset = 297;

// Packs the last two decimal digits of value as BCD, folding negatives into 0..99 first: 123 gives
// 0x23, and -3 gives 97, that is 0x97.
uint8_t Bcd(int value) {
    const int v = ((value % 100) + 100) % 100;
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

} // namespace

uint32_t LineSpeedOf(TBaudRate rate) {
    return rate == TBaudRate::tbr115200 ? 115200 : 9600;
}

// The sum of all payload bytes, kept to its low 16 bits.
uint16_t FrameChecksum(const TFramePayload& payload) {
    uint32_t sum = 0;
    for (uint8_t b : payload)
        sum += b;
    return static_cast<uint16_t>(sum);
}

TWireFrame PackFrame(const TFramePayload& payload) {
    TWireFrame wire{};
    wire[0] = kStart;
    wire[kFrameWireSize - 1] = kEnd;
    // Payload byte i goes into group i / 7, whose eight wire bytes start at group * 8 + 1: seven
    // bytes carry the low 7 bits and the eighth gathers the top bits. For example, i = 9 puts its
    // low bits in wire[11] and its top bit in bit 2 of wire[16].
    for (size_t i = 0; i < kFramePayloadSize; ++i) {
        const size_t group = i / 7, bit = i % 7;
        wire[group * 8 + bit + 1] = payload[i] & 0x7F;
        if (payload[i] & 0x80) wire[group * 8 + 8] |= static_cast<uint8_t>(1u << bit);
    }
    const uint16_t sum = FrameChecksum(payload);
    const uint8_t low = static_cast<uint8_t>(sum), high = static_cast<uint8_t>(sum >> 8);
    wire[kChecksumOffset] = low;
    wire[kChecksumOffset + 1] = high;
    // Bit 0 holds the top bit of low and bit 1 the top bit of high, because the loop below sets
    // bit 7 on the checksum bytes as well. For a sum of 0x1A9F the three bytes go out as 0x9F,
    // 0x9A and 0x81.
    wire[kChecksumOffset + 2] = static_cast<uint8_t>((low >> 7) | ((high >> 7) << 1));
    // Every byte between the delimiters gets bit 7 set, so that no body byte can equal kStart or
    // kEnd; HandleReceived depends on this.
    for (size_t i = 1; i < kFrameWireSize - 1; ++i)
        wire[i] |= 0x80;
    return wire;
}

// Reverses PackFrame without checking the delimiters, which HandleReceived has already done. The
// payload is filled even when the sum does not match, and the result only reports that match.
bool UnpackFrame(const TWireFrame& wire, TFramePayload& payload) {
    for (size_t i = 0; i < kFramePayloadSize; ++i) {
        const size_t group = i / 7, bit = i % 7;
        uint8_t b = wire[group * 8 + bit + 1] & 0x7F;
        if (wire[group * 8 + 8] & (1u << bit)) b |= 0x80;
        payload[i] = b;
    }
    const uint8_t flags = wire[kChecksumOffset + 2];
    const uint8_t low = static_cast<uint8_t>((wire[kChecksumOffset] & 0x7F) | ((flags & 1) << 7));
    const uint8_t high =
        static_cast<uint8_t>((wire[kChecksumOffset + 1] & 0x7F) | ((flags & 2) << 6));
    return FrameChecksum(payload) == static_cast<uint16_t>(low | high << 8);
}

// Layout: command byte, arg in little-endian order, then the data area from offset 3.
TFramePayload CommandPayload(uint8_t cmd, uint16_t arg,
                             std::span<const uint8_t, kFrameDataSize> data) {
    TFramePayload payload{};
    payload[0] = cmd;
    payload[1] = static_cast<uint8_t>(arg);
    payload[2] = static_cast<uint8_t>(arg >> 8);
    std::copy(data.begin(), data.end(), payload.begin() + 3);
    return payload;
}

// Byte 2 stays zero, and value goes to bytes 3 and 4 in little-endian order.
TFramePayload ParamPayload(uint8_t sub, uint16_t value) {
    TFramePayload payload{};
    payload[0] = kParamCommand;
    payload[1] = sub;
    payload[3] = static_cast<uint8_t>(value);
    payload[4] = static_cast<uint8_t>(value >> 8);
    return payload;
}

TFramePayload HandshakePayload(uint32_t id, const TDateTime& now, TBaudRate rate,
                               uint8_t offset14) {
    TFramePayload payload{};
    payload[0] = kHandshakeCommand;
    payload[1] = 0x01;
    // The id's BCD pairs are written least significant first: 12345678 gives 0x78, 0x56, 0x34,
    // 0x12 at bytes 3 to 6.
    uint32_t digits = id % 100000000u; // the device address is 8 digits
    for (size_t k = 0; k < 4; ++k, digits /= 100)
        payload[3 + k] = Bcd(static_cast<int>(digits % 100));
    payload[7] = Bcd(now.year);
    payload[8] = Bcd(now.month);
    payload[9] = Bcd(now.day);
    payload[10] = Bcd(now.hour);
    payload[11] = Bcd(now.minute);
    payload[12] = Bcd(now.second);
    // The raw enumerator value of the rate, not a line speed.
    payload[13] = static_cast<uint8_t>(rate);
    payload[14] = offset14;
    return payload;
}

TDateTime LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r is the POSIX reentrant form, so concurrent callers do not share one static
    // result.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Writes a header line, then hex lines of 16 bytes each, then an empty line. A block of 20 bytes
// gives one line of 16 and one of 4.
void AppendTraceBlock(std::vector<std::string>& log, std::string_view header, const uint8_t* bytes,
                      size_t count) {
    log.emplace_back(header);
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        char hex[4];
        // Each byte is two hex digits and a space, which with the terminator fills the 4-byte
        // buffer exactly.
        std::snprintf(hex, sizeof hex, "%2.2x ", bytes[i]);
        line += hex;
        if (i % 16 == 15) log.push_back(std::move(line)), line.clear();
    }
    if (!line.empty()) log.push_back(std::move(line));
    log.emplace_back();
}

void WriteTraceFile(const std::vector<std::string>& log) {
    // Truncates the file on every write, so DEBUG.LOG only ever holds the latest conversation,
    // with CRLF line ends.
    std::ofstream out(ProgramPath("DEBUG.LOG"), std::ios::binary | std::ios::trunc);
    for (const std::string& line : log)
        out << line << "\r\n";
}

void ReportOpenFailure(const std::string& port, std::vector<std::string>& log) {
    const std::string first = "Error opening " + port + "!";
    const std::string second = "please select other ports.";
    std::cerr << first << '\n' << second << std::endl;
    log.push_back(first);
    log.push_back(second);
}

// The port reports to sink_, so its callbacks run wherever sink_ is waited on or drained. Received
// data goes to HandleReceived, and the sent notice clears the pending-send state.
TDudeZEdeComm::TDudeZEdeComm(const TFrameLinkVariant& variant)
    : RetryInterval(variant.RetryIntervalDefault), variant_(variant), port_(sink_),
      retryCount_(variant.RetryCountDefault) {
    TLineSettings settings = LinkLineSettings(LineSpeedOf(baudRate_));
    settings.Parity = Parity;
    port_.SetSettings(settings);
    port_.OnReceiveData = [this](TComm&, const uint8_t* buffer, uint16_t length) {
        HandleReceived(buffer, length);
    };
    port_.OnSendDataEmpty = [this](TComm&) { sent_ = true; };
}

TDudeZEdeComm::~TDudeZEdeComm() {
    port_.ClosePort();
}

void TDudeZEdeComm::SetBaudRate(TBaudRate rate) {
    baudRate_ = rate;
    SetLineSpeed(LineSpeedOf(rate));
}

void TDudeZEdeComm::SetRetryCount(int count) {
    // For example, 12 becomes RetryCountMax when that is lower, and -1 becomes 0.
    retryCount_ = std::clamp(count, 0, variant_.RetryCountMax);
}

void TDudeZEdeComm::SetLineSpeed(uint32_t baud) {
    port_.SetBaudRate(baud);
}

void TDudeZEdeComm::Abort() {
    abort_ = true;
    sink_.Post([] {}); // wakes a wait that sleeps on the sink
}

void TDudeZEdeComm::SetCancel(bool cancel) {
    cancel_ = cancel;
    if (cancel) sink_.Post([] {});
}

void TDudeZEdeComm::OpenLink() {
    port_.CommName = CommName;
    if (active_) {
        active_ = false;
        port_.ClosePort();
    }
    // Drops notices queued for the port being replaced, so that they cannot finish an answer or a
    // send wait in the new conversation.
    sink_.Clear();
    conversation_ = true;
    // The trace is cleared before the open, so a failed open still leaves its report for CloseLink
    // to write.
    TraceLog.clear();
    try {
        port_.OpenPort();
    } catch (const ECommsError&) {
        if (variant_.ReportOpenFailure) ReportOpenFailure(CommName, TraceLog);
        // active_ stays false after a failed open, while conversation_ is already set.
        throw;
    }
    active_ = true;
    sent_ = true;
}

void TDudeZEdeComm::CloseLink() {
    active_ = false;
    port_.ClosePort();
    sink_.Clear();
    sent_ = true;
    // Only the first close after an OpenLink writes the file; closing again writes nothing.
    if (!conversation_) return;
    conversation_ = false;
    WriteTraceFile(TraceLog);
}

std::chrono::milliseconds TDudeZEdeComm::AnswerInterval() const {
    if (variant_.FixedWaits) return FixedWait;
    // A negative RetryInterval gives a zero wait rather than a negative one.
    return std::chrono::milliseconds(std::max<int32_t>(RetryInterval, 0));
}

void TDudeZEdeComm::Send(const uint8_t* bytes, size_t count) {
    // With a nonzero limit, a trace longer than it is dropped whole before the next send is
    // logged; a limit of 0 means no limit.
    if (variant_.TraceLineLimit != 0 && TraceLog.size() > variant_.TraceLineLimit) TraceLog.clear();
    sent_ = false;
    // Nothing queued (port closed): there is no sent notice to wait for.
    if (!port_.SendBytes(bytes, static_cast<uint16_t>(count))) sent_ = true;
    if (TraceEnabled) AppendTraceBlock(TraceLog, kTraceSendHeader, bytes, count);
}

bool TDudeZEdeComm::WaitSent(bool stopOnCancel) {
    // The notice normally comes within the line time; the bound only keeps a
    // port whose writer has died from holding the caller for ever.
    const uint32_t baud = std::max<uint32_t>(port_.Settings().BaudRate, 300);
    // Ten bit times per byte for one full frame, plus 1 ms. The speed is floored at 300 so that a
    // zero setting cannot divide by zero.
    const auto lineTime = std::chrono::milliseconds(kFrameWireSize * 10 * 1000 / baud + 1);
    // The port's own flag as well as the notice: a notice of an earlier send
    // may still be queued and would start the answer time too soon.
    sink_.WaitFor(lineTime * 4 + std::chrono::seconds(5),
                  [&] { return (sent_ && port_.SendDataEmpty()) || Stopped(stopOnCancel); });
    // WaitSent returns false on an abort, on a cancel it was asked to watch, or on a port failure,
    // and a failure is made sticky in abort_.
    AbortIfPortFailed();
    return !Stopped(stopOnCancel);
}

bool TDudeZEdeComm::Stopped(bool stopOnCancel) const {
    return abort_ || (stopOnCancel && cancel_) || port_.Failed();
}

void TDudeZEdeComm::AbortIfPortFailed() {
    // A dead port answers nothing: no retry may wait for it.
    if (port_.Failed()) abort_ = true;
}

void TDudeZEdeComm::ResetAnswer(TReceiveMode mode, const std::array<uint8_t, 3>& expected) {
    mode_ = mode;
    expected_ = expected;
    answerState_ = TAnswerState::NoneYet;
    ackByte_ = 0;
    position_ = 0;
}

TLinkOutcome TDudeZEdeComm::Exchange(const TWireFrame& wire, TReceiveMode mode, bool stopOnCancel) {
    // Reset before the frame is queued, so that an abort from another thread
    // while the frame is on its way is not lost.
    abort_ = false;
    // A reply frame must repeat the request's wire bytes 1 to 3, which carry the command and
    // argument with bit 7 set.
    ResetAnswer(mode, {wire[1], wire[2], wire[3]});
    // Some variants expect one 0xFF after the end byte.
    if (variant_.TrailingFF) {
        std::array<uint8_t, kFrameWireSize + 1> bytes;
        std::copy(wire.begin(), wire.end(), bytes.begin());
        bytes.back() = 0xFF;
        Send(bytes.data(), bytes.size());
    } else {
        Send(wire.data(), wire.size());
    }

    // The answer time runs from the end of transmission, not from the call.
    if (WaitSent(stopOnCancel))
        sink_.WaitFor(AnswerInterval(), [&] {
            return Stopped(stopOnCancel) || answerState_ == TAnswerState::Complete;
        });
    // After a port failure the sink is drained, so that received blocks already queued reach
    // HandleReceived before the outcome is judged.
    if (port_.Failed()) {
        // What the line delivered before it died is queued ahead of the notice:
        // an answer that came whole still counts.
        sink_.Drain();
        if (answerState_ != TAnswerState::Complete) abort_ = true;
    }
    if (stopOnCancel && cancel_) abort_ = true;

    // An abort wins over a complete answer. In reply mode ackByte_ stays 0, so a complete frame
    // maps to FrameReceived.
    if (abort_) return TLinkOutcome::Aborted;
    if (answerState_ != TAnswerState::Complete) return TLinkOutcome::TimeOut;
    switch (ackByte_) {
    case kAccepted:
        return TLinkOutcome::Accepted;
    case kBusy:
        return TLinkOutcome::Busy;
    case kRefused:
        return TLinkOutcome::Refused;
    default:
        return TLinkOutcome::FrameReceived;
    }
}

void TDudeZEdeComm::TraceRetry(int n) {
    if (!TraceEnabled) return;
    TraceLog.emplace_back();
    TraceLog.push_back("Retry:" + std::to_string(n));
}

bool TDudeZEdeComm::SendCommand(const TFramePayload& payload) {
    const TWireFrame wire = PackFrame(payload);
    for (int n = 0;; ++n) {
        if (n > 0) TraceRetry(n);
        const TLinkOutcome outcome = Exchange(wire, TReceiveMode::Acknowledgement, false);
        // Busy, an abort, or reaching n == retryCount_ ends the loop with false and leaves abort_
        // set; this test runs before the Accepted test. Refused and TimeOut lead to another
        // exchange.
        if (outcome == TLinkOutcome::Busy || abort_ || n >= retryCount_) {
            abort_ = true;
            return false;
        }
        if (outcome == TLinkOutcome::Accepted) return true;
    }
}

bool TDudeZEdeComm::SendBlock(uint8_t cmd, uint16_t arg) {
    return SendCommand(CommandPayload(cmd, arg, DataArea));
}

bool TDudeZEdeComm::SendParam(uint8_t sub, uint16_t value) {
    return SendCommand(ParamPayload(sub, value));
}

bool TDudeZEdeComm::Handshake(uint32_t id, bool strictNak) {
    // A zero goes into payload byte 14 only when the variant ties it to strictNak and strictNak is
    // set.
    const uint8_t offset14 = variant_.Offset14FromStrictNak && strictNak ? 0x00 : 0x01;
    // The time is read once, so every retry sends the same frame.
    const TWireFrame wire = PackFrame(HandshakePayload(id, LocalNow(), baudRate_, offset14));
    const bool watchCancel = variant_.CancelStopsHandshake;
    for (int n = 0;; ++n) {
        if (watchCancel && cancel_) {
            abort_ = true;
            return false;
        }
        if (n > 0) TraceRetry(n);
        // A device may still listen at either speed after an earlier session.
        SetLineSpeed(n == 0 || n % 2 == 1 ? 9600 : 115200);
        // Parity is applied again after each speed change before the exchange.
        TLineSettings settings = port_.Settings();
        settings.Parity = Parity;
        port_.SetSettings(settings);
        const TLinkOutcome outcome = Exchange(wire, TReceiveMode::Acknowledgement, watchCancel);
        // Under strictNak a refusal stops the handshake at once instead of being retried.
        if (strictNak && outcome == TLinkOutcome::Refused) abort_ = true;
        // A failed handshake leaves the line at the speed of its last try; only success restores
        // the configured speed.
        if (abort_ || n > variant_.HandshakeLastAttempt) {
            abort_ = true;
            return false;
        }
        if (outcome == TLinkOutcome::Accepted) {
            SetLineSpeed(LineSpeedOf(baudRate_));
            return true;
        }
    }
}

// Sends 64 bytes of 0x66 and waits until they have left, without watching cancel.
bool TDudeZEdeComm::SendBurst() {
    std::array<uint8_t, kBurstLength> burst;
    burst.fill(kBurstByte);
    Send(burst.data(), burst.size());
    return WaitSent(false);
}

bool TDudeZEdeComm::Pulse() {
    abort_ = false;
    SetLineSpeed(kBurstSpeed);
    SendBurst();
    SetLineSpeed(LineSpeedOf(baudRate_));
    // Reports false only when abort_ was set, by another thread or by a port failure seen in
    // WaitSent.
    return !abort_;
}

bool TDudeZEdeComm::WakeUp() {
    abort_ = false;
    SetLineSpeed(kBurstSpeed);
    if (!SendBurst()) return false;
    // The pause ends early with a true result only when abort_ is set or the port fails. That
    // return, like a failed burst, leaves the line at kBurstSpeed.
    if (sink_.WaitFor(WakeUpPause, [this] { return abort_ || port_.Failed(); })) {
        AbortIfPortFailed();
        return false;
    }
    if (!SendBurst()) return false;
    SetLineSpeed(LineSpeedOf(baudRate_));
    return true;
}

bool TDudeZEdeComm::Request(uint8_t cmd, uint16_t arg) {
    const TFramePayload request = CommandPayload(cmd, arg, DataArea);
    const TWireFrame wire = PackFrame(request);
    TFramePayload reply{};
    bool gotReply = false, ok = false;
    for (int n = 0;; ++n) {
        gotReply = Exchange(wire, TReceiveMode::ReplyFrame, false) == TLinkOutcome::FrameReceived;
        // A reply counts only with a matching sum; otherwise the request is sent again, up to
        // retryCount_ + 1 exchanges in all.
        if (gotReply && UnpackFrame(received_, reply)) {
            static constexpr uint8_t kAck[] = {kAccepted, 0xFF};
            Send(kAck, sizeof kAck);
            WaitSent(false); // so that closing the link at once does not purge it
            ok = true;
            break;
        }
        if (abort_ || n >= retryCount_) {
            abort_ = true;
            break;
        }
    }
    // DataArea receives the data bytes of the last frame received, whether its sum matched or not;
    // with no frame received it gets the request's own data back.
    const TFramePayload& source = gotReply ? reply : request;
    std::copy(source.begin() + 3, source.end(), DataArea.begin());
    return ok;
}

bool TDudeZEdeComm::ReadInfo() {
    DataArea.fill(0);
    return Request(0, 0);
}

void TDudeZEdeComm::HandleReceived(const uint8_t* data, size_t length) {
    // Blocks that arrive after an answer is complete, or between an answer and the next
    // ResetAnswer, are ignored. Any other block, even noise, moves the state to Receiving.
    if (answerState_ == TAnswerState::Complete || data == nullptr || length == 0) return;
    if (answerState_ == TAnswerState::NoneYet) answerState_ = TAnswerState::Receiving;

    if (mode_ == TReceiveMode::Acknowledgement) {
        // Bytes that are not answer bytes are skipped. The first answer byte ends the answer, and
        // the rest of the block is dropped.
        for (size_t i = 0; i < length; ++i) {
            const uint8_t b = data[i];
            if (b == kAccepted || b == kRefused || (b == kBusy && variant_.BusyAnswer)) {
                ackByte_ = b;
                answerState_ = TAnswerState::Complete;
                if (TraceEnabled) AppendTraceBlock(TraceLog, kTraceReceiveHeader, data + i, 1);
                return;
            }
            if (b == kAcceptedToo && variant_.E4Accepts) {
                ackByte_ = kAccepted;
                answerState_ = TAnswerState::Complete;
                // Here the whole block is traced, not just the answer byte.
                if (TraceEnabled) AppendTraceBlock(TraceLog, kTraceReceiveHeader, data, length);
                return;
            }
        }
        return;
    }

    // In reply mode the frame is matched byte by byte: kStart, the three echoed bytes, a body with
    // bit 7 set on every byte, and kEnd at the last position. For example, a 0x03 arriving in the
    // body fails the bit-7 test and restarts matching with itself as the new start.
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        bool accept;
        if (position_ == 0)
            accept = b == kStart;
        else if (position_ <= 3)
            accept = b == expected_[position_ - 1];
        else if (position_ < kFrameWireSize - 1)
            accept = (b & 0x80) != 0;
        else
            accept = b == kEnd;
        if (!accept) {
            // A new start byte begins a frame of its own.
            position_ = 0;
            if (b != kStart) continue;
        }
        received_[position_] = b;
        // Bytes that follow the end byte in the same block are dropped.
        if (position_ == kFrameWireSize - 1) {
            answerState_ = TAnswerState::Complete;
            if (TraceEnabled)
                AppendTraceBlock(TraceLog, kTraceReceiveHeader, received_.data(), received_.size());
            return;
        }
        ++position_;
    }
}

} // namespace torvaej
