/*
 * Checks the control numbers in journal text and writes the result file for them.
 * VerifyReceiptText finds each document by its start marker and hashes its lines with TSHA until
 * the line two or three below holds the device number. It then compares the digest with the line
 * that follows. Documents that fail go into TVerifyResult and, if asked, into the line marks.
 * WriteCheckResult passes that count and list to CheckResultText and saves the text under a name
 * taken from the time of writing.
 */
#include "verify/verification.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/texthelpers.h"
#include "verify/sha1.h"

namespace torvaej {

namespace {

// An empty needle is contained in nothing, so an unset marker or device
// number never matches.
bool Contains(std::string_view line, std::string_view needle) {
    return !needle.empty() && line.find(needle) != std::string_view::npos;
}

// The receipt title as the device printed it: centred in 40 columns.
std::string CentredTitle(const std::string& title) {
    const int len = static_cast<int>(title.size());
    // Titles of 40 characters or more are returned unpadded; for 16 characters left and right
    // padding are 12 each, and for 17 they are 11 and 12.
    if (len >= 40) return title;
    const int left = (40 - len) / 2;
    return Spaces(left) + title + Spaces(40 - len - left);
}

struct Header {
    std::string date, number;
};

// The line below the start line: the date first, the document number last.
Header ReadHeader(std::string_view line) {
    Header h;
    line = Trim(line);
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view word = line.substr(0, blank);
        if (const size_t colon = word.find(':'); colon != std::string_view::npos)
            word = Trim(word.substr(colon + 1));
        h.date = std::string(word);
    }
    std::string_view rest = blank == std::string_view::npos ? line : Trim(line.substr(blank + 1));
    if (rest.size() > 6) rest = rest.substr(rest.size() - 6);
    h.number = std::string(rest);
    return h;
}

std::string TrailingWord(std::string_view line) {
    line = Trim(line);
    const size_t blank = line.rfind(' ');
    return std::string(blank == std::string_view::npos ? line : line.substr(blank + 1));
}

} // namespace

TVerifyTexts VerifyTextsOf(const TLanguage& l) {
    // The Z title and the start marker have texts of their own when a file lacks them.
    return TVerifyTexts{l.TextOr("s29", BuiltInText("s29")), l.Text("s274"), l.Text("s275"),
                        l.TextOr("s26", BuiltInText("s26"))};
}

TVerifyResult VerifyReceiptText(const std::vector<std::string>& lines,
                                const std::string& deviceNumber, int machineType,
                                const TVerifyTexts& texts, std::vector<char>* marks,
                                const TVerifyCallbacks& cb) {
    TVerifyResult result;
    const size_t count = lines.size();
    // Fewer than four lines return a zero result without calling any callback.
    if (count < 4) return result;
    static const std::string kEmpty;
    // Lookahead past the end reads an empty line, so a document near the end fails the device
    // number check instead of indexing out of range.
    auto line = [&](size_t i) -> const std::string& { return i < count ? lines[i] : kEmpty; };
    auto events = [&] {
        if (cb.processEvents) cb.processEvents();
    };
    // With a nonzero machine type the journal's own first line, trimmed, is the start marker.
    const std::string marker = machineType == 0 ? texts.taxIdMarker : std::string(Trim(lines[0]));
    const std::string centredTitle = CentredTitle(texts.receiptTitle);

    size_t p = 0;
    while (true) {
        if (cb.stopRequested && cb.stopRequested()) {
            result.stopped = true;
            break;
        }
        size_t s = p;
        while (s < count && !Contains(lines[s], marker)) {
            ++s;
            events();
        }
        if (s + 1 >= count) break; // no start line, or it is the last line

        const Header header = ReadHeader(line(s + 1));
        TVerifiedDocument doc;
        doc.Date = header.date;
        doc.Number = header.number;
        doc.FirstLine = s;
        TSHA digest;
        bool found = false;
        size_t k = s;
        for (; k < count; ++k) {
            const std::string& text = lines[k];
            // A line shorter than three characters compares unequal, so it is hashed.
            if (text.compare(0, 3, "***") == 0) continue; // star lines are never hashed
            if (!texts.zReportTitle.empty() && Trim(text) == texts.zReportTitle) doc.IsZReport = 1;
            // A copy's title line is hashed as the centred original title, so its digest is
            // checked against the same text as the original's.
            const std::string& hashed = Contains(text, texts.copyTitle) ? centredTitle : text;
            // The device number sits two lines below the last hashed line, or three when a
            // "NABYWCY" line takes the second place.
            const size_t q = Contains(line(k + 2), "NABYWCY") ? k + 3 : k + 2;
            if (Contains(line(q), deviceNumber)) {
                // The last hashed line is included here; line k+1 holds the printed control number
                // and is never hashed.
                digest.Update(hashed);
                ++result.Checked;
                doc.LastLine = k + 1;
                doc.Result = digest.HexDigest() == Trim(line(k + 1)) ? 2 : 1;
                doc.Time = TrailingWord(text);
                if (doc.Result == 1) {
                    ++result.Failed;
                    if (marks)
                        for (size_t m = s; m <= k + 2 && m < marks->size(); ++m)
                            (*marks)[m] = 1;
                    result.failed.push_back(doc);
                }
                // The next search starts at the device number line, so nothing inside this
                // document can be taken as a new start.
                p = q;
                found = true;
                break;
            }
            digest.Update(hashed);
        }
        if (!found) break; // a document cut off before its device number line
        // The value counts documents and wraps from 100 back to 0, so it shows activity rather
        // than a share of the text.
        result.progress = result.progress >= 100 ? 0 : result.progress + 1;
        if (cb.progress) cb.progress(result.progress);
        events();
    }
    result.progress = 100;
    if (cb.progress) cb.progress(100);
    return result;
}

