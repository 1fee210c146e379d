#include "mainwindow/device.h"

#include <mutex>
#include <stdexcept>

#include "ejrecords/settings.h"

namespace torvaej {

TConnection TConnection::FromSettings(const TSettings& settings) {
    return {settings.CommName, settings.BaudRate, settings.Type, settings.Ipaddress};
}

namespace {

// The library's callbacks carry no user data: the call in progress lends its
// function to the one trampoline of that signature for the length of the
// call. Calls are made one at a time, and the library calls back on the
// calling thread.
std::mutex gCallMutex;

template <class... A> struct TTrampoline {
    static inline const std::function<void(A...)>* current = nullptr;
    static void Call(A... a) {
        if (current != nullptr && *current) (*current)(a...);
    }
};

template <class... A> class TLent {
public:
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

TLibraryDevice::TLibraryDevice() {
    Start();
}

TLibraryDevice::TLibraryDevice(const std::string& folder) : lib_(folder) {
    Start();
}

void TLibraryDevice::Start() {
    if (!lib_.Loaded()) throw std::runtime_error(lib_.Status().message);
    lib_.DllFromCreate();
}

TLibraryDevice::~TLibraryDevice() {
    if (lib_.Active()) lib_.Close();
    lib_.DllFromDestroy();
}

void TLibraryDevice::Config(const TConnection& c, int32_t timeOut, int32_t retries) {
    lib_.Config(timeOut, retries, c.baud, c.type, c.port.c_str(), c.ip.c_str());
}

void TLibraryDevice::Open() {
    lib_.Open();
}

void TLibraryDevice::Close() {
    lib_.Close();
}

bool TLibraryDevice::Active() {
    return lib_.Active();
}

bool TLibraryDevice::TestCommunication() {
    return lib_.Testcommunication();
}

TExecuteResult TLibraryDevice::Execute(int32_t id, const std::string& params) {
    TExecuteResult result;
    std::vector<char> reply(kReplyBuffer, '\0');
    const int32_t code = lib_.Execute(id, 0, params.c_str(), reply.data());
    result.answered = code != -1;
    if (code == -1)
        result.message = "the device did not answer";
    else if (code == -2)
        result.message =
            "command " + std::to_string(id) + " was not sent (unknown Id or no connection)";
    else
        result.ok = true;
    if (result.ok) result.reply = reply.data();
    return result;
}

std::vector<std::string> TLibraryDevice::Commands() {
    std::vector<std::string> rows;
    const int32_t count = lib_.Count();
    for (int32_t i = 0; i < count; ++i) {
        const char* row = lib_.Items(i);
        rows.emplace_back(row != nullptr ? row : "");
    }
    return rows;
}

bool TLibraryDevice::ReadDocuments(TReadBy by, const std::string& from, const std::string& to,
                                   const std::string& file, const TProgress& progress,
                                   int32_t docType, bool dpcOnly) {
    const std::lock_guard lock(gCallMutex);
    const TLent lent(progress);
    const auto read = by == TReadBy::Date ? lib_.ReadRcptbyZDateEx : lib_.ReadRcptbyNOEx;
    return read(from.c_str(), to.c_str(), file.c_str(), TProgressTrampoline::Call, 1, docType,
                dpcOnly ? 1 : 0);
}

bool TLibraryDevice::ReadHistoryData(const std::string& file, const TProgress& progress) {
    const std::lock_guard lock(gCallMutex);
    const TLent lent(progress);
    return lib_.ReadHistoryData(file.c_str(), TProgressTrampoline::Call);
}

bool TLibraryDevice::UploadFmData(TReadBy by, const std::string& file, const std::string& from,
                                  const std::string& to, const TProgress& progress) {
    const std::lock_guard lock(gCallMutex);
    const TLent lent(progress);
    const auto upload = by == TReadBy::Date ? lib_.UploadFmDataByDate : lib_.UploadFmDataByZCount;
    return upload(file.c_str(), from.c_str(), to.c_str(), TProgressTrampoline::Call);
}

bool TLibraryDevice::PrintStatus(const std::string& file, const std::string& text) {
    const std::lock_guard lock(gCallMutex); // a transfer reports to the trampoline too
    return lib_.printstatus(file.c_str(), text.c_str());
}

bool TLibraryDevice::DownloadCheckData(const std::string& text, uint8_t kind, int32_t number,
                                       int32_t mode, int32_t tag) {
    return lib_.DownloadCheckData(text.c_str(), kind, number, mode, tag);
}

void TLibraryDevice::DownloadCheckResult(const std::string& file) {
    lib_.DownloadCheckResult(file.c_str());
}

bool TLibraryDevice::DownloadProgram(const std::string& file, const TDownloadStatus& status) {
    const std::lock_guard lock(gCallMutex);
    const std::function<void(int32_t, int32_t, int32_t, const char*)> adapter =
        [&status](int32_t total, int32_t current, int32_t state, const char* message) {
            if (status) status(total, current, state, message != nullptr ? message : "");
        };
    const TLent lent(adapter);
    return lib_.DownLoadProgram(file.c_str(), TStatusTrampoline::Call) == 0;
}

} // namespace torvaej
