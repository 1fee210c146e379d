#pragma once
// Journal and report reads, uploads, the print-status request and check data:
// each is one conversation over the controller's fiscal printer link, set up
// from the settings the controller holds. The controller's own serial port is
// closed for the conversation (the link needs the line) and, depending on the
// function, opened again afterwards or left closed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicelib/control.h"

namespace torvaej {

using TProgressFn = void (*)(int32_t count);

// The link speed for a line speed in bit/s; nullopt for any speed the link
// does not name (the link then keeps its previous choice).
std::optional<TBaudRate> BaudRateFor(int32_t bitsPerSecond);

// Left-pads text with '0' to width; a text as long or longer stays as it is.
std::string PadZero(std::string_view text, size_t width);

// Request bodies; an empty body for a Kind other than 0, 1 or 2.
std::string ByNoRequest(std::string_view from, std::string_view to, int32_t kind, int32_t n1,
                        int32_t n2);
std::string ByDateRequest(std::string_view from, std::string_view to, int32_t kind, int32_t n1,
                          int32_t n2);
std::string ExRequest(char letter, std::string_view from, std::string_view to, int32_t n1,
                      int32_t docType, int32_t dpcOnly);
// Throw std::invalid_argument for texts shorter than 6 (dates) or 4 (Z numbers).
std::string FmByDateRequest(std::string_view dateFrom, std::string_view dateTo);
std::string FmByZCountRequest(std::string_view zFrom, std::string_view zTo);

// The check data record "M", Kind, Number, Mode, Tag, then the body Mode asks
// for. Mode 0 packs the first ten characters as five hex pairs; throws
// std::invalid_argument when they are missing or not hexadecimal.
std::vector<uint8_t> CheckDataRecord(std::string_view text, uint8_t kind, uint8_t number,
                                     uint8_t mode, uint8_t tag);
// The record for one line of a check result file; nullopt for a malformed
// line (fewer than five tab-separated fields, an empty kind, mode or tag
// field, or a count that is not a number). May throw as CheckDataRecord.
std::optional<std::vector<uint8_t>> CheckResultLineRecord(std::string_view line);

class TDeviceReads {
public:
    explicit TDeviceReads(TQV4Control& control);
    TDeviceReads(const TDeviceReads&) = delete;
    TDeviceReads& operator=(const TDeviceReads&) = delete;

    // For tests only: the link's answer waits (5000 ms for reads, 1000 ms
    // for the print status) so that silence costs milliseconds.
    int32_t LongRetryInterval = 5000;
    int32_t ShortRetryInterval = 1000;

    // The callback every transfer reports its packet count to; kept after
    // the call that set it.
    TProgressFn Progress() const { return progress_; }

    // Each returns false at once when the controller is not open; none throws.
    bool ReadRcptByNo(std::string_view from, std::string_view to, const std::string& file,
                      TProgressFn progress, int32_t kind, int32_t n1, int32_t n2);
    bool ReadRcptByDate(std::string_view from, std::string_view to, const std::string& file,
                        TProgressFn progress, int32_t kind, int32_t n1, int32_t n2);
    bool ReadRcptByNoEx(std::string_view from, std::string_view to, const std::string& file,
                        TProgressFn progress, int32_t n1, int32_t docType, int32_t dpcOnly);
    bool ReadRcptByZDateEx(std::string_view from, std::string_view to, const std::string& file,
                           TProgressFn progress, int32_t n1, int32_t docType, int32_t dpcOnly);
    bool ReadHistoryData(const std::string& file, TProgressFn progress);
    bool UploadFmDataByDate(const std::string& file, std::string_view dateFrom,
                            std::string_view dateTo, TProgressFn progress);
    bool UploadFmDataByZCount(const std::string& file, std::string_view zFrom, std::string_view zTo,
                              TProgressFn progress);
    bool PrintStatus(const std::string& file, std::string_view text);
    bool DownloadCheckData(std::string_view text, uint8_t kind, int32_t number, int32_t mode,
                           int32_t tag);
    bool DownloadCheckResult(const std::string& file); // always false

private:
    enum class Setup { Basic, Full };
    // Closes the controller, sets the progress callback and the link's settings.
    void Begin(Setup setup, bool setProgress, TProgressFn progress);
    // Closes the link and, when reopen, opens the controller again.
    void End(bool reopen);
    // One conversation: Begin, work over the link, End. Whatever work throws
    // fails the call; false at once when the controller is not open.
    template <typename Work>
    bool Conversation(Setup setup, bool setProgress, TProgressFn progress, bool reopen,
                      Work&& work);
    // A read over a freshly opened link with the given answer wait; the
    // controller is opened again afterwards.
    bool BasicRead(const std::string& file, const std::string& request, int32_t kind,
                   int32_t interval, TProgressFn progress, bool setProgress);
    // The two fiscal memory uploads differ only in their request.
    bool FmUpload(const std::string& file, TProgressFn progress,
                  const std::function<std::string()>& request);
    // The two reads of the newer form differ only in their letter and debug file.
    bool ExRead(char letter, const char* debugName, std::string_view from, std::string_view to,
                const std::string& file, TProgressFn progress, int32_t n1, int32_t docType,
                int32_t dpcOnly);
    // A conversation that wakes a serial device, opens the link with the
    // debug file in place and runs work; false when the wake failed. The
    // controller stays closed afterwards.
    template <typename Work>
    bool Woken(const char* debugName, bool setProgress, TProgressFn progress, Work&& work);

    TQV4Control& control_;
    TProgressFn progress_ = nullptr;
};

} // namespace torvaej
