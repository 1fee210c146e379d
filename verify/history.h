#pragma once
// History data: the device's history records (History.hex), with the dates of their daily
// reports taken from SaleFM.hex and the device number from Control.hex, turned into a text
// list that is written to HistoryData.txt in the program folder.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ejrecords/result.h"

namespace torvaej {

class TLanguage;

inline constexpr std::string_view HistoryDataFileName = "HistoryData.txt";
inline constexpr std::string_view HistorySeparator =
    "------------------------------------------------";

// Substitutes fields into a text from a language file. Only "%s" (the next field, or
// nothing once the fields run out) and "%%" (one "%") are recognised; every other "%" is
// copied as it stands. Language files are edited by hand, so their texts must never reach
// printf as a format: a stray "%n" or "%d" there would read or write through arguments
// that do not exist.
std::string FormatFields(std::string_view format, std::initializer_list<std::string_view> fields);

struct THistoryResult : TResult {
    enum class Failure {
        None,
        ControlMissing, // the three "missing" failures also carry the s331 message
        HistoryMissing,
        SaleFMMissing,
        Unreadable, // a file exists but could not be read
        ControlEmpty,
        ControlShort,   // nothing at offset 20 (fewer than 21 bytes)
        NoDeviceNumber, // the device number bytes are all 0xFF
        SaleFMEmpty,
        HistoryEmpty,
        WriteFailed, // HistoryData.txt could not be written
    };

    // ok only when HistoryData.txt was written. On failure message is the s292 text and
    // problems the details: the s331 message for a missing file, or why the file could not
    // be written.
    Failure failure = Failure::None;
    // ProgramPath(HistoryDataFileName), set whether or not the file was written.
    std::string outputPath;
    // The lines of HistoryData.txt, each written with CR LF; empty when the input files
    // failed. Multi-line entries appear here as separate lines.
    std::vector<std::string> lines;

    // What to show the user, in order: the s331 message for a missing file comes before
    // the s292 text, the reason a write failed after it; empty on success.
    std::vector<std::string> Messages() const;
};

class THistoryData {
public:
    // The texts are read from language on each Build; it must outlive this object.
    explicit THistoryData(const TLanguage& language) : language_(language) {}

    // Called before each History.hex record is read, so that an interface can process
    // pending events during a long list. May be empty.
    std::function<void()> Idle;

    // Builds the list for folder, which holds History.hex and SaleFM.hex and whose parent
    // holds Control.hex; folder may end in "/" or not. On success HistoryData.txt in the
    // program folder is replaced; on any failure an existing one is left as it was.
    THistoryResult Build(const std::string& folder) const;

private:
    const TLanguage& language_;
};

} // namespace torvaej
