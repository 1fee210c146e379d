#pragma once
// The cash register's serial frame protocol: 301-byte frames carrying a
// command byte, a 16-bit argument and 256 data bytes, packed so that every
// byte between start (0x03) and end (0x04) has its top bit set, answered by
// one acknowledgement byte or, for requests, by a frame of the same format.
//
// The device library and the desktop program each carry a link with slightly
// different habits; TFrameLinkVariant holds those differences so that one
// implementation serves both.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/comm.h"
#include "devicelink/notify.h"
#include "ejrecords/codec.h"

namespace torvaej {

inline constexpr size_t kFrameDataSize = 256;
inline constexpr size_t kFramePayloadSize = 3 + kFrameDataSize; // command, argument, data
inline constexpr size_t kFrameWireSize = 301;

using TFramePayload = std::array<uint8_t, kFramePayloadSize>;
using TWireFrame = std::array<uint8_t, kFrameWireSize>;
using TFrameData = std::array<uint8_t, kFrameDataSize>;

// Wanted line speed after a handshake; the ordinal travels in the handshake
// frame. The line itself knows only 9600 and 115200.
enum class TBaudRate : uint8_t { tbr9600, tbr19200, tbr38400, tbr57600, tbr115200 };
uint32_t LineSpeedOf(TBaudRate rate);

// 16-bit sum of the payload bytes.
uint16_t FrameChecksum(const TFramePayload& payload);
TWireFrame PackFrame(const TFramePayload& payload);
// Fills payload from the wire bytes; false when the checksum does not match.
bool UnpackFrame(const TWireFrame& wire, TFramePayload& payload);

TFramePayload CommandPayload(uint8_t cmd, uint16_t arg,
                             std::span<const uint8_t, kFrameDataSize> data);
// Command 15: argument low byte sub, data = value little-endian, rest zero.
TFramePayload ParamPayload(uint8_t sub, uint16_t value);
// Command 0x0E, argument 1: Id as 8 BCD digits lowest pair first, date and
// time in BCD, baud ordinal, then offset14.
TFramePayload HandshakePayload(uint32_t id, const TDateTime& now, TBaudRate rate, uint8_t offset14);
// Local date and time now, for the handshake.
TDateTime LocalNow();

// Trace block: header, the bytes as "%2.2x " sixteen to a line, an empty line.
void AppendTraceBlock(std::vector<std::string>& log, std::string_view header, const uint8_t* bytes,
                      size_t count);
inline constexpr std::string_view kTraceSendHeader = ">>>>>>Send data<<<<<<<<";
inline constexpr std::string_view kTraceReceiveHeader = ">>>>>>Receive data<<<<<<<<";

// Replaces DEBUG.LOG in the program folder with the trace, CR LF line ends.
// A trace that cannot be written costs the conversation nothing.
void WriteTraceFile(const std::vector<std::string>& log);
// The two trace lines of a serial port that cannot be opened; they also go to
// standard error, since the library has no window to show them in.
void ReportOpenFailure(const std::string& port, std::vector<std::string>& log);

struct TFrameLinkVariant {
    int RetryCountDefault;
    int RetryCountMax;            // RetryCount is kept within 0..this
    int32_t RetryIntervalDefault; // ms
    bool FixedWaits;              // every wait lasts FixedWait; RetryInterval unused
    bool TrailingFF;              // one 0xFF after every frame sent
    bool BusyAnswer;              // 0x05 means busy
    bool E4Accepts;               // 0xE4 counts as 0x02 (the whole block is traced)
    bool Offset14FromStrictNak;   // handshake offset 14: 0 when StrictNak, else 1
    int HandshakeLastAttempt;     // attempt counter beyond which a handshake fails
    bool CancelStopsHandshake;
    size_t TraceLineLimit;  // trace emptied before a send when it holds more; 0: never
    bool ReportOpenFailure; // open-failure text to standard error and the trace
};

// The device library's link (connection test, wake-up, firmware download).
inline constexpr TFrameLinkVariant kLibraryFrameLink{
    .RetryCountDefault = 20,
    .RetryCountMax = 30,
    .RetryIntervalDefault = 1500,
    .FixedWaits = false,
    .TrailingFF = false,
    .BusyAnswer = true,
    .E4Accepts = false,
    .Offset14FromStrictNak = false,
    .HandshakeLastAttempt = 8,
    .CancelStopsHandshake = false,
    .TraceLineLimit = 0,
    .ReportOpenFailure = true,
};

// The desktop program's link (port detection, device information request).
inline constexpr TFrameLinkVariant kProgramFrameLink{
    .RetryCountDefault = 6,
    .RetryCountMax = 10,
    .RetryIntervalDefault = 800,
    .FixedWaits = true,
    .TrailingFF = true,
    .BusyAnswer = false,
    .E4Accepts = true,
    .Offset14FromStrictNak = true,
    .HandshakeLastAttempt = 2,
    .CancelStopsHandshake = true,
    .TraceLineLimit = 20000,
    .ReportOpenFailure = false,
};

enum class TLinkOutcome { Accepted, Busy, Refused, FrameReceived, TimeOut, Aborted };
enum class TReceiveMode { Acknowledgement, ReplyFrame };
enum class TAnswerState { NoneYet, Receiving, Complete };

class TDudeZEdeComm {
public:
    explicit TDudeZEdeComm(const TFrameLinkVariant& variant = kLibraryFrameLink);
    ~TDudeZEdeComm();
    TDudeZEdeComm(const TDudeZEdeComm&) = delete;
    TDudeZEdeComm& operator=(const TDudeZEdeComm&) = delete;

