// The exported C interface: thin shims over one process-wide controller and
// one frame link for the connection test. Every shim catches everything, so
// no exception crosses into the host.
#include "devicelib/qv4device.h"

#include <cstdio>
#include <string>

#include "devicelib/control.h"
#include "devicelib/ecc.h"
#include "devicelib/optable.h"
#include "devicelib/programme.h"
#include "devicelib/reads.h"
#include "devicelib/textexport.h"
#include "devicelink/framelink.h"
#include "devicelink/notify.h"

namespace {

using namespace torvaej;

// The handshake Id of the connection test.
constexpr uint32_t kTestId = 12345678;

// Declared in this order so that unloading destroys the controller first.
struct TLibrary {
    // Used only by the serial connection test; __Config gives it the port and the rate but fixed
    // retry settings.
    TDudeZEdeComm frameLink;
    TQV4Control control;
    // Holds a reference to control, so control must be declared, and therefore built, before it.
    TDeviceReads reads{control};
    TECCControl ecc;
    // Has its own link on the same port, which __DownLoadProgram uses only while control is
    // closed.
    TUProgramme programme;
    // Overwritten by each __Items call, so a pointer returned earlier then shows the new text.
    std::string item; // the text of the last __Items
    // The host's callbacks of the conversions and the download, kept until replaced.
    ConversionCallback conversion = nullptr;
    ProgressCallback conversionProgress = nullptr;
    DownloadStatusCallback downloadStatus = nullptr;

