/*
 * Builds request bodies and check data records with free functions, then runs each read, upload or
 * record send through TDeviceReads as one conversation over the controller's link. Conversation
 * returns false at once if the controller is not active. Otherwise Begin closes the controller and
 * copies its port, speed and, for Full setup, connection type and IP onto the link, then the work
 * runs and End closes the link. BasicRead and FmUpload reopen the controller afterwards; Woken
 * leaves it closed. The constructor routes the link's progress reports to progress_, which Begin
 * replaces only when asked.
 */
#include "devicelib/reads.h"

#include <functional>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ejrecords/programfolder.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

// Blanks, tabs and line ends only: the kind byte of a field may be any other character.
std::string_view TrimField(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Both ends are trimmed, so an all-blank field becomes empty, and CheckResultLineRecord
    // rejects empty fields.
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Five bytes from the first ten characters (hex pairs), then the rest as it is.
std::vector<uint8_t> Packed(std::string_view text) {
    if (text.size() < 10)
        throw std::invalid_argument("check data text shorter than ten characters");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 10; i += 2) {
        const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("check data text is not hexadecimal");
        // Each pair gives one byte, high digit first: "4E" gives 4*16+14 = 78. The text
        // "0A1B2C3D4Exy" packs to 0x0A 0x1B 0x2C 0x3D 0x4E, followed by 'x' and 'y' unchanged.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    out.insert(out.end(), text.begin() + 10, text.end());
    return out;
}

// Longer texts are cut to n characters, so "123456" with n 4 gives "1234". Shorter ones throw,
// naming what.
std::string Leading(std::string_view text, size_t n, const char* what) {
    if (text.size() < n) throw std::invalid_argument(std::string(what) + " too short");
    return std::string(text.substr(0, n));
}

// kind picks the first letter (0 'N', 1 'T', 2 'A') and second follows it. Kind 1, 'S', from "15",
// to "20", n1 0, n2 1 gives "TS000000150000002001". The numbers are written without padding or
// separator.
std::string OldFormRequest(char second, std::string_view from, std::string_view to, int32_t kind,
                           int32_t n1, int32_t n2) {
    static constexpr char kKinds[] = {'N', 'T', 'A'};
    if (kind < 0 || kind > 2) return {};
    std::string body{kKinds[kind], second};
    body += PadZero(from, 8) + PadZero(to, 8) + std::to_string(n1) + std::to_string(n2);
    return body;
}

} // namespace

std::optional<TBaudRate> BaudRateFor(int32_t bitsPerSecond) {
    switch (bitsPerSecond) {
    case 9600:
        return TBaudRate::tbr9600;
    case 19200:
        return TBaudRate::tbr19200;
    case 38400:
        return TBaudRate::tbr38400;
    case 57600:
        return TBaudRate::tbr57600;
    case 115200:
        return TBaudRate::tbr115200;
    // For an unknown speed Begin skips SetBaudRate, so the link keeps the speed it had.
    default:
        return std::nullopt;
    }
}

std::string PadZero(std::string_view text, size_t width) {
    // PadZero("42", 5) gives "00042"; PadZero("123456", 4) gives "123456", not cut.
    if (text.size() >= width) return std::string(text);
    return std::string(width - text.size(), '0') + std::string(text);
}

std::string ByNoRequest(std::string_view from, std::string_view to, int32_t kind, int32_t n1,
                        int32_t n2) {
    return OldFormRequest('S', from, to, kind, n1, n2);
}

std::string ByDateRequest(std::string_view from, std::string_view to, int32_t kind, int32_t n1,
                          int32_t n2) {
    return OldFormRequest('D', from, to, kind, n1, n2);
}

std::string ExRequest(char letter, std::string_view from, std::string_view to, int32_t n1,
                      int32_t docType, int32_t dpcOnly) {
    // Letter 'S', from "7", to "9", n1 1, docType 2, dpcOnly 0 gives "S00000000070000000009120".
    return std::string(1, letter) + PadZero(from, 10) + PadZero(to, 10) + std::to_string(n1) +
           std::to_string(docType) + std::to_string(dpcOnly);
}

