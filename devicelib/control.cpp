/*
 * Carries commands to the controller and their replies back, over its own serial port or the
 * shared UDP socket, and runs an ICMP echo test against IP. Execute turns a command table row plus
 * parameters into text. SendAndWait frames that text with BuildFrame, sends it with Send and waits
 * on sink_. During that wait the receive handlers append bytes to received_ under lock_ and re-run
 * CheckReply after each append. Open must succeed before Execute does anything, and the UDP path
 * and PingTest also need CreateSockets first.
 */
#include "devicelib/control.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devicelib/ctlframe.h"
#include "devicelib/optable.h"

namespace torvaej {

namespace {

// One's-complement sum of big-endian 16-bit words, with an odd last byte taken as a high byte;
// carries fold back until none is left, so 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose complement 0
// is returned.
uint16_t InternetChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

constexpr size_t kPingPayload = 16;
constexpr size_t kIcmpHeader = 8;

} // namespace

TQV4Control::TQV4Control() : port_(sink_) {}

TQV4Control::~TQV4Control() {
    // The link closes first; when no conversation is open this keeps the
    // trace of the last one.
    try {
        link_.CloseLink();
    } catch (...) {
    }
    Shut();
    DestroySockets();
}

void TQV4Control::Config(int32_t timeOut, int32_t retries, int32_t baudRate, int32_t connType,
                         std::string portName, std::string ip) {
    TimeOut = timeOut;
    Retries = retries;
    BaudRate = baudRate;
    ConnType = connType;
    PortName = std::move(portName);
    IP = std::move(ip);
}

bool TQV4Control::ReplyDone() {
    std::lock_guard<std::mutex> guard(lock_);
    return replyDone_;
}

std::string TQV4Control::ReplyText() {
    std::lock_guard<std::mutex> guard(lock_);
    return reply_;
}

std::string TQV4Control::ReceivedText() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::string(received_.begin(), received_.end());
}

std::vector<uint8_t> TQV4Control::BuildFrame(std::string_view commandText) {
    // Cycles 1..99: 0 and 99 both give 1, 98 gives 99. Open sets 31 for a serial link, so its
    // first frame carries 32.
    sequence_ = static_cast<uint8_t>(sequence_ % 99 + 1);
    return ctlframe::Encode(sequence_, commandText);
}

std::string TQV4Control::ParseFrame(std::span<const uint8_t> raw) const {
    auto frame = ctlframe::Decode(raw);
    return frame ? std::move(frame->text) : std::string();
}

bool TQV4Control::CheckReply(std::span<const uint8_t> received) {
    if (received.empty() || received.front() != ctlframe::kEnd || received.back() != ctlframe::kEnd)
        return false;
    reply_ = ParseFrame(received);
    // reply_ takes the parse even when it is empty. Only reply mode 1 ends the wait; with any
    // other mode this stays false and SendAndWait uses every attempt before answering kNoReply.
    return replyMode_ == 1 && !reply_.empty();
}

void TQV4Control::Append(const uint8_t* data, size_t length) {
    // Caller holds lock_.
    if (received_.size() + length > kMaxReceived) received_.clear();
    if (length > kMaxReceived) {
        data += length - kMaxReceived;
        length = kMaxReceived;
    }
    received_.insert(received_.end(), data, data + length);
    // Recomputed, not latched: more bytes after a complete reply that no longer end in 0xC0 turn
    // it false again.
    replyDone_ = CheckReply(received_);
}

void TQV4Control::LogReceived(const uint8_t* data, size_t length) const {
    if (LogFileName.empty()) return;
    // The log is opened in append mode and closed again for each block, while lock_ is held; a
    // file that cannot be opened skips logging.
    std::FILE* file = std::fopen(LogFileName.c_str(), "a");
    if (!file) return;
    std::fputs("Receive:", file);
    for (size_t i = 0; i < length; ++i)
        std::fprintf(file, "%2.2x ", data[i]);
    std::fputc('\n', file);
    std::fclose(file);
}

void TQV4Control::OnSerialReceive(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    Append(data, length);
    LogReceived(data, length);
}

void TQV4Control::OnUdpReceive(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    Append(data, std::min(length, kMaxDatagram));
}

