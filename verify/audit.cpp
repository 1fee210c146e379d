#include "verify/audit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "ejrecords/sdcard.h"

namespace torvaej {

namespace {

std::string Format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

std::string HeaderDate(const TEJTDIndex& h) {
    return Format("%04d-%02d-%02d %02d:%02d", 2000 + h.year, h.month, h.day, h.hour, h.min);
}

std::string DeviceNumberOf(const std::string& fiscalCode) {
    std::string number;
    for (char c : fiscalCode)
        if (c != ' ') number += c;
    return number;
}

class FolderAudit {
public:
    FolderAudit(const TCarrierFolder& folder, int machineType, const TVerifyTexts& texts,
                TAuditReport& report)
        : folder_(folder), machineType_(machineType), texts_(texts), report_(report) {
        source_.source = folder.fiscalCode + Format("/%.3d", folder.carrierNo);
        source_.deviceNumber = DeviceNumberOf(folder.fiscalCode);
    }

    void Run() {
        TFilesIndex index;
        if (!index.LoadIndexFile(IndexFilePath(folder_.path))) {
            Add({TAuditFinding::Kind::UnreadableIndex, source_.source, IndexFilePath(folder_.path), 0,
                 "", 0, 0, "the index file cannot be read"});
        }
        const TFilesItem* previous = nullptr;
        for (const TFilesItem& entry : index) {
            if (previous) BetweenPeriods(*previous, entry);
            Period(entry);
            previous = &entry;
        }
        report_.sources.push_back(source_);
    }

private:
    void Add(TAuditFinding finding) { report_.findings.push_back(std::move(finding)); }

    void BetweenPeriods(const TFilesItem& before, const TFilesItem& after) {
        if (after.Z1Count != before.Z1Count + 1) {
            const bool skipped = after.Z1Count > before.Z1Count + 1;
            Add({TAuditFinding::Kind::ZCounterGap, source_.source, "", after.Z1Count, "",
                 before.Z1Count + 1, after.Z1Count - 1,
                 skipped ? Format("Z reports %d to %d are missing", before.Z1Count + 1, after.Z1Count - 1)
                         : Format("Z report %d follows Z report %d", after.Z1Count, before.Z1Count)});
        }
        if (after.SNo > before.SNoEnd + 1) {
            Add({TAuditFinding::Kind::NumberGap, source_.source, "", after.Z1Count, "",
                 before.SNoEnd + 1, after.SNo - 1,
                 Format("documents %lld to %lld are missing between Z reports %d and %d",
                        static_cast<long long>(before.SNoEnd + 1), static_cast<long long>(after.SNo - 1),
                        before.Z1Count, after.Z1Count)});
        } else if (after.SNo <= before.SNoEnd) {
            Add({TAuditFinding::Kind::NumberRepeat, source_.source, "", after.Z1Count, "", after.SNo,
                 std::min(before.SNoEnd, after.SNoEnd),
                 Format("the period of Z report %d starts at document %lld, already used before it",
                        after.Z1Count, static_cast<long long>(after.SNo))});
        }
    }

    void Period(const TFilesItem& entry) {
        const std::string path = DataFilePath(folder_.path, entry.Z1Count);
        if (!read_.insert(path).second) return; // listed twice: read once
        const TReadOutcome outcome = card_.ReadFile(path);
        if (outcome.stop == TReadOutcome::Stop::NotFound) {
            Add({TAuditFinding::Kind::MissingFile, source_.source, path, entry.Z1Count, "", entry.SNo,
                 entry.SNoEnd, "the index lists this data file but the card lacks it"});
            return;
        }
        if (outcome.Damaged())
            Add({TAuditFinding::Kind::DamagedFile, source_.source, path, entry.Z1Count, "", 0, 0,
                 outcome.Describe()});

        std::map<int64_t, int> seen;
        for (const TReceipt& receipt : card_.Receipts) {
            const TEJTDIndex& h = receipt.EJHeadInfo;
            ++source_.documentsByType[h.AType];
            ++seen[h.SNo];
            if (h.AType == 1 || h.AType == 2) Verify(receipt, path, entry.Z1Count);
        }
        for (const auto& [number, times] : seen)
            if (times > 1)
                Add({TAuditFinding::Kind::NumberRepeat, source_.source, path, entry.Z1Count, "", number,
                     number, Format("document %lld is printed %d times", static_cast<long long>(number), times)});
        // Runs of numbers of the period that no document carries.
        for (int64_t n = entry.SNo; n <= entry.SNoEnd;) {
            if (seen.count(n)) {
                ++n;
                continue;
            }
            int64_t end = n;
            while (end + 1 <= entry.SNoEnd && !seen.count(end + 1)) ++end;
            Add({TAuditFinding::Kind::NumberGap, source_.source, path, entry.Z1Count, "", n, end,
                 n == end ? Format("document %lld is missing", static_cast<long long>(n))
                          : Format("documents %lld to %lld are missing", static_cast<long long>(n),
                                   static_cast<long long>(end))});
            n = end + 1;
        }
    }