std::string FmByDateRequest(std::string_view dateFrom, std::string_view dateTo) {
    // The result is always 13 characters: 'F' and the first six of each date.
    std::string request = "F";
    request += Leading(dateFrom, 6, "date");
    request += Leading(dateTo, 6, "date");
    return request;
}

std::string FmByZCountRequest(std::string_view zFrom, std::string_view zTo) {
    // "0012" and "0034" give "Z000012000034". Longer texts are cut to four characters.
    return "Z00" + Leading(zFrom, 4, "Z number") + "00" + Leading(zTo, 4, "Z number");
}

std::vector<uint8_t> CheckDataRecord(std::string_view text, uint8_t kind, uint8_t number,
                                     uint8_t mode, uint8_t tag) {
    // Built byte by byte: g++ 12 misreads inserts after a list initialisation.
    std::vector<uint8_t> record;
    record.reserve(5 + text.size());
    for (uint8_t b : {uint8_t{'M'}, kind, number, mode, tag})
        record.push_back(b);
    // Number 255 sends the five header bytes alone, whatever the mode.
    if (number == 255) return record;
    // Mode is compared with the integers 1 and 0 here. Any other mode sends only the header.
    if (mode == 1) {
        record.insert(record.end(), text.begin(), text.end());
    } else if (mode == 0) {
        const std::vector<uint8_t> body = Packed(text);
        record.insert(record.end(), body.begin(), body.end());
    }
    return record;
}

