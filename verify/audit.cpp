/*
 * Audits card carrier folders without a device. Each folder's structure is checked first. Then
 * every data file the index lists, and every one it does not, is read and checked: control numbers
 * of fiscal documents, and document numbers that are repeated, missing or outside their period.
 * AuditFolders runs AuditFolder on one folder after another, appending to one shared report.
 * Inside a folder, PeriodAudit objects check files on up to four threads, one reader each. The
 * results are merged serially in job order, which adds the checks between periods. AuditText and
 * AuditCsv render the finished report.
 */
#include "verify/audit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "ejrecords/sdcard.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

// snprintf writes into a fixed 256-byte buffer, so longer output is cut at 255 characters rather
// than overflowing.
std::string Format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

std::string HeaderDate(const TEJTDIndex& h) {
    // The header keeps the year as an offset from 2000, so year 24, month 3, day 7 gives
    // "2024-03-07".
    return Format("%04d-%02d-%02d %02d:%02d", 2000 + h.year, h.month, h.day, h.hour, h.min);
}

// Only spaces are dropped, so "AB 12 345" becomes "AB12345"; any other character is kept.
std::string DeviceNumberOf(const std::string& fiscalCode) {
    std::string number;
    for (char c : fiscalCode)
        if (c != ' ') number += c;
    return number;
}

// What one data file holds: read and checked on its own, so files can be
// checked side by side.
struct TPeriodResult {
    std::vector<TAuditFinding> findings;
    std::map<int32_t, int> documentsByType;
    int checked = 0, failed = 0;
    // Filled from the keys of an ordered map, which is why the numbers are unique and ascending.
    std::vector<int64_t> numbers; // of the period's documents, each once, ascending
};

// One instance per worker thread, reused for many files: Run resets result_ each time, while card_
// is reused. source_ and texts_ are references, so the caller's objects must outlive it.
class PeriodAudit {
public:
    PeriodAudit(const TAuditSource& source, int machineType, const TVerifyTexts& texts,
                const TReceiptTitles& titles)
        : source_(source), machineType_(machineType), texts_(texts) {
        card_.PrintTextOnly = true;
        card_.Receipts.Titles = titles;
    }

    // listed: the index lists the file, so entry tells its period's range;
    // an unlisted file is checked on its own documents only.
    TPeriodResult Run(const std::string& path, const TFilesItem& entry, bool listed = true) {
        // Clears the previous file's findings and counts before this file is read.
        result_ = {};
        const TReadOutcome outcome = card_.ReadFile(path);
        if (outcome.stop == TReadOutcome::Stop::NotFound) {
            Add({TAuditFinding::Kind::MissingFile, source_.source, path, entry.Z1Count, "",
                 entry.SNo, entry.SNoEnd, "the index lists this data file but the card lacks it"});
            return std::move(result_);
        }
        if (outcome.stop == TReadOutcome::Stop::Unreadable) {
            Add({TAuditFinding::Kind::UnreadableFile, source_.source, path, entry.Z1Count, "",
                 entry.SNo, entry.SNoEnd, "the data file cannot be read: " + outcome.reason});
            return std::move(result_);
        }
        // A damaged file is reported, but the receipts read from it are still counted and checked
        // below.
        if (outcome.Damaged())
            Add({TAuditFinding::Kind::DamagedFile, source_.source, path, entry.Z1Count, "", 0, 0,
                 outcome.Describe()});

        // Counts how often each document number occurs. The ordered map keeps the numbers
        // ascending, and both gap loops below depend on that.
        std::map<int64_t, int> seen;
        for (const TReceipt& receipt : card_.Receipts) {
            const TEJTDIndex& h = receipt.EJHeadInfo;
            ++result_.documentsByType[h.AType];
            ++seen[h.SNo];
            // Only header types 1 and 2 get their control number verified; all types are counted.
            if (h.AType == 1 || h.AType == 2) Verify(receipt, path, entry.Z1Count);
        }
        for (const auto& [number, times] : seen) {
            result_.numbers.push_back(number);
            if (times > 1)
                Add({TAuditFinding::Kind::NumberRepeat, source_.source, path, entry.Z1Count, "",
                     number, number,
                     Format("document %lld is printed %d times", static_cast<long long>(number),
                            times)});
            // Only a listed file has a period range to compare with; an unlisted entry carries
            // just its counter.
            if (listed && (number < entry.SNo || number > entry.SNoEnd))
                Add({TAuditFinding::Kind::OutsidePeriod, source_.source, path, entry.Z1Count, "",
                     number, number,
                     Format("document %lld lies outside the period's documents %lld to %lld",
                            static_cast<long long>(number), static_cast<long long>(entry.SNo),
                            static_cast<long long>(entry.SNoEnd))});
        }
        // The holes between the numbers present: the work follows the documents,
        // not the range a damaged index may claim.
        if (!listed) {
            // Without a range, only the holes between the numbers present.
            int64_t previous = seen.empty() ? 0 : seen.begin()->first - 1;
            // previous starts one below the smallest number, so the first number never opens a
            // gap. Numbers 5, 6 and 9 give previous 4, then one gap of 7 to 8.
            for (const auto& [number, times] : seen) {
                if (number > previous + 1)
                    Add({TAuditFinding::Kind::NumberGap, source_.source, path, entry.Z1Count, "",
                         previous + 1, number - 1,
                         Format("documents %lld to %lld are missing",
                                static_cast<long long>(previous + 1),
                                static_cast<long long>(number - 1))});
                previous = number;
            }
            // Unlisted files stop here, so the range-based gap search below never runs on their
            // default range.
            return std::move(result_);
        }
        // Starting just below the range catches a missing first document. With range 10 to 15 and
        // numbers 10 and 12, this reports 11, and then the tail 13 to 15.
        int64_t previous = entry.SNo - 1;
        auto gap = [&](int64_t from, int64_t to) {
            Add({TAuditFinding::Kind::NumberGap, source_.source, path, entry.Z1Count, "", from, to,
                 from == to ? Format("document %lld is missing", static_cast<long long>(from))
                            : Format("documents %lld to %lld are missing",
                                     static_cast<long long>(from), static_cast<long long>(to))});
        };
        for (const auto& [number, times] : seen) {
            // Numbers outside the range were already reported above. They are skipped here so that
            // they do not move previous.
            if (number < entry.SNo || number > entry.SNoEnd) continue;
            if (number > previous + 1) gap(previous + 1, number - 1);
            previous = number;
        }
        // Reports the tail of the range. If no number fell inside the range, previous is still SNo
        // - 1 and the whole range is reported.
        if (entry.SNoEnd > previous) gap(previous + 1, entry.SNoEnd);
        return std::move(result_);
    }

private:
    void Add(TAuditFinding finding) { result_.findings.push_back(std::move(finding)); }