void TQV4Control::Send(const std::vector<uint8_t>& frame) {
    if (ConnType != 0) {
        if (!udp_) throw ECommsError("no UDP socket");
        udp_->SendTo(peer_, frame.data(), frame.size()); // a lost datagram is retried like silence
        return;
    }
    // The frame of a command text longer than a serial block goes out in pieces.
    for (size_t at = 0; at < frame.size(); at += 0xFFFF) {
        // SendBytes takes a 16-bit count, so a 70000-byte frame goes as 65535 then 4465 bytes.
        const size_t n = std::min<size_t>(0xFFFF, frame.size() - at);
        if (!port_.SendBytes(frame.data() + at, static_cast<uint16_t>(n)))
            throw ECommsError("port closed");
    }
}

bool TQV4Control::WaitReply(std::chrono::milliseconds interval) {
    // Returns early when the reply is complete or the serial port failed. SendAndWait ignores the
    // result and checks ReplyDone itself.
    return sink_.WaitFor(interval, [this] { return ReplyDone() || SerialFailed(); });
}

bool TQV4Control::SerialFailed() const {
    return ConnType == 0 && port_.Failed();
}

int32_t TQV4Control::SendAndWait(std::string_view commandText) {
    // Whatever arrived late for an earlier command must not answer this one.
    sink_.Drain();
    {
        std::lock_guard<std::mutex> guard(lock_);
        received_.clear();
        reply_.clear();
        replyDone_ = false;
    }
    const std::vector<uint8_t> frame = BuildFrame(commandText);
    // Each attempt waits at most TimeOut + 100 ms; even a time-out of 0 or
    // less leaves the device those 100 ms.
    const auto interval = std::chrono::milliseconds(std::max(TimeOut, 0) + kReplyGrace);
    // With Retries 2, attempts 0, 1 and 2 send the same frame and attempt 3 returns kNoReply; a
    // negative Retries returns kNoReply before anything is sent. TimeOut 3000 gives each attempt
    // 3100 ms.
    for (int32_t attempt = 0; !ReplyDone(); ++attempt) {
        if (attempt > Retries) return kNoReply;
        {
            // A broken answer to an earlier attempt would spoil the parse of
            // every later one: each attempt starts a fresh received text.
            std::lock_guard<std::mutex> guard(lock_);
            received_.clear();
        }
        Send(frame);
        WaitReply(interval);
        if (SerialFailed()) {
            sink_.Drain(); // a reply that came before the line died still counts
            if (!ReplyDone()) throw ECommsError("the serial line failed");
        }
    }
    return kReplied;
}

void TQV4Control::Open() {
    try {
        if (ConnType != 0) {
            // Without the socket set or a parsable address Open returns here without touching
            // active_.
            const auto peer = TUdpPeer::Parse(IP);
            if (!udp_ || !peer) return;
            if (subscription_) udp_->Unsubscribe(subscription_);
            peer_ = *peer;
            subscription_ =
                udp_->Subscribe(sink_, peer_, [this](const uint8_t* data, size_t length) {
                    OnUdpReceive(data, length);
                });
        } else {
            sequence_ = 31;
            port_.CommName = PortName;
            port_.SetSettings(LinkLineSettings(static_cast<uint32_t>(BaudRate)));
            port_.OnReceiveData = [this](TComm&, const uint8_t* data, uint16_t length) {
                OnSerialReceive(data, length);
            };
            port_.OpenPort();
        }
        active_ = true;
    } catch (...) {
        active_ = false;
    }
}

void TQV4Control::Shut() {
    // Cleared first, so Execute refuses new commands even when the close below throws.
    active_ = false;
    try {
        port_.OnReceiveData = nullptr;
        port_.ClosePort();
        // Datagrams would otherwise pile up unread while the link reads.
        if (udp_ && subscription_) udp_->Unsubscribe(subscription_);
        subscription_.reset();
    } catch (...) {
    }
}

void TQV4Control::Close() {
    Shut();
    try {
        // The predicate never holds, so the wait runs the full ClosePause.
        sink_.WaitFor(ClosePause, [] { return false; });
    } catch (...) {
    }
}

int32_t TQV4Control::Execute(int32_t id, int32_t /*option*/, std::string_view params) {
    try {
        // Every failure comes back as kFailed: an inactive controller, an unknown id, or a throw
        // from SendAndWait such as a failed serial line.
        if (!active_) return kFailed;
        const ROpCode* row = FindOpCode(id);
        if (!row) return kFailed;
        // Set before sending, as CheckReply reads it on each append during the wait.
        replyMode_ = row->ReplyMode;
        std::string text(row->Code);
        text += params;
        return SendAndWait(text);
    } catch (...) {
        return kFailed;
    }
}

