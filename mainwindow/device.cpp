/*
 * Wraps the device library behind TDevice. Each call takes one process-wide mutex with try_lock,
 * so a call made while another runs gets a refusal value instead of waiting. Progress and status
 * callbacks reach the library through static trampolines lent for the length of a call. The free
 * functions build on TDevice: OpenConnection configures, opens and checks the link, while
 * ReadDocumentsInto refuses bad targets, removes an earlier file, reads and explains a failure.
 */
#include "mainwindow/device.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "devicelink/udp.h"
#include "ejrecords/files.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "ejrecords/settings.h"

namespace torvaej {

TConnection TConnection::FromSettings(const TSettings& settings) {
    // The braces fill TConnection's members in their declared order.
    return {settings.CommName, settings.BaudRate, settings.Type, settings.Ipaddress};
}

namespace {

// The library's callbacks carry no user data: the call in progress lends its
// function to the one trampoline of that signature for the length of the
// call. Calls are made one at a time (TLibraryDevice::Guarded), and the
// library calls back on the calling thread.
std::mutex gCallMutex;

// One static pointer per signature; Guarded lets only one call at a time lend it.
template <class... A> struct TTrampoline {
    static inline const std::function<void(A...)>* current = nullptr;
    static void Call(A... a) {
        // Both a null pointer and an empty function are ignored, so a callback outside a call, or
        // with no progress given, does nothing.
        if (current != nullptr && *current) (*current)(a...);
    }
};

template <class... A> class TLent {
public:
    // The pointer is cleared when the scope ends, even by an exception, so the library cannot
    // reach a destroyed function after the call returns.
    explicit TLent(const std::function<void(A...)>& f) { TTrampoline<A...>::current = &f; }
    ~TLent() { TTrampoline<A...>::current = nullptr; }
    TLent(const TLent&) = delete;
    TLent& operator=(const TLent&) = delete;
};

using TProgressTrampoline = TTrampoline<int32_t>;
using TStatusTrampoline = TTrampoline<int32_t, int32_t, int32_t, const char*>;

// The largest reply is 64 KiB and is copied without a terminating zero.
constexpr size_t kReplyBuffer = 64 * 1024 + 1;

} // namespace

std::vector<std::string> CommandTable(TDeviceLibrary& library) {
    std::vector<std::string> rows;
    const int32_t count = library.Count();
    for (int32_t i = 0; i < count; ++i) {
        const char* row = library.Items(i);
        // A null row becomes an empty string so each row's index stays equal to its command index.
        rows.emplace_back(row != nullptr ? row : "");
    }
    return rows;
}

TLibraryDevice::TLibraryDevice() {
    Start();
}

TLibraryDevice::TLibraryDevice(const std::string& folder) : lib_(folder) {
    Start();
}

void TLibraryDevice::Start() {
    // A throw here ends construction, so the destructor never runs for an unloaded library.
    if (!lib_.Loaded()) throw std::runtime_error(lib_.Status().message);
    lib_.DllFromCreate();
}

TLibraryDevice::~TLibraryDevice() {
    // Unlike Guarded this lock waits, so a running call finishes before the close and destroy.
    const std::lock_guard lock(gCallMutex);
    if (lib_.Active()) lib_.Close();
    lib_.DllFromDestroy();
}

template <typename R, typename Call> R TLibraryDevice::Guarded(R refusal, Call&& call) {
    // A second call, including one made from inside a callback on the same thread, is refused at
    // once rather than blocking; during a long read, Active() returns false.
    const std::unique_lock lock(gCallMutex, std::try_to_lock);
    if (!lock.owns_lock()) return refusal;
    return call();
}

void TLibraryDevice::Config(const TConnection& c, int32_t timeOut, int32_t retries) {
    // Config, Open and Close return nothing, so a refusal here goes unnoticed by the caller.
    Guarded(0, [&] {
        lib_.Config(timeOut, retries, c.baud, c.type, c.port.c_str(), c.ip.c_str());
        return 0;
    });
}

void TLibraryDevice::Open() {
    Guarded(0, [&] {
        lib_.Open();
        return 0;
    });
}

void TLibraryDevice::Close() {
    Guarded(0, [&] {
        lib_.Close();
        return 0;
    });
}

bool TLibraryDevice::Active() {
    return Guarded(false, [&] { return lib_.Active(); });
}

bool TLibraryDevice::TestCommunication() {
    return Guarded(false, [&] { return lib_.Testcommunication(); });
}

TExecuteResult TLibraryDevice::Execute(int32_t id, const std::string& params) {
    TExecuteResult result;
    // Zero-filled with one byte to spare: a full 64 KiB reply copied without a terminator still
    // ends in zero.
    std::vector<char> reply(kReplyBuffer, '\0');
    result.code =
        Guarded(int32_t{-2}, [&] { return lib_.Execute(id, 0, params.c_str(), reply.data()); });
    if (result.code == -1)
        result.message = "the device did not answer";
    else if (result.code == -2)
        result.message =
            "command " + std::to_string(id) + " was not sent (unknown Id or no connection)";
    else
        result.ok = true;
    // The reply is copied only up to its first zero byte.
    if (result.ok) result.reply = reply.data();
    return result;
}

std::vector<std::string> TLibraryDevice::Commands() {
    return Guarded(std::vector<std::string>{}, [&] { return CommandTable(lib_); });
}

bool TLibraryDevice::ReadDocuments(TReadBy by, const std::string& from, const std::string& to,
                                   const std::string& file, const TProgress& progress,
                                   int32_t docType, bool dpcOnly) {
    return Guarded(false, [&] {
        const TLent lent(progress);
        // Both readers share one signature, so the choice is a plain function pointer.
        const auto read = by == TReadBy::Date ? lib_.ReadRcptbyZDateEx : lib_.ReadRcptbyNOEx;
        return read(from.c_str(), to.c_str(), file.c_str(), TProgressTrampoline::Call, 1, docType,
                    dpcOnly ? 1 : 0);
    });
}

bool TLibraryDevice::ReadHistoryData(const std::string& file, const TProgress& progress) {
    return Guarded(false, [&] {
        const TLent lent(progress);
        return lib_.ReadHistoryData(file.c_str(), TProgressTrampoline::Call);
    });
}

bool TLibraryDevice::UploadFmData(TReadBy by, const std::string& file, const std::string& from,
                                  const std::string& to, const TProgress& progress) {
    return Guarded(false, [&] {
        const TLent lent(progress);
        const auto upload =
            by == TReadBy::Date ? lib_.UploadFmDataByDate : lib_.UploadFmDataByZCount;
        return upload(file.c_str(), from.c_str(), to.c_str(), TProgressTrampoline::Call);
    });
}

bool TLibraryDevice::PrintStatus(const std::string& file, const std::string& text) {
    return Guarded(false, [&] { return lib_.printstatus(file.c_str(), text.c_str()); });
}

bool TLibraryDevice::DownloadCheckData(const std::string& text, uint8_t kind, int32_t number,
                                       int32_t mode, int32_t tag) {
    return Guarded(false,
                   [&] { return lib_.DownloadCheckData(text.c_str(), kind, number, mode, tag); });
}

void TLibraryDevice::DownloadCheckResult(const std::string& file) {
    Guarded(false, [&] { return lib_.DownloadCheckResult(file.c_str()); });
}

bool TLibraryDevice::DownloadProgram(const std::string& file, const TDownloadStatus& status) {
    return Guarded(false, [&] {
        // The adapter passes "" instead of a null message, so status never receives null.
        const std::function<void(int32_t, int32_t, int32_t, const char*)> adapter =
            [&status](int32_t total, int32_t current, int32_t state, const char* message) {
                if (status) status(total, current, state, message != nullptr ? message : "");
            };
        const TLent lent(adapter);
        // The library reports success as 0.
        return lib_.DownLoadProgram(file.c_str(), TStatusTrampoline::Call) == 0;
    });
}

bool IsValidDeviceAddress(const std::string& text) {
    // Text that parses as an address is still refused when it is the broadcast address.
    return TUdpPeer::Parse(text).has_value() && text != "255.255.255.255";
}

TResult OpenConnection(TDevice& device, const TConnection& connection) {
    TResult result;
    device.Config(connection);
    device.Open();
    // Success is judged by Active after the open. A refused Active, when another call holds the
    // lock, is reported as a failed open.
    result.ok = device.Active();
    if (!result.ok)
        result.message = "the connection to " + connection.Where() + " could not be opened";
    return result;
}

std::string RefusedReadTarget(const std::string& file) {
    // Refuses a folder, and the decoded-text file, which the read would otherwise overwrite.
    if (IsFolder(file)) return file + " is a folder; name a file for the documents";
    if (SameFile(file, ReceiptTextPath()))
        return file + " is where the decoded text goes; name another file";
    return {};
}

TResult ReadDocumentsInto(TDevice& device, TDevice::TReadBy by, const std::string& from,
                          const std::string& to, const std::string& file,
                          const TDevice::TProgress& progress, int32_t docType, bool dpcOnly) {
    TResult result;
    if (const std::string why = RefusedReadTarget(file); !why.empty()) {
        result.Fail(why);
        return result;
    }
    // What an earlier read left must not pass for this one's.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        result.Fail("the file of an earlier read cannot be removed: " + FileError(file, errno));
        return result;
    }
    if (device.ReadDocuments(by, from, to, file, progress, docType, dpcOnly)) {
        result.ok = true;
        return result;
    }
    // The trace says more when the link kept one (a serial wake-up keeps none).
    const std::string trace = ProgramPath("DEBUG.LOG");
    std::error_code ec;
    // When the trace is missing the error code is set, and an empty trace has size 0; either gives
    // the general message.
    if (std::filesystem::file_size(trace, ec) > 0 && !ec)
        result.message =
            "the device did not deliver the documents; the exchange is recorded in " + trace;
    else
        result.message = "the device did not deliver the documents (it did not answer, or "
                         "answered busy or refused)";
    return result;
}

} // namespace torvaej