    void Verify(const TReceipt& receipt, const std::string& path, int32_t period) {
        const TEJTDIndex& h = receipt.EJHeadInfo;
        const TVerifyResult result =
            VerifyReceiptText(receipt.Strings, source_.deviceNumber, machineType_, texts_);
        // Checked == 0 means no control line for this device was found. Nothing is added to the
        // counts then, so checked counts only documents actually compared.
        if (result.Checked == 0) {
            Add({TAuditFinding::Kind::NoControlLine, source_.source, path, period, HeaderDate(h),
                 h.SNo, h.SNo, "no control number line for this device was found in the document"});
            return;
        }
        result_.checked += result.Checked;
        result_.failed += result.Failed;
        if (result.Failed > 0)
            Add({TAuditFinding::Kind::ControlNumber, source_.source, path, period, HeaderDate(h),
                 h.SNo, h.SNo,
                 Format("%s %lld: the control number does not match the printed text",
                        h.AType == 2 ? "Z report" : "receipt", static_cast<long long>(h.SNo))});
    }

    // References into AuditFolder's locals and the caller's texts; they are shared read-only by
    // all worker threads.
    const TAuditSource& source_;
    int machineType_;
    const TVerifyTexts& texts_;
    TSdCardData card_;
    TPeriodResult result_;
};

// Findings that compare a period with the one listed before it.
std::vector<TAuditFinding> BetweenPeriods(const std::string& source, const TFilesItem& before,
                                          const TFilesItem& after) {
    std::vector<TAuditFinding> found;
    // Counters should rise by exactly one. Before 5, after 8 reports 6 to 7 missing. A repeat or
    // backward step, such as before 5 and after 3, reports the range from 3 to 5.
    if (after.Z1Count != before.Z1Count + 1) {
        const bool skipped = after.Z1Count > before.Z1Count + 1;
        found.push_back(
            {TAuditFinding::Kind::ZCounterGap, source, "", after.Z1Count, "",
             skipped ? before.Z1Count + 1 : after.Z1Count,
             skipped ? after.Z1Count - 1 : before.Z1Count,
             skipped
                 ? Format("Z reports %d to %d are missing", before.Z1Count + 1, after.Z1Count - 1)
                 : Format("Z report %d follows Z report %d", after.Z1Count, before.Z1Count)});
    }
    // With before ending at 100, a start of 105 reports 101 to 104 missing. A start of 95 reports
    // 95 up to the smaller of the two period ends as repeated.
    if (after.SNo > before.SNoEnd + 1) {
        found.push_back(
            {TAuditFinding::Kind::NumberGap, source, "", after.Z1Count, "", before.SNoEnd + 1,
             after.SNo - 1,
             Format("documents %lld to %lld are missing between Z reports %d and %d",
                    static_cast<long long>(before.SNoEnd + 1),
                    static_cast<long long>(after.SNo - 1), before.Z1Count, after.Z1Count)});
    } else if (after.SNo <= before.SNoEnd) {
        found.push_back({TAuditFinding::Kind::NumberRepeat, source, "", after.Z1Count, "",
                         after.SNo, std::min(before.SNoEnd, after.SNoEnd),
                         Format("the period of Z report %d starts at document %lld, already used "
                                "before it",
                                after.Z1Count, static_cast<long long>(after.SNo))});
    }
    return found;
}

