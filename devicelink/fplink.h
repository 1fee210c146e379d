#pragma once
// Document transfers with the fiscal printer: the host sends one request
// frame (STX body ETX checksum); the device answers with frames that the host
// acknowledges one by one (ACK, or NAK to have one sent again) until an end
// frame. The bodies of the data frames are collected in order. Runs over UDP
// (port 5011 on both sides) or over the serial line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/comm.h"
#include "devicelink/framelink.h"
#include "devicelink/notify.h"
#include "devicelink/udp.h"

namespace torvaej {

class TEthFpComm {
public:
    static constexpr uint8_t STX = 0x02;
    static constexpr uint8_t ETX = 0x03;
    static constexpr uint8_t ACK = 0x06;
    static constexpr uint8_t NAK = 0x15;
    // One frame from STX to checksum; the device's frames are far shorter.
    static constexpr size_t kReceiveBufferSize = 4099;
    static constexpr int32_t kMaxRetryCount = 10;

    enum class TAnswerState { NoneYet, Receiving, Acknowledged, FrameComplete };
    enum class TWaitResult { TimeOut, Nak, Ack, FrameComplete, LineFailed };
    enum class TFrameCheck { Bad, EndOfData, FailedEnd, DataPacket };

    TEthFpComm();
    ~TEthFpComm();
    TEthFpComm(const TEthFpComm&) = delete;
    TEthFpComm& operator=(const TEthFpComm&) = delete;

    int32_t ConnType = 0;        // 0: serial line; any other value: UDP
    std::string IP;              // the device's IPv4 address for UDP
    std::string CommName;        // serial port name
    int32_t RetryInterval = 800; // ms, each wait for an answer
    bool TraceEnabled = false;
    std::vector<std::string> TraceLog;
    std::vector<uint8_t> ResultStream;
    // Called after every data packet with the packets of the current transfer so far.
    std::function<void(int32_t count)> OnProgress;
    // Local port of a socket the link opens itself (when none was handed in).
    uint16_t UdpLocalPort = kDeviceUdpPort;

    bool isActive() const { return active_; }
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate rate); // also the port's speed
    int32_t RetryCount() const { return retryCount_; }
    void SetRetryCount(int32_t count); // kept within 0..kMaxRetryCount
    // The socket to use over UDP (shared with the device controller); without
    // one the link opens its own for each conversation.
    void SetUdpSocket(std::shared_ptr<TUdpSocket> socket);

    // STX, the body as it is, ETX, then the byte that makes the frame sum to 0.
    static std::vector<uint8_t> Frame(std::span<const uint8_t> body);
    static std::vector<uint8_t> Frame(std::string_view text);

    // Starts a conversation with an empty trace. UDP: subscribes to datagrams
    // from IP:5011 (ECommsError for an address that is not dotted IPv4, or a
    // socket that cannot be bound). Serial: (re)opens CommName; a failure is
    // reported to standard error and the trace and the ECommsError passed
    // on. isActive is false after any failure.
    void OpenLink();
    // Closes the port or the subscription and, when a conversation was
    // started (even one whose open failed), writes TraceLog to DEBUG.LOG.
    // Closing what is not open writes nothing.
    void CloseLink();

    // Sends the request frame and collects the answer; ResultStream is emptied
    // first when clear. Saved to file (unless empty) whatever the outcome;
    // false also when that save fails.
    bool Transfer(const std::string& file, std::span<const uint8_t> frame, bool clear);
    // The preparatory requests for kind (none for kind 3), then text.
    bool ReadDocuments(const std::string& file, std::string_view text, int32_t kind);
    // Handshake (Id 0) of the frame protocol on CommName at BaudRate, for a
    // serial conversation; the link itself must be closed. Throws the port's
    // ECommsError when CommName cannot be opened.
    bool WakeDevice();
    // Frames the record and transfers it without a file; false on any error.
    bool SendRecord(std::span<const uint8_t> record);
    // Resolves the escapes of a received file in place, reading the bytes left
    // to right as pairs: DB D2 -> 02, DB D3 -> 03, DB DB -> DB, a DB before any
    // other byte (or at the very end) is dropped and that byte kept. False
    // for an empty or unreadable file.
    static bool UnescapeFile(const std::string& file);

    // Receive side. Every serial block and accepted datagram goes through
    // HandleReceived on the owner's thread.
    void HandleReceived(const uint8_t* data, size_t length);
    // Starts a new answer as every wait does; dataMode: a frame is expected,
    // otherwise a control byte.
    void ResetAnswer(bool dataMode);
    TAnswerState AnswerState() const { return answerState_; }
    uint8_t ControlByte() const { return controlByte_; }
    std::span<const uint8_t> Received() const { return {buffer_, length_}; }
    // Classifies a frame from STX through checksum.
    static TFrameCheck ClassifyFrame(std::span<const uint8_t> frame);
    // Classifies the received frame and readies the handler for the next
    // one; a data packet is counted, reported and its body appended to
    // ResultStream.
    TFrameCheck CheckFrame();
    int32_t PacketCount() const { return packets_; }

private:
    void Send(const uint8_t* bytes, size_t count);
    void SendControl(uint8_t control);
    // The acknowledgement that ends a transfer: on the serial line it must
    // have left before the close that follows may purge the output.
    void SendLastAck();
    // The serial line died (hang-up, unplugged adapter): nothing can arrive.
    bool LineFailed() const { return !udp_ && port_.Failed(); }
    void Store(uint8_t byte);
    void CompleteWithControl(uint8_t control);
    TWaitResult Wait();
    bool ReceiveAnswer();
    bool SaveResult(const std::string& file) const;
    void Pause(std::chrono::milliseconds interval);
    void ReleaseUdp();

    TNotificationSink sink_;
    TComm port_;
    std::shared_ptr<TUdpSocket> sharedUdp_;
    std::shared_ptr<TUdpSocket> udp_;
    std::shared_ptr<TUdpSocket::TSubscription> subscription_;
    TUdpPeer peer_; // the device, while udp_ is set

    bool active_ = false;
    bool conversation_ = false; // OpenLink was called since the last CloseLink
    bool sent_ = true;          // the serial writer has nothing queued
    TBaudRate baudRate_ = TBaudRate::tbr9600;
    int32_t retryCount_ = 5;
    int32_t packets_ = 0;

    TAnswerState answerState_ = TAnswerState::NoneYet;
    uint8_t controlByte_ = 0;
    bool dataMode_ = false;
    bool etxSeen_ = false;
    bool noPacketYet_ = true;
    uint8_t buffer_[kReceiveBufferSize] = {};
    size_t length_ = 0;
};

} // namespace torvaej