    std::string CommName;
    TParity Parity = TParity::None; // re-applied before every handshake attempt
    int32_t RetryInterval;          // ms to wait for an answer after a frame has gone out
    bool TraceEnabled = false;
    std::vector<std::string> TraceLog;
    TFrameData DataArea{}; // kept between frames
    // The pause between the two wake-up bursts.
    std::chrono::milliseconds WakeUpPause{1000};
    // Every wait of a variant with FixedWaits.
    std::chrono::milliseconds FixedWait{800};

    const TFrameLinkVariant& Variant() const { return variant_; }
    bool isActive() const { return active_; }
    TBaudRate BaudRate() const { return baudRate_; }
    // Stores the rate and sets the port to the speed it selects.
    void SetBaudRate(TBaudRate rate);
    int RetryCount() const { return retryCount_; }
    void SetRetryCount(int count); // kept within the variant's range

    // Starts a conversation with an empty trace. Throws the port's
    // ECommsError (after reporting it, where the variant does).
    void OpenLink();
    // Closes the port and, when a conversation was started (even one whose
    // open failed), writes TraceLog to DEBUG.LOG in the program folder.
    // Closing what is not open writes nothing, so the last conversation's
    // trace survives.
    void CloseLink();

    bool Handshake(uint32_t id, bool strictNak);
    bool SendBlock(uint8_t cmd, uint16_t arg);
    bool SendParam(uint8_t sub, uint16_t value);
    bool WakeUp();
    bool Pulse();
    // Sends Cmd, Arg, DataArea and waits for a reply frame; DataArea then holds
    // the data of the last reply received (or the request's own data).
    bool Request(uint8_t cmd, uint16_t arg);
    bool ReadInfo();

    // Ends any wait; safe from any thread and from the idle hook.
    void Abort();
    void ClearAbort() { abort_ = false; }
    bool Aborted() const { return abort_; }
    // The desktop window's "closing" flag; a handshake that finds it set aborts.
    void SetCancel(bool cancel);
    bool Cancelled() const { return cancel_; }

    // The receive handler: every block the port delivers comes here.
    void HandleReceived(const uint8_t* data, size_t length);
    // Starts a new answer as every exchange does; expected are the wire
    // bytes 1 to 3 a reply frame must echo.
    void ResetAnswer(TReceiveMode mode, const std::array<uint8_t, 3>& expected = {});
    TAnswerState AnswerState() const { return answerState_; }
    uint8_t AckByte() const { return ackByte_; }
    const TWireFrame& ReceivedFrame() const { return received_; }

    TComm& Port() { return port_; }
    TNotificationSink& Sink() { return sink_; }

private:
    std::chrono::milliseconds AnswerInterval() const;
    void SetLineSpeed(uint32_t baud);
    void Send(const uint8_t* bytes, size_t count);
    // False when the wait was stopped by an abort (or a watched cancel), or
    // the port failed; a failed port also sets the abort flag.
    bool WaitSent(bool stopOnCancel);
    bool Stopped(bool stopOnCancel) const;
    void AbortIfPortFailed();
    TLinkOutcome Exchange(const TWireFrame& wire, TReceiveMode mode, bool stopOnCancel);
    bool SendCommand(const TFramePayload& payload);
    bool SendBurst();
    void TraceRetry(int n);

    const TFrameLinkVariant variant_;
    TNotificationSink sink_;
    TComm port_;
    bool active_ = false;
    bool conversation_ = false; // OpenLink was called since the last CloseLink
    TBaudRate baudRate_ = TBaudRate::tbr9600;
    int retryCount_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> cancel_{false};
    bool sent_ = true;

    TReceiveMode mode_ = TReceiveMode::Acknowledgement;
    TAnswerState answerState_ = TAnswerState::NoneYet;
    uint8_t ackByte_ = 0;
    size_t position_ = 0;
    std::array<uint8_t, 3> expected_{};
    TWireFrame received_{};
};

} // namespace torvaej