    void Verify(const TReceipt& receipt, const std::string& path, int32_t period) {
        const TEJTDIndex& h = receipt.EJHeadInfo;
        const TVerifyResult result =
            VerifyReceiptText(receipt.Strings, source_.deviceNumber, machineType_, texts_);
        if (result.Checked == 0) {
            Add({TAuditFinding::Kind::NoControlLine, source_.source, path, period, HeaderDate(h), h.SNo,
                 h.SNo, "no control number line for this device was found in the document"});
            return;
        }
        source_.checked += result.Checked;
        source_.failed += result.Failed;
        if (result.Failed > 0)
            Add({TAuditFinding::Kind::ControlNumber, source_.source, path, period, HeaderDate(h), h.SNo,
                 h.SNo,
                 Format("%s %lld: the control number does not match the printed text",
                        h.AType == 2 ? "Z report" : "receipt", static_cast<long long>(h.SNo))});
    }

    const TCarrierFolder& folder_;
    int machineType_;
    const TVerifyTexts& texts_;
    TAuditReport& report_;
    TAuditSource source_;
    TSdCardData card_;
    std::set<std::string> read_;
};

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

const char* KindName(TAuditFinding::Kind kind) {
    switch (kind) {
    case TAuditFinding::Kind::ControlNumber: return "control-number";
    case TAuditFinding::Kind::NoControlLine: return "no-control-line";
    case TAuditFinding::Kind::MissingFile: return "missing-file";
    case TAuditFinding::Kind::DamagedFile: return "damaged-file";
    case TAuditFinding::Kind::NumberGap: return "number-gap";
    case TAuditFinding::Kind::NumberRepeat: return "number-repeat";
    case TAuditFinding::Kind::ZCounterGap: return "z-counter-gap";
    case TAuditFinding::Kind::UnreadableIndex: return "unreadable-index";
    }
    return "";
}

TAuditReport AuditFolders(const std::vector<TCarrierFolder>& folders, int machineType,
                          const TVerifyTexts& texts) {
    TAuditReport report;
    for (const TCarrierFolder& folder : folders) FolderAudit(folder, machineType, texts, report).Run();
    return report;
}

std::string AuditText(const TAuditReport& report) {
    std::string text;
    for (const TAuditSource& s : report.sources) {
        text += "source " + s.source + "\n";
        int documents = 0;
        for (const auto& [type, count] : s.documentsByType) {
            text += Format("  documents of type %d: %d\n", type, count);
            documents += count;
        }
        text += Format("  %d documents, %d fiscal documents checked, %d failed\n", documents, s.checked,
                       s.failed);
        for (const TAuditFinding& f : report.findings) {
            if (f.source != s.source) continue;
            text += "  " + std::string(KindName(f.kind)) + ": ";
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

std::string AuditCsv(const TAuditReport& report) {
    std::string csv = "source,kind,period,date,first,last,file,detail\r\n";
    for (const TAuditFinding& f : report.findings)
        csv += CsvField(f.source) + "," + KindName(f.kind) + "," + std::to_string(f.period) + "," +
               CsvField(f.date) + "," + std::to_string(f.first) + "," + std::to_string(f.last) + "," +
               CsvField(f.file) + "," + CsvField(f.detail) + "\r\n";
    return csv;
}

} // namespace torvaej