int32_t TQV4Control::Execute(int32_t id, int32_t option, std::string_view params, char* reply) {
    const int32_t result = Execute(id, option, params);
    if (reply) {
        const std::string text = ReplyText();
        if (!text.empty()) std::memcpy(reply, text.data(), text.size());
    }
    return result;
}

bool TQV4Control::CreateSockets(uint16_t udpPort) {
    // The old set goes first, so a failed bind leaves no UDP socket and HasSockets false.
    DestroySockets();
    try {
        udp_ = TUdpSocket::Open(udpPort);
    } catch (...) {
        return false;
    }
    link_.SetUdpSocket(udp_);
    // Unprivileged ICMP where the system allows it, else a raw socket.
    pingRaw_ = false;
    // A datagram ICMP socket needs no privilege. When both kinds fail, pingFd_ stays negative and
    // CreateSockets still returns true.
    pingFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (pingFd_ < 0) {
        pingFd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        pingRaw_ = pingFd_ >= 0;
    }
    if (pingFd_ >= 0) {
        const int ttl = kPingTtl;
        setsockopt(pingFd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    return true;
}

void TQV4Control::DestroySockets() {
    // The subscription is dropped while udp_ still holds its socket, and the link's reference is
    // cleared before udp_ is reset.
    if (udp_ && subscription_) udp_->Unsubscribe(subscription_);
    subscription_.reset();
    link_.SetUdpSocket(nullptr);
    udp_.reset();
    // Back to -1, so a second call or the destructor closes nothing twice.
    if (pingFd_ >= 0) ::close(pingFd_);
    pingFd_ = -1;
}

bool TQV4Control::PingTest() {
    try {
        const auto peer = TUdpPeer::Parse(IP, 0);
        if (pingFd_ < 0 || !peer) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = peer->Address;
        // A raw socket sees every echo of the machine: ours carry this id.
        const uint16_t id = static_cast<uint16_t>(::getpid());
        for (int n = 0; n < kPingCount; ++n) {
            // Kept across calls, so successive echoes get distinct numbers until the 16-bit
            // counter wraps.
            const uint16_t seq = ++pingSequence_;
            // ICMP header: type, code 0, a checksum of 0 while the sum is taken, then id and
            // sequence big-endian; the 16 payload bytes are 0 to 15.
            uint8_t request[kIcmpHeader + kPingPayload] = {ICMP_ECHO,
                                                           0,
                                                           0,
                                                           0,
                                                           static_cast<uint8_t>(id >> 8),
                                                           static_cast<uint8_t>(id),
                                                           static_cast<uint8_t>(seq >> 8),
                                                           static_cast<uint8_t>(seq)};
            for (size_t i = 0; i < kPingPayload; ++i)
                request[kIcmpHeader + i] = static_cast<uint8_t>(i);
            const uint16_t sum = InternetChecksum(request, sizeof request);
            // Stored high byte first, matching the big-endian words InternetChecksum adds.
            request[2] = static_cast<uint8_t>(sum >> 8);
            request[3] = static_cast<uint8_t>(sum);
            if (::sendto(pingFd_, request, sizeof request, 0,
                         reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) != static_cast<ssize_t>(sizeof request))
                return false;
            const auto deadline = SteadyClock::now() + PingTimeout;
            bool answered = false;
            while (!answered) {
                CallIdleHook();
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - SteadyClock::now());
                // Remaining time is truncated to whole ms and poll gets one more: 0.6 ms left
                // becomes 0 + 1, so the last fraction is still waited.
                if (left.count() < 0) break;
                pollfd p{pingFd_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) break;
                uint8_t buffer[1500];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t got = ::recvfrom(pingFd_, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (got <= 0) continue;
                size_t offset = 0;
                if (pingRaw_)
                    offset = static_cast<size_t>(buffer[0] & 0x0F) * 4; // past the IP header
                if (static_cast<size_t>(got) < offset + kIcmpHeader) continue;
                const uint8_t* icmp = buffer + offset;
                const uint16_t gotId = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
                const uint16_t gotSeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
                // An ICMP datagram socket gets only its own echoes, with an id the kernel chose.
                answered = icmp[0] == ICMP_ECHOREPLY && gotSeq == seq &&
                           from.sin_addr.s_addr == to.sin_addr.s_addr && (!pingRaw_ || gotId == id);
            }
            // The first unanswered echo ends the test; the remaining echoes are not sent.
            if (!answered) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace torvaej