    // Status events are forwarded with their fields reordered as Total, Current, Status, Message.
    // downloadStatus is read at each event, so the callback of the latest __DownLoadProgram call
    // is used, and a null one silences the reports.
    TLibrary() {
        programme.Onstatusevent = [this](TUProgramme&, const TUProgrammeEventAge& e) {
            if (downloadStatus) downloadStatus(e.Total, e.Current, e.Status, e.Message.c_str());
        };
    }
};

// Built on first use rather than at load time. If the constructor throws, the exception reaches
// the Guarded wrapper of the calling shim, and the next call tries the construction again.
TLibrary& Library() {
    static TLibrary library;
    return library;
}

// A null pointer becomes an empty string, as the header promises for every text argument.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

// No exception crosses into the host: a failure inside gives the failed result.
template <class R, class F> R Guarded(R failed, F&& body) {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

// The form used by shims that return nothing: any exception is swallowed.
template <class F> void Guarded(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

} // namespace

extern "C" {

void __Config(int32_t timeOut, int32_t retries, int32_t baudRate, int32_t connType,
              const char* portName, const char* ip) {
    Guarded([&] {
        TLibrary& lib = Library();
        // The controller receives every setting. The test link receives only the port name and,
        // when BaudRateFor recognizes the value, the rate; otherwise it keeps its previous rate.
        // connType and ip never reach the test link.
        lib.control.Config(timeOut, retries, baudRate, connType, Text(portName), Text(ip));
        lib.frameLink.RetryInterval = 1500;
        lib.frameLink.SetRetryCount(3);
        lib.frameLink.CommName = Text(portName);
        if (const auto rate = BaudRateFor(baudRate)) lib.frameLink.SetBaudRate(*rate);
    });
}

void __Open(void) {
    Guarded([&] { Library().control.Open(); });
}

void __Close(void) {
    Guarded([&] { Library().control.Close(); });
}

bool __Active(void) {
    return Guarded(false, [&] { return Library().control.Active(); });
}

bool __Testcommunication(void) {
    return Guarded(false, [&] {
        TLibrary& lib = Library();
        // Any non-zero connType counts as UDP and is tested by ping through the controller.
        if (lib.control.ConnType != 0) return lib.control.PingTest();
        bool accepted = false;
        try {
            lib.frameLink.OpenLink(); // reports a missing port itself
            accepted = lib.frameLink.Handshake(kTestId, false);
        } catch (...) {
            accepted = false;
        }
        // The close is attempted even after a failed open or handshake. Its own exceptions are
        // swallowed, so an accepted handshake still returns true.
        try {
            lib.frameLink.CloseLink();
        } catch (...) {
        }
        return accepted;
    });
}

int32_t __Execute(int32_t id, int32_t option, const char* params, char* reply) {
    // An exception gives kFailed; reply is passed to the controller exactly as given.
    return Guarded(TQV4Control::kFailed,
                   [&] { return Library().control.Execute(id, option, Text(params), reply); });
}

int32_t __Count(void) {
    return static_cast<int32_t>(kOpCodeCount);
}

const char* __Items(int32_t index) {
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        // The index is checked before the table is read, so -1 or 62 give null.
        if (index < 0 || index >= static_cast<int32_t>(kOpCodeCount)) return nullptr;
        const ROpCode& row = kOpCodes[static_cast<size_t>(index)];
        std::string& item = Library().item;
        // Row 0 gives 1, 48, 01 and Head message set, joined by tabs.
        item = std::to_string(row.Id) + '\t' + std::to_string(row.Extra) + '\t' +
               std::string(row.Code) + '\t' + std::string(row.Description);
        return item.c_str();
    });
}

void __Setlogfilename(const char* fileName) {
    Guarded([&] { Library().control.LogFileName = Text(fileName); });
}

void __DllFromCreate(void) {
    Guarded([&] { Library().control.CreateSockets(); });
}

void __DllFromDestroy(void) {
    Guarded([&] { Library().control.DestroySockets(); });
}

bool __ReadRcptByNo(const char* from, const char* to, const char* fileName,
                    ProgressCallback progress, int32_t kind, int32_t n1, int32_t n2) {
    // Like the other read shims, this one passes the host's callback pointer through unchanged and
    // turns null texts into empty ones; an exception gives false.
    return Guarded(false, [&] {
        return Library().reads.ReadRcptByNo(Text(from), Text(to), Text(fileName), progress, kind,
                                            n1, n2);
    });
}

bool __ReadRcptByDate(const char* from, const char* to, const char* fileName,
                      ProgressCallback progress, int32_t kind, int32_t n1, int32_t n2) {
    return Guarded(false, [&] {
        return Library().reads.ReadRcptByDate(Text(from), Text(to), Text(fileName), progress, kind,
                                              n1, n2);
    });
}

bool __ReadRcptbyNOEx(const char* from, const char* to, const char* fileName,
                      ProgressCallback progress, int32_t n1, int32_t docType, int32_t dpcOnly) {
    return Guarded(false, [&] {
        return Library().reads.ReadRcptByNoEx(Text(from), Text(to), Text(fileName), progress, n1,
                                              docType, dpcOnly);
    });
}

bool __ReadRcptbyZDateEx(const char* from, const char* to, const char* fileName,
                         ProgressCallback progress, int32_t n1, int32_t docType, int32_t dpcOnly) {
    return Guarded(false, [&] {
        return Library().reads.ReadRcptByZDateEx(Text(from), Text(to), Text(fileName), progress, n1,
                                                 docType, dpcOnly);
    });
}

bool __ReadHistoryData(const char* fileName, ProgressCallback progress) {
    return Guarded(false,
                   [&] { return Library().reads.ReadHistoryData(Text(fileName), progress); });
}

bool __UploadFmDataByDate(const char* fileName, const char* dateFrom, const char* dateTo,
                          ProgressCallback progress) {
    return Guarded(false, [&] {
        return Library().reads.UploadFmDataByDate(Text(fileName), Text(dateFrom), Text(dateTo),
                                                  progress);
    });
}

bool __UploadFmDataByZCount(const char* fileName, const char* zFrom, const char* zTo,
                            ProgressCallback progress) {
    return Guarded(false, [&] {
        return Library().reads.UploadFmDataByZCount(Text(fileName), Text(zFrom), Text(zTo),
                                                    progress);
    });
}

bool __printstatus(const char* fileName, const char* text) {
    return Guarded(false, [&] { return Library().reads.PrintStatus(Text(fileName), Text(text)); });
}

bool __DownloadCheckData(const char* text, uint8_t kind, int32_t number, int32_t mode,
                         int32_t tag) {
    return Guarded(false, [&] {
        return Library().reads.DownloadCheckData(Text(text), kind, number, mode, tag);
    });
}

bool __DownloadCheckResult(const char* fileName) {
    // The outcome of the read is discarded: this export answers false in every case.
    Guarded([&] { Library().reads.DownloadCheckResult(Text(fileName)); });
    return false;
}

bool __ECCConvert(ConversionCallback callback, ProgressCallback progress, const char* source,
                  const char* target) {
    return Guarded(false, [&] {
        TLibrary& lib = Library();
        // The callbacks are stored before Convert runs, and the lambdas read them from the static
        // library at call time, so they forward to this call's pair. Records with an unrepaired
        // block reach progress as 0-based record indices, not as packet counts.
        lib.conversion = callback;
        lib.conversionProgress = progress;
        lib.ecc.Source = Text(source);
        lib.ecc.Target = Text(target);
        lib.ecc.OnConversion = [&lib](int32_t total, int32_t done) {
            if (lib.conversion) lib.conversion(total, done);
        };
        lib.ecc.OnRecord = [&lib](int32_t record) {
            if (lib.conversionProgress) lib.conversionProgress(record);
        };
        return lib.ecc.Convert().ok;
    });
}

bool __TransEJHexToTxt(ConversionCallback callback, ProgressCallback progress, const char* source,
                       const char* target) {
    return Guarded(false, [&] {
        TLibrary& lib = Library();
        lib.conversion = callback;
        lib.conversionProgress = progress;
        // A fresh exporter is made for each call. Only progress is wired to it; callback is stored
        // in the library but never called here.
        TEJTextExport text;
        text.OnProgress = [&lib](int32_t count) {
            if (lib.conversionProgress) lib.conversionProgress(count);
        };
        return text.Convert(Text(source), Text(target)).ok;
    });
}

bool __ExtractFmDataToText(const char* source, const char* target) {
    return Guarded(false, [&] {
        // Takes no callbacks and leaves the stored ones untouched.
        TFmTextExport table;
        return table.Convert(Text(source), Text(target)).ok;
    });
}

int32_t __TransTaxOfFMHexToTxt(int32_t, int32_t) {
    // Both arguments are ignored.
    return 0;
}

int32_t __DownLoadProgram(const char* fileName, DownloadStatusCallback status) {
    // Not wrapped by Guarded, because the recovery below needs lib. lib stays null only when
    // building the library itself threw, and then there is nothing to restore.
    TLibrary* lib = nullptr;
    try {
        lib = &Library();
        if (!lib->control.Active()) return -1;
        // The controller lets go of the serial port so that programme can open it. The port name
        // and a recognized rate are copied from the controller's settings.
        lib->control.Close();
        lib->downloadStatus = status;
        TUProgramme& programme = lib->programme;
        programme.CommName = lib->control.PortName;
        if (const auto rate = BaudRateFor(lib->control.BaudRate)) programme.BaudRate = *rate;
        programme.ComMode = TCommunicationMode::cmCOM;
        programme.FileName = Text(fileName);
        // These waits are shorter than TUProgramme's defaults of 1500 ms and 20 retries.
        programme.RetryInterval = 500;
        programme.Retrycount = 5;
        programme.Open();
        programme.Download();
        // programme closes before the controller reopens, because both use one port. The result
        // stays 0 whatever the download did, since status carries the outcome.
        programme.Close();
        lib->control.Open();
        return 0;
    } catch (...) {
        // Whatever failed, the register's line goes back to the controller.
        if (lib != nullptr) {
            try {
                lib->programme.Close();
                lib->control.Open();
            } catch (...) {
            }
        }
        return 0;
    }
}

void __SetIdleCallback(IdleCallback idle) {
    // Set for the whole library and kept until replaced; null removes it.
    Guarded([&] { SetIdleHook(idle); });
}

} // extern "C"
