#pragma once
// Serial port: opens a device path with fixed line settings, hands every
// block of received bytes to its owner's thread through a notification sink,
// and writes queued blocks from a writer thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/notify.h"

namespace torvaej {

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TDtrControl { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };
enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };

// "COM3" (as old settings files hold) is /dev/ttyS2; a leading "\\.\" is
// dropped; any other name is a path (a pseudo-terminal works).
std::string ResolvePortName(const std::string& name);

// Line settings; a change while the port is open is applied at once.
struct TLineSettings {
    uint32_t BaudRate = 9600;
    bool ParityCheck = false;
    bool Outx_CtsFlow = false;
    bool Outx_DsrFlow = false;
    TDtrControl DtrControl = TDtrControl::DtrEnable;
    bool DsrSensitivity = false;
    bool TxContinueOnXoff = true;
    bool Outx_XonXoffFlow = true;
    bool Inx_XonXoffFlow = true;
    bool ReplaceWhenParityError = false;
    bool IgnoreNullChar = false;
    TRtsControl RtsControl = TRtsControl::RtsEnable;
    uint16_t XonLimit = 500;
    uint16_t XoffLimit = 500;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    uint8_t XonChar = 17;
    uint8_t XoffChar = 19;
    uint8_t ReplacedChar = 0;
    uint32_t ReadIntervalTimeout = 100; // ms without a new byte that ends a read
    bool operator==(const TLineSettings&) const = default;
};

// What every link of the system applies over the defaults: 8N1, DTR off,
// RTS on, no XON/XOFF from the device, 1 ms read interval.
TLineSettings LinkLineSettings(uint32_t baudRate);

class TComm {
public:
    using ReceiveHandler =
        std::function<void(TComm& sender, const uint8_t* buffer, uint16_t length)>;
    using SendEmptyHandler = std::function<void(TComm& sender)>;
    using FatalErrorHandler = std::function<void(TComm& sender)>;

    // Notices are posted to sink and run by the owner's waits.
    explicit TComm(TNotificationSink& sink);
    ~TComm(); // closes an open port: threads must not outlive the object
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    std::string CommName = "COM2";
    ReceiveHandler OnReceiveData;
    SendEmptyHandler OnSendDataEmpty;
    // The reader or the writer met a failure of the line (a hang-up, an
    // unplugged adapter) and ended; runs on the owner's thread like the rest.
    FatalErrorHandler OnFatalError;

    const TLineSettings& Settings() const { return settings_; }
    // Stores the settings; re-applies them when open and they changed.
    void SetSettings(const TLineSettings& settings);
    void SetBaudRate(uint32_t baudRate);

    // Throws ECommsError with the reason; does nothing when already open.
    void OpenPort();
    void ClosePort();
    bool IsOpen() const { return fd_ >= 0; }

    // Queues a copy for the writer thread; false when closed or count is 0.
    bool SendBytes(const uint8_t* bytes, uint16_t count);
    bool SendDataEmpty() const { return sendEmpty_; }
    // The line failed since the last OpenPort: nothing more arrives or leaves.
    // Set by the failing thread before its notice is posted, so a wait woken
    // by the notice sees it.
    bool Failed() const { return failed_; }

    TNotificationSink& Sink() { return sink_; }

private:
    void ApplySettings();
    void ReaderLoop(int fd, int stopFd);
    void WriterLoop(int fd, int stopFd);
    // Called by the failing thread: marks the port failed and posts the notice.
    void Fatal();
    void WriterFailed();
    // Undoes the exclusive-use mark and closes everything OpenPort made.
    void Abandon(int fd);

    TNotificationSink& sink_;
    TLineSettings settings_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread reader_, writer_;
    std::mutex writeMutex_;
    std::condition_variable writeQueued_;
    std::deque<std::vector<uint8_t>> writeQueue_;
    bool stopping_ = false;
    std::atomic<bool> sendEmpty_{true};
    std::atomic<bool> writerEnded_{false}; // a write failed: nothing more goes out
    std::atomic<bool> failed_{false};
    std::atomic<uint32_t> readInterval_{100}; // the reader's copy of ReadIntervalTimeout
    // Notices posted by the port's threads check this, so none runs after
    // the port is destroyed.
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace torvaej