void AuditFolder(const TCarrierFolder& folder, int machineType, const TVerifyTexts& texts,
                 const TReceiptTitles& titles, TAuditReport& report) {
    TAuditSource source;
    // %.3d pads the carrier number to three digits, so carrier 7 gives "code/007".
    source.source = folder.fiscalCode + Format("/%.3d", folder.carrierNo);
    source.deviceNumber = DeviceNumberOf(folder.fiscalCode);
    // The folder's structure first: an index that cannot be used, or one that
    // lists nothing, must not pass for a clean card.
    const TFolderCheck check = CheckCarrierFolder(folder.path);
    // An unusable index and a readable one that check calls damaged are reported as different
    // kinds. The index is loaded below in either case.
    if (check.index != TFolderCheck::Index::Readable)
        report.findings.push_back({TAuditFinding::Kind::UnreadableIndex, source.source,
                                   IndexFilePath(folder.path), 0, "", 0, 0, check.Describe()});
    else if (check.Damaged())
        report.findings.push_back({TAuditFinding::Kind::EmptyIndex, source.source,
                                   IndexFilePath(folder.path), 0, "", 0, 0, check.Describe()});
    TFilesIndex index;
    index.LoadIndexFile(IndexFilePath(folder.path));
    // A file listed twice is read once.
    struct Job {
        // Points into index or into unlisted. unlisted is sized once before any pointer is taken,
        // and both live until the merge ends, so the pointers stay valid.
        const TFilesItem* entry;
        std::string path;
        bool first;
        bool listed;
    };
    std::vector<Job> jobs;
    std::set<std::string> listed;
    for (const TFilesItem& entry : index) {
        std::string path = DataFilePath(folder.path, entry.Z1Count);
        // Only the first job for a path reads the file. A duplicate keeps its slot with an empty
        // result, so the between-period comparison still sees its entry.
        const bool first = listed.insert(path).second;
        jobs.push_back({&entry, std::move(path), first, true});
    }
    // Data files the index does not list are named, and checked all the same.
    std::vector<TFilesItem> unlisted(check.unlisted.size());
    // Marks where listed jobs end. Only listed jobs are compared with the one before them.
    const size_t listedJobs = jobs.size();
    for (size_t k = 0; k < check.unlisted.size(); ++k) {
        unlisted[k].Z1Count = check.unlisted[k];
        std::string path = check.unlistedPaths[k];
        report.findings.push_back({TAuditFinding::Kind::UnlistedFile, source.source, path,
                                   check.unlisted[k], "", 0, 0,
                                   "the card holds this data file but the index does not list it"});
        jobs.push_back({&unlisted[k], std::move(path), true, false});
    }

    // The periods are independent: check them on every core, merge in index order.
    std::vector<TPeriodResult> results(jobs.size());
    // Each fetch-and-increment hands out a distinct index. Each results slot is therefore written
    // by exactly one thread and needs no lock.
    std::atomic<size_t> next{0};
    auto work = [&] {
        PeriodAudit audit(source, machineType, texts, titles);
        for (size_t i = next++; i < jobs.size(); i = next++)
            if (jobs[i].first) results[i] = audit.Run(jobs[i].path, *jobs[i].entry, jobs[i].listed);
    };
    // Between one and four workers, never more than there are jobs. hardware_concurrency may
    // return 0, which the max turns into 1. With no jobs, no thread starts and work() returns at
    // once.
    const size_t workers = std::min<size_t>(
        jobs.size(), std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::thread> threads;
    for (size_t t = 1; t < workers; ++t)
        threads.emplace_back(work);
    // The calling thread is one of the workers, so only workers - 1 threads are started.
    work();
    for (std::thread& t : threads)
        t.join();

    std::set<int64_t> earlier; // document numbers of the periods read so far
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Merging in job order keeps findings in index order, each period's comparison with its
        // predecessor coming just before the period's own findings.
        if (i > 0 && i < listedJobs)
            for (TAuditFinding& f :
                 BetweenPeriods(source.source, *jobs[i - 1].entry, *jobs[i].entry))
                report.findings.push_back(std::move(f));
        TPeriodResult& r = results[i];
        for (TAuditFinding& f : r.findings)
            report.findings.push_back(std::move(f));
        // Within a period, numbers are already unique. earlier therefore catches only numbers that
        // appeared in any earlier job of this folder.
        for (int64_t number : r.numbers)
            if (!earlier.insert(number).second)
                report.findings.push_back(
                    {TAuditFinding::Kind::NumberRepeat, source.source, jobs[i].path,
                     jobs[i].entry->Z1Count, "", number, number,
                     Format("document %lld was printed in an earlier period too",
                            static_cast<long long>(number))});
        for (const auto& [type, count] : r.documentsByType)
            source.documentsByType[type] += count;
        source.checked += r.checked;
        source.failed += r.failed;
    }
    // Pushed only after every period's totals have been added.
    report.sources.push_back(std::move(source));
}

} // namespace