std::optional<std::vector<uint8_t>> CheckResultLineRecord(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // At most five fields are taken. The fifth stops at the next tab, and anything after it is
    // ignored.
    while (fields.size() < 5 && start <= line.size()) {
        const size_t tab = line.find('\t', start);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        fields.push_back(line.substr(start, end - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // A trailing tab ends the last line; it opens no empty field.
    if (fields.size() == 5 && fields[4].empty() && line.size() == start) fields.pop_back();
    if (fields.size() < 5) return std::nullopt;
    const std::string_view f1 = TrimField(fields[1]), f3 = TrimField(fields[3]),
                           f4 = TrimField(fields[4]);
    const std::string_view f2 = TrimField(fields[2]);
    if (f1.empty() || f3.empty() || f4.empty() || f2.empty()) return std::nullopt;
    int32_t count = 0;
    const char* first = f2.data();
    if (*first == '+') ++first; // a sign the integer reading accepts
    const auto [end, error] = std::from_chars(first, f2.data() + f2.size(), count);
    // The whole field must be the number: "12x" is rejected, and so is a value outside int32,
    // which from_chars reports as out of range.
    if (error != std::errc() || end != f2.data() + f2.size()) return std::nullopt;

    const uint8_t kind = static_cast<uint8_t>(f1.front());
    const uint8_t mode = static_cast<uint8_t>(f3.front());
    const uint8_t tag = static_cast<uint8_t>(f4.front());
    // A count of 255 gives the bare header with the tag included and no body, as CheckDataRecord
    // does.
    if (count == 255) return std::vector<uint8_t>{'M', kind, 255, mode, tag};
    const std::string digits = std::to_string(count);
    // The number byte is the character of the count's first digit, not its value: 37 gives '3',
    // and -5 gives '5'.
    const uint8_t number = static_cast<uint8_t>(digits[digits.front() == '-' ? 1 : 0]);
    // The text field is used untrimmed.
    const std::string_view text = fields[0];
    std::vector<uint8_t> record;
    record.reserve(5 + text.size());
    for (uint8_t b : {uint8_t{'M'}, kind, number, mode})
        record.push_back(b);
    // Mode and tag are compared as characters here. Mode '1' gives "M", kind, number, mode and
    // then the text with no tag byte. Mode '0' gives the tag and then the packed text. Other modes
    // end with the tag.
    if (mode == '1') {
        // The text takes the tag's place.
        record.insert(record.end(), text.begin(), text.end());
    } else {
        record.push_back(tag);
        if (mode == '0') {
            const std::vector<uint8_t> body = Packed(text);
            record.insert(record.end(), body.begin(), body.end());
        }
    }
    return record;
}

TDeviceReads::TDeviceReads(TQV4Control& control) : control_(control) {
    // The lambda reads progress_ when called, so each report goes to whichever callback the latest
    // Begin left. The deleted copy operations keep this capture bound to the one object.
    control_.Link().OnProgress = [this](int32_t count) {
        if (progress_) progress_(count);
    };
}

void TDeviceReads::Begin(Setup setup, bool setProgress, TProgressFn progress) {
    // The controller's port is closed first because the link needs the line.
    control_.Close();
    // Without setProgress the earlier callback stays; PrintStatus and the check data sends rely on
    // this.
    if (setProgress) progress_ = progress;
    TEthFpComm& link = control_.Link();
    link.CommName = control_.PortName;
    if (const auto rate = BaudRateFor(control_.BaudRate)) link.SetBaudRate(*rate);
    // Basic setup leaves ConnType and IP as the previous conversation set them.
    if (setup == Setup::Full) {
        link.ConnType = control_.ConnType;
        link.IP = control_.IP;
    }
    // The result stream is cleared so an earlier answer cannot mix into this one.
    link.ResultStream.clear();
}

void TDeviceReads::End(bool reopen) {
    try {
        control_.Link().CloseLink();
    } catch (...) {
        // Only memory can fail here; the controller is reopened all the same.
    }
    // Because errors from CloseLink are swallowed above, reopen still happens after a failed
    // close.
    if (reopen) control_.Open();
}

template <typename Work>
bool TDeviceReads::Conversation(Setup setup, bool setProgress, TProgressFn progress, bool reopen,
                                Work&& work) {
    // An inactive controller is left untouched: neither link nor callback changes.
    if (!control_.Active()) return false;
    bool ok = false;
    try {
        Begin(setup, setProgress, progress);
        ok = work(control_.Link());
    } catch (...) {
        // Whatever ends a conversation early (the line, a request that cannot
        // be built) fails the call; the line is closed all the same.
    }
    // End also runs after the work threw, so BasicRead and FmUpload reopen the controller even on
    // failure.
    End(reopen);
    return ok;
}

bool TDeviceReads::BasicRead(const std::string& file, const std::string& request, int32_t kind,
                             int32_t interval, TProgressFn progress, bool setProgress) {
    return Conversation(Setup::Basic, setProgress, progress, true, [&](TEthFpComm& link) {
        link.RetryInterval = interval;
        link.OpenLink();
        // The file is unescaped only if the read succeeded, and both steps must succeed.
        return link.ReadDocuments(file, request, kind) && TEthFpComm::UnescapeFile(file);
    });
}

template <typename Work>
bool TDeviceReads::Woken(const char* debugName, bool setProgress, TProgressFn progress,
                         Work&& work) {
    return Conversation(Setup::Full, setProgress, progress, false, [&](TEthFpComm& link) {
        // Only for ConnType 0 is the device woken first. A failed wake returns false before the
        // link opens or the debug file is touched.
        if (link.ConnType == 0 && !link.WakeDevice()) return false;
        link.RetryInterval = LongRetryInterval;
        link.TraceEnabled = true;
        // Kept open, empty, for the length of the conversation.
        std::ofstream debug(ProgramPath(debugName), std::ios::binary | std::ios::trunc);
        link.OpenLink();
        return work(link);
    });
}

bool TDeviceReads::ReadRcptByNo(std::string_view from, std::string_view to, const std::string& file,
                                TProgressFn progress, int32_t kind, int32_t n1, int32_t n2) {
    // kind goes both into the request body and to ReadDocuments as the read kind.
    return BasicRead(file, ByNoRequest(from, to, kind, n1, n2), kind, LongRetryInterval, progress,
                     true);
}

bool TDeviceReads::ReadRcptByDate(std::string_view from, std::string_view to,
                                  const std::string& file, TProgressFn progress, int32_t kind,
                                  int32_t n1, int32_t n2) {
    return BasicRead(file, ByDateRequest(from, to, kind, n1, n2), kind, LongRetryInterval, progress,
                     true);
}

bool TDeviceReads::ExRead(char letter, const char* debugName, std::string_view from,
                          std::string_view to, const std::string& file, TProgressFn progress,
                          int32_t n1, int32_t docType, int32_t dpcOnly) {
    const std::string request = ExRequest(letter, from, to, n1, docType, dpcOnly);
    return Woken(debugName, true, progress, [&](TEthFpComm& link) {
        // These reads pass kind 99 to ReadDocuments.
        return link.ReadDocuments(file, request, 99) && TEthFpComm::UnescapeFile(file);
    });
}

bool TDeviceReads::ReadRcptByNoEx(std::string_view from, std::string_view to,
                                  const std::string& file, TProgressFn progress, int32_t n1,
                                  int32_t docType, int32_t dpcOnly) {
    return ExRead('S', "debug1.log", from, to, file, progress, n1, docType, dpcOnly);
}

bool TDeviceReads::ReadRcptByZDateEx(std::string_view from, std::string_view to,
                                     const std::string& file, TProgressFn progress, int32_t n1,
                                     int32_t docType, int32_t dpcOnly) {
    return ExRead('D', "debug2.log", from, to, file, progress, n1, docType, dpcOnly);
}

bool TDeviceReads::ReadHistoryData(const std::string& file, TProgressFn progress) {
    // The request is the single letter "N". The debug file is the same one ReadRcptByZDateEx and
    // the check data sends use.
    return Woken("debug2.log", true, progress, [&](TEthFpComm& link) {
        return link.ReadDocuments(file, "N", 99) && TEthFpComm::UnescapeFile(file);
    });
}

bool TDeviceReads::FmUpload(const std::string& file, TProgressFn progress,
                            const std::function<std::string()>& request) {
    return Conversation(Setup::Basic, true, progress, true, [&](TEthFpComm& link) {
        // The request is built inside: a text too short for it fails the call, which still reopens.
        const std::string body = request();
        link.RetryInterval = LongRetryInterval;
        link.OpenLink();
        return link.Transfer(file, TEthFpComm::Frame(body), true);
    });
}

bool TDeviceReads::UploadFmDataByDate(const std::string& file, std::string_view dateFrom,
                                      std::string_view dateTo, TProgressFn progress) {
    return FmUpload(file, progress, [&] { return FmByDateRequest(dateFrom, dateTo); });
}

bool TDeviceReads::UploadFmDataByZCount(const std::string& file, std::string_view zFrom,
                                        std::string_view zTo, TProgressFn progress) {
    return FmUpload(file, progress, [&] { return FmByZCountRequest(zFrom, zTo); });
}

bool TDeviceReads::PrintStatus(const std::string& file, std::string_view text) {
    // The two-argument constructor keeps the leading NUL byte; built from the literal alone, the
    // string would end before it.
    std::string request("\0F", 2);
    request += text;
    // PrintStatus uses read kind 3 and the short wait, and leaves the progress callback unchanged.
    return BasicRead(file, request, 3, ShortRetryInterval, nullptr, false);
}

bool TDeviceReads::DownloadCheckData(std::string_view text, uint8_t kind, int32_t number,
                                     int32_t mode, int32_t tag) {
    return Woken("debug2.log", false, nullptr, [&](TEthFpComm& link) {
        // number, mode and tag keep only their low eight bits, so number 300 becomes 44 and 255
        // selects the header-only record.
        return link.SendRecord(CheckDataRecord(text, kind, static_cast<uint8_t>(number),
                                               static_cast<uint8_t>(mode),
                                               static_cast<uint8_t>(tag)));
    });
}

namespace {
// The check result file goes once the conversation reached it, however the sending ended.
struct TRemovedAfter {
    // Only a reference is held, so the file name must outlive this object.
    const std::string& file;
    ~TRemovedAfter() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal, such as an already missing file, from
        // throwing out of the destructor.
        std::filesystem::remove(file, ignored);
    }
};
} // namespace

bool TDeviceReads::DownloadCheckResult(const std::string& file) {
    Woken("debug2.log", false, nullptr, [&](TEthFpComm& link) {
        // This is created only after any wake succeeded and the link opened, so a failed wake
        // leaves the file in place.
        const TRemovedAfter removed{file};
        std::ifstream in(file, std::ios::binary);
        std::string line;
        // A line that cannot be packed throws and ends the sending.
        while (std::getline(in, line)) {
            // The '\r' is stripped so files with CRLF line ends parse like LF ones.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const auto record = CheckResultLineRecord(line);
            // Malformed lines are skipped, but a failed send stops the remaining lines.
            if (record && !link.SendRecord(*record)) break;
        }
        return false;
    });
    // The result is false whether or not the lines were sent.
    return false;
}

} // namespace torvaej
