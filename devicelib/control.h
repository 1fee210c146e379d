#pragma once
// The device controller: connection settings, the controller's own serial
// port, the library's UDP socket (shared with the fiscal printer link) and
// ping socket, and the command round trip of the 62-row command table.
// One caller thread; received data reaches it through the controller's
// notification sink while it waits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/comm.h"
#include "devicelink/fplink.h"
#include "devicelink/notify.h"
#include "devicelink/udp.h"

namespace torvaej {

class TQV4Control {
public:
    // Execute's results.
    static constexpr int32_t kReplied = 1;
    static constexpr int32_t kNoReply = -1;
    static constexpr int32_t kFailed = -2; // not open, unknown Id or error
    // A received text that grows past this without a complete reply is
    // garbage: it is dropped so a chattering line cannot exhaust memory.
    static constexpr size_t kMaxReceived = 64 * 1024;
    static constexpr int kPingCount = 4;
    // What one attempt waits beyond TimeOut, in ms.
    static constexpr int32_t kReplyGrace = 100;
    static constexpr uint8_t kPingTtl = 64;

    TQV4Control();
    virtual ~TQV4Control(); // closes the link and the controller, without the pause
    TQV4Control(const TQV4Control&) = delete;
    TQV4Control& operator=(const TQV4Control&) = delete;

    // Settings (as the exported configuration stores them).
    std::string PortName;
    int32_t BaudRate = 9600;
    int32_t TimeOut = 3000; // ms, one attempt's wait for a reply
    int32_t Retries = 2;    // attempts after the first
    int32_t ConnType = 0;   // 0 serial; anything else UDP
    std::string IP;
    std::string LogFileName;                   // serial blocks received are logged here when set
    std::chrono::milliseconds ClosePause{500}; // lets the device settle after a close
    std::chrono::milliseconds PingTimeout{10}; // per echo

    void Config(int32_t timeOut, int32_t retries, int32_t baudRate, int32_t connType,
                std::string portName, std::string ip);

    bool Active() const { return active_; }
    uint8_t Sequence() const { return sequence_; }
    uint8_t ReplyMode() const { return replyMode_; }
    bool ReplyDone();
    std::string ReplyText();    // the last command's reply, unframed
    std::string ReceivedText(); // everything received since the last send

    // Frames a command with the next sequence number (1..99, then 1 again).
    virtual std::vector<uint8_t> BuildFrame(std::string_view commandText);
    // The text of a received frame; empty when it is not a valid frame.
    virtual std::string ParseFrame(std::span<const uint8_t> raw) const;
    // A text starting and ending with 0xC0 replaces the reply text with its
    // parse; true when that makes the reply complete for the reply mode.
    virtual bool CheckReply(std::span<const uint8_t> received);
    // Sends up to Retries + 1 times, each waiting at most TimeOut + 100 ms
    // for a complete reply: kReplied, or kNoReply after every attempt.
    // Throws ECommsError when the serial line fails under it.
    virtual int32_t SendAndWait(std::string_view commandText);
    // Never throws; Active tells whether it worked.
    virtual void Open();
    virtual void Close();
    virtual int32_t Execute(int32_t id, int32_t option, std::string_view params);
    // As Execute; then a non-empty reply text is copied to reply (when not
    // null) without a terminating zero: the caller's buffer must be zeroed
    // and longer than any reply.
    int32_t Execute(int32_t id, int32_t option, std::string_view params, char* reply);

    // The library's socket set: the UDP socket (bound to udpPort on all
    // addresses, handed to the fiscal printer link) and the ping socket.
    // False when the UDP socket cannot be bound; a missing ping socket only
    // makes the ping test fail.
    bool CreateSockets(uint16_t udpPort = kDeviceUdpPort);
    void DestroySockets();
    bool HasSockets() const { return udp_ != nullptr; }
    std::shared_ptr<TUdpSocket> UdpSocket() const { return udp_; }

    // Four echo requests to IP, stopping at the first unanswered one; true
    // when all four were answered. Needs the socket set.
    bool PingTest();

    TEthFpComm& Link() { return link_; }
    TNotificationSink& Sink() { return sink_; }

    // Receive handlers, run on the caller's thread.
    void OnSerialReceive(const uint8_t* data, size_t length);
    void OnUdpReceive(const uint8_t* data, size_t length);

private:
    void Append(const uint8_t* data, size_t length);
    void LogReceived(const uint8_t* data, size_t length) const;
    void Shut();
    void Send(const std::vector<uint8_t>& frame);
    bool WaitReply(std::chrono::milliseconds interval);
    bool SerialFailed() const;

    uint8_t sequence_ = 0;
    uint8_t replyMode_ = 0;
    bool active_ = false;

    std::mutex lock_; // guards received_, reply_ and replyDone_
    bool replyDone_ = false;
    std::vector<uint8_t> received_;
    std::string reply_;

    TNotificationSink sink_;
    TComm port_;
    TEthFpComm link_;
    std::shared_ptr<TUdpSocket> udp_;
    std::shared_ptr<TUdpSocket::TSubscription> subscription_;
    TUdpPeer peer_;
    int pingFd_ = -1;
    bool pingRaw_ = false; // raw sockets see IP headers and every echo
    uint16_t pingSequence_ = 0;
};

} // namespace torvaej