// Stable names used in both the text report and the CSV. A value outside the enumerators falls
// through to an empty name.
const char* KindName(TAuditFinding::Kind kind) {
    switch (kind) {
    case TAuditFinding::Kind::ControlNumber:
        return "control-number";
    case TAuditFinding::Kind::NoControlLine:
        return "no-control-line";
    case TAuditFinding::Kind::MissingFile:
        return "missing-file";
    case TAuditFinding::Kind::UnreadableFile:
        return "unreadable-file";
    case TAuditFinding::Kind::DamagedFile:
        return "damaged-file";
    case TAuditFinding::Kind::NumberGap:
        return "number-gap";
    case TAuditFinding::Kind::NumberRepeat:
        return "number-repeat";
    case TAuditFinding::Kind::ZCounterGap:
        return "z-counter-gap";
    case TAuditFinding::Kind::UnreadableIndex:
        return "unreadable-index";
    case TAuditFinding::Kind::EmptyIndex:
        return "empty-index";
    case TAuditFinding::Kind::UnlistedFile:
        return "unlisted-file";
    case TAuditFinding::Kind::OutsidePeriod:
        return "outside-period";
    }
    return "";
}

TAuditReport AuditFolders(const std::vector<TCarrierFolder>& folders, int machineType,
                          const TVerifyTexts& texts, const TReceiptTitles& titles) {
    TAuditReport report;
    for (const TCarrierFolder& folder : folders)
        AuditFolder(folder, machineType, texts, titles, report);
    return report;
}

// Findings are grouped under the source whose name they carry. The total at the end counts
// findings from all sources.
std::string AuditText(const TAuditReport& report) {
    std::string text;
    for (const TAuditSource& s : report.sources) {
        text += "source " + s.source + "\n";
        int documents = 0;
        for (const auto& [type, count] : s.documentsByType) {
            text += Format("  documents of type %d: %d\n", type, count);
            documents += count;
        }
        text += Format("  %d documents, %d fiscal documents checked, %d failed\n", documents,
                       s.checked, s.failed);
        for (const TAuditFinding& f : report.findings) {
            if (f.source != s.source) continue;
            text += "  " + std::string(KindName(f.kind)) + ": ";
            // Period 0 is left out, so structure findings such as index or unlisted-file problems
            // show no period.
            if (f.period) text += Format("period %d: ", f.period);
            if (!f.date.empty()) text += f.date + ": ";
            text += f.detail;
            if (!f.file.empty()) text += " (" + f.file + ")";
            text += "\n";
        }
    }
    text += report.findings.empty() ? "no findings\n"
                                    : Format("%zu findings\n", report.findings.size());
    return text;
}

// Rows end in CRLF. Text fields go through CsvField, while numbers are written plainly, with 0 for
// a period, first or last that does not apply.
std::string AuditCsv(const TAuditReport& report) {
    std::string csv = "source,kind,period,date,first,last,file,detail\r\n";
    for (const TAuditFinding& f : report.findings)
        csv += CsvField(f.source) + "," + KindName(f.kind) + "," + std::to_string(f.period) + "," +
               CsvField(f.date) + "," + std::to_string(f.first) + "," + std::to_string(f.last) +
               "," + CsvField(f.file) + "," + CsvField(f.detail) + "\r\n";
    return csv;
}

} // namespace torvaej
