#pragma once
// The device as the pages and the command line use it: C++ calls over the
// device library's C interface. Pages hold a TDevice, so window tests can put
// a fake in its place; no page handles raw reply buffers or C callbacks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ejrecords/result.h"
#include "mainwindow/devicelibrary.h"

namespace torvaej {

struct TSettings;

// Where the device is reached: a serial line (type 0) or UDP (any other type).
struct TConnection {
    std::string port;
    int32_t baud = 115200;
    int32_t type = 0;
    std::string ip;

    static TConnection FromSettings(const TSettings& settings);
    // The port or the address, whichever the type uses.
    const std::string& Where() const { return type == 0 ? port : ip; }
};

// What the EJ Reader page sets: a 2 s time-out and two retries.
inline constexpr int32_t kReaderTimeOut = 2000;
inline constexpr int32_t kReaderRetries = 2;

// The answer of a table command: the reply text (the register's code page)
// when ok; otherwise the message says whether it went unanswered or unsent.
struct TExecuteResult : TResult {
    std::string reply;
    // The library's code: 1 replied, -1 no reply after all attempts, -2 not
    // sent (unknown Id, no connection, or the device busy with another call).
    int32_t code = -2;
};

// The rows of the library's command table: "Id<TAB>Extra<TAB>Code<TAB>Description".
std::vector<std::string> CommandTable(TDeviceLibrary& library);

// Calls go to the device one at a time. A call made while another runs (from
// a window event processed during a wait, or from another thread) is refused
// as not done instead of waiting for it. Progress reaches the function a call
// was given, during that call only.
class TDevice {
public:
    using TProgress = std::function<void(int32_t packets)>;
    // total, current, status (0 failed, 1 complete, 2 in progress), message.
    using TDownloadStatus = std::function<void(int32_t, int32_t, int32_t, const std::string&)>;
    enum class TReadBy { Number, Date };

    virtual ~TDevice() = default;

    virtual void Config(const TConnection& connection, int32_t timeOut = kReaderTimeOut,
                        int32_t retries = kReaderRetries) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Active() = 0;
    virtual bool TestCommunication() = 0;

    virtual TExecuteResult Execute(int32_t id, const std::string& params) = 0;
    // The command table rows: "Id<TAB>Extra<TAB>Code<TAB>Description".
    virtual std::vector<std::string> Commands() = 0;

    // The newer reads (numbers padded to 10, dates yyMMddhhnn); the
    // connection is left closed afterwards.
    virtual bool ReadDocuments(TReadBy by, const std::string& from, const std::string& to,
                               const std::string& file, const TProgress& progress, int32_t docType,
                               bool dpcOnly) = 0;
    virtual bool ReadHistoryData(const std::string& file, const TProgress& progress) = 0;
    virtual bool UploadFmData(TReadBy by, const std::string& file, const std::string& from,
                              const std::string& to, const TProgress& progress) = 0;
    virtual bool PrintStatus(const std::string& file, const std::string& text) = 0;
    virtual bool DownloadCheckData(const std::string& text, uint8_t kind, int32_t number,
                                   int32_t mode, int32_t tag) = 0;
    // Sends the check result file, which the library deletes afterwards.
    virtual void DownloadCheckResult(const std::string& file) = 0;
    // The outcome reaches status only; false when the connection was not open.
    virtual bool DownloadProgram(const std::string& file, const TDownloadStatus& status) = 0;
    // Run by the device's waits between their steps (the window's events).
    virtual void SetIdleCallback(void (*idle)()) = 0;
};

// The device library with its sockets open for the object's life: made
// once per window (or command), closed again on every way out.
class TLibraryDevice : public TDevice {
public:
    // Throws std::runtime_error with the library's words when it cannot be
    // loaded: without it no device page can work.
    TLibraryDevice();
    explicit TLibraryDevice(const std::string& folder);
    ~TLibraryDevice() override;
    TLibraryDevice(const TLibraryDevice&) = delete;
    TLibraryDevice& operator=(const TLibraryDevice&) = delete;

    void Config(const TConnection& connection, int32_t timeOut = kReaderTimeOut,
                int32_t retries = kReaderRetries) override;
    void Open() override;
    void Close() override;
    bool Active() override;
    bool TestCommunication() override;
    TExecuteResult Execute(int32_t id, const std::string& params) override;
    std::vector<std::string> Commands() override;
    bool ReadDocuments(TReadBy by, const std::string& from, const std::string& to,
                       const std::string& file, const TProgress& progress, int32_t docType,
                       bool dpcOnly) override;
    bool ReadHistoryData(const std::string& file, const TProgress& progress) override;
    bool UploadFmData(TReadBy by, const std::string& file, const std::string& from,
                      const std::string& to, const TProgress& progress) override;
    bool PrintStatus(const std::string& file, const std::string& text) override;
    bool DownloadCheckData(const std::string& text, uint8_t kind, int32_t number, int32_t mode,
                           int32_t tag) override;
    void DownloadCheckResult(const std::string& file) override;
    bool DownloadProgram(const std::string& file, const TDownloadStatus& status) override;
    void SetIdleCallback(void (*idle)()) override { lib_.SetIdleCallback(idle); }

    TDeviceLibrary& Library() { return lib_; }

private:
    void Start();
    // Runs call under the one-call-at-a-time rule; refused answers refusal.
    template <typename R, typename Call> R Guarded(R refusal, Call&& call);

    TDeviceLibrary lib_;
};

// The register's IPv4 address as the library reads it (four dotted numbers:
// "127.1" is none), and not the broadcast address.
bool IsValidDeviceAddress(const std::string& text);

// Opens the connection; the message says where it could not be opened.
TResult OpenConnection(TDevice& device, const TConnection& connection);

// Why file cannot take a device read: a folder, or Receipt.txt itself (the
// read is decoded into that); empty when it can.
std::string RefusedReadTarget(const std::string& file);

// A device read into file as the EJ Reader page makes it: a refused target
// fails at once, and what an earlier read left in file is removed first. On
// failure the message says whether DEBUG.LOG holds the exchange.
TResult ReadDocumentsInto(TDevice& device, TDevice::TReadBy by, const std::string& from,
                          const std::string& to, const std::string& file,
                          const TDevice::TProgress& progress, int32_t docType, bool dpcOnly);

} // namespace torvaej
