#include "verify/history.h"

#include "ejrecords/codec.h"
#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/sdcard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace torvaej {

namespace {

constexpr size_t kRecordSize = 128;
constexpr int32_t kLastBlock = 12;
constexpr int32_t kNumberInBlock = 9;
constexpr int32_t kDigest = 42;
constexpr int kDigestSize = 20;
constexpr int kDateTimeSize = 5;

constexpr size_t kSaleFMStart = 512;
constexpr size_t kSaleFMRecordSize = 236;

constexpr int32_t kDeviceNumber = 20;
constexpr int kDeviceNumberSize = 13;

using TRecord = std::array<uint8_t, kRecordSize>;

bool AllFF(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

std::string Printf(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The texts the list is made of (the language file's bytes, as the list is
// written), and the two shown to people (UTF-8), read once per build.
struct TTexts {
    std::string Title, Heading, Dates, Numbers, NoDigest, Missing, Open, Failed;

    explicit TTexts(const TLanguage& language)
        : Title(language.Text("s326")), Heading(language.Text("s327")),
          Dates(language.Text("s328")), Numbers(language.Text("s329")),
          NoDigest(language.Text("s330")), Missing(language.Shown("s331")),
          Open(language.Text("s333")), Failed(language.Shown("s292")) {}
};

// The three input paths. The chosen folder may come with or without its trailing "/";
// Control.hex sits in the folder above it.
struct TPaths {
    std::string Control, History, SaleFM;

    explicit TPaths(std::string folder) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder.empty()) folder.push_back('.');
        std::string inside = folder;
        if (inside != "/") inside += '/';
        const size_t slash = folder.rfind('/');
        // A relative name without a "/" has the working folder as its parent.
        const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
        Control = parent + "Control.hex";
        History = inside + "History.hex";
        SaleFM = inside + "SaleFM.hex";
    }
};

// Copies the date-time of the first SaleFM.hex record numbered number over the block's own.
void TakeSaleFMDate(const Bytes& saleFM, int number, uint8_t* block) {
    for (size_t at = kSaleFMStart; at <= saleFM.size() && saleFM.size() - at >= kSaleFMRecordSize;
         at += kSaleFMRecordSize) {
        const int recordNumber = saleFM[at + 5] + 256 * saleFM[at + 6];
        if (recordNumber == number) {
            std::copy_n(saleFM.begin() + static_cast<std::ptrdiff_t>(at), kDateTimeSize, block);
            return;
        }
    }
}

// "dd-MM-20yy hh:mm": each byte as its two hexadecimal digits, which for packed BCD are its
// decimal digits; a damaged byte shows as what it is rather than as a guessed date.
std::string DateText(const TRecord& record, int32_t block) {
    auto byte = [&](int i) { return TTorvaencode::HexText(record, block + i, 1); };
    return byte(0) + "-" + byte(1) + "-20" + byte(2) + " " + byte(3) + ":" + byte(4);
}

// The five 32-bit words are stored little-endian and shown most significant byte first.
std::string ControlNumberText(const TRecord& record) {
    std::string text;
    for (int32_t word = kDigest; word < kDigest + kDigestSize; word += 4)
        for (int32_t i = 3; i >= 0; --i)
            text += TTorvaencode::HexText(record, word + i, 1);
    return text;
}

void Fail(THistoryResult& result, THistoryResult::Failure failure, const TTexts& texts) {
    result.Fail(texts.Failed);
    result.failure = failure;
    result.lines.clear();
}

} // namespace

std::string FormatFields(std::string_view format, std::initializer_list<std::string_view> fields) {
    std::string out;
    out.reserve(format.size());
    auto next = fields.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next != fields.end()) out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::vector<std::string> THistoryResult::Messages() const {
    if (ok) return {};
    std::vector<std::string> shown;
    if (failure != Failure::WriteFailed) shown = problems;
    shown.push_back(message);
    if (failure == Failure::WriteFailed)
        shown.insert(shown.end(), problems.begin(), problems.end());
    return shown;
}

THistoryResult THistoryData::Build(const std::string& folder) const {
    using Failure = THistoryResult::Failure;
    const TTexts texts(language_);
    const TPaths paths(folder);
    THistoryResult result;
    result.outputPath = ProgramPath(HistoryDataFileName);

    struct TInput {
        const std::string& path;
        std::string_view name;
        Failure missing;
    };
    const TInput inputs[] = {
        {paths.Control, "Control.hex", Failure::ControlMissing},
        {paths.History, "History.hex", Failure::HistoryMissing},
        {paths.SaleFM, "SaleFM.hex", Failure::SaleFMMissing},
    };
    for (const TInput& input : inputs) {
        std::error_code ec;
        // A folder of that name is no more use than nothing at all.
        if (!std::filesystem::is_regular_file(input.path, ec)) {
            result.problems.push_back(texts.Missing + "," + std::string(input.name));
            Fail(result, input.missing, texts);
            return result;
        }
    }

    Bytes control, history, saleFM;
    if (!ReadWholeFile(paths.Control, control) || !ReadWholeFile(paths.History, history) ||
        !ReadWholeFile(paths.SaleFM, saleFM)) {
        Fail(result, Failure::Unreadable, texts);
        return result;
    }
    if (saleFM.empty()) {
        Fail(result, Failure::SaleFMEmpty, texts);
        return result;
    }
    if (control.empty()) {
        Fail(result, Failure::ControlEmpty, texts);
        return result;
    }
    if (control.size() <= static_cast<size_t>(kDeviceNumber)) {
        Fail(result, Failure::ControlShort, texts);
        return result;
    }
    // A Control.hex that ends inside the device number gives what is there.
    const int deviceBytes =
        static_cast<int>(std::min<size_t>(kDeviceNumberSize, control.size() - kDeviceNumber));
    if (AllFF(ByteView(control).subspan(kDeviceNumber, static_cast<size_t>(deviceBytes)))) {
        Fail(result, Failure::NoDeviceNumber, texts);
        return result;
    }
    const std::string device = TTorvaencode::Text(control, kDeviceNumber, deviceBytes);
    if (history.empty()) {
        Fail(result, Failure::HistoryEmpty, texts);
        return result;
    }

    std::vector<std::string>& lines = result.lines;
    lines.push_back(texts.Title);
    int sequence = 0;
    for (size_t at = 0; history.size() - at >= kRecordSize; at += kRecordSize) {
        if (Idle) Idle();
        TRecord record;
        std::copy_n(history.begin() + static_cast<std::ptrdiff_t>(at), kRecordSize, record.begin());
        if (AllFF(record)) break;

        lines.emplace_back(HistorySeparator);
        if (record[0] == 0xFF) continue;

        const int first = static_cast<int>(TTorvaencode::SignedBE(record, kNumberInBlock, 2));
        const int last =
            static_cast<int>(TTorvaencode::SignedBE(record, kLastBlock + kNumberInBlock, 2));
        ++sequence;
        const std::string heading = texts.Heading + device + "/" + Printf("%.3d", sequence);

        TakeSaleFMDate(saleFM, first, record.data());
        TakeSaleFMDate(saleFM, last, record.data() + kLastBlock);

        // Tested after the look-ups, which may have put a date into byte 12.
        if (record[kLastBlock] == 0xFF) {
            lines.push_back(heading);
            lines.push_back(texts.Open);
            continue;
        }

        const std::string firstNumber = Printf("%.4d", first);
        const bool lastBelowFirst = first > last;
        lines.push_back(heading);
        lines.push_back(
            FormatFields(texts.Dates, {DateText(record, 0),
                                       lastBelowFirst ? "BRAK" : DateText(record, kLastBlock)}));
        lines.push_back(FormatFields(
            texts.Numbers, {firstNumber, lastBelowFirst ? "BRAK" : Printf("%.4d", last)}));
        lines.push_back(AllFF(ByteView(record).subspan(kDigest, kDigestSize))
                            ? texts.NoDigest
                            : ControlNumberText(record));
    }

    // Written beside and renamed over the old list, so a failed write keeps it.
    if (const int error = ReplaceWithLines(result.outputPath, lines); error != 0) {
        // The list was built, so keep it; only the file is missing.
        result.Fail(texts.Failed);
        result.failure = Failure::WriteFailed;
        result.problems.push_back(FileError(result.outputPath, error));
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace torvaej