bool CheckResultText(const std::string& deviceNumber, int32_t carrierNo, int checked, int failed,
                     const std::vector<TVerifiedDocument>& failedList, std::string& text,
                     std::string& error, const std::function<void(int)>& progress) {
    char line[160];
    // The device number is right-aligned in 13 columns; the carrier number, checked count and
    // failed count are zero-padded to at least 3, 6 and 6 digits.
    std::snprintf(line, sizeof line, "%13s%.3d%.6d%.6d\t0\t0\t1\t0\r\n", deviceNumber.c_str(),
                  carrierNo, checked, failed);
    text = line;
    auto part = [](const std::string& s, size_t from, size_t n) {
        return from < s.size() ? s.substr(from, n) : std::string();
    };
    for (size_t i = 0; i < failedList.size(); ++i) {
        const TVerifiedDocument& d = failedList[i];
        // A number that does not parse discards all text built so far and returns false, so no
        // partial file is written.
        const std::optional<int32_t> number = TryStrToInt(Trim(d.Number));
        if (!number) {
            error = "'" + d.Number + "' is not a valid integer value";
            text.clear();
            return false;
        }
        // yymmdd from yyyy-mm-dd, hhmm from hh:mm.
        const std::string stamp = part(d.Date, 2, 2) + part(d.Date, 5, 2) + part(d.Date, 8, 2) +
                                  part(d.Time, 0, 2) + part(d.Time, 3, 2);
        std::snprintf(line, sizeof line, "%s%.6d\t1\t0\t0\t%d\r\n", stamp.c_str(), *number,
                      d.IsZReport);
        text += line;
        if (progress)
            progress(
                static_cast<int>((static_cast<double>(i + 1) / failedList.size()) * 100 + 0.5));
    }
    text += "\t1\t255\t0\t0\r\n";
    return true;
}

TCheckResultFile WriteCheckResult(const std::string& deviceNumber, int32_t carrierNo, int checked,
                                  int failed, const std::vector<TVerifiedDocument>& failedList,
                                  const std::function<void(int)>& progress) {
    TCheckResultFile file;
    std::string text;
    if (!CheckResultText(deviceNumber, carrierNo, checked, failed, failedList, text, file.message,
                         progress))
        return file;
    // Named by the local time of writing, to the millisecond.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds since the epoch modulo 1000 give the three final digits of the seventeen-digit
    // name.
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[40];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d.crd", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  millis);
    file.path = ProgramPath(name);
    if (const int error = ReplaceFile(file.path, text); error != 0) {
        file.message =
            file.path + ": the check result file could not be written: " + ErrorText(error);
        // On a write failure the path is cleared and ok stays false, so callers see an empty path
        // together with the message.
        file.path.clear();
        return file;
    }
    file.ok = true;
    return file;
}

} // namespace torvaej
