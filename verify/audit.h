#pragma once
// Auditing whole cards without a device: control numbers of every fiscal
// document, gaps and repeats in document numbers and Z report counters, data
// files the index lists but the card lacks, and a damaged folder structure
// (an unusable or empty index, data files it does not list).

#include <map>
#include <string>
#include <vector>

#include "ejrecords/cardfolders.h"
#include "ejrecords/receipt.h"
#include "verify/verification.h"

namespace torvaej {

struct TAuditFinding {
    enum class Kind {
        ControlNumber,   // the digest differs from the printed control number
        NoControlLine,   // a fiscal document whose control number line cannot be found
        MissingFile,     // listed in INDEX.HEX, not on the card
        UnreadableFile,  // on the card, but the system cannot read it
        DamagedFile,     // the data file ends in a damaged record
        NumberGap,       // document numbers missing inside or between periods
        NumberRepeat,    // a document number printed more than once
        ZCounterGap,     // Z report counters skip
        UnreadableIndex, // INDEX.HEX missing (data files without it), not a file, or unreadable
        EmptyIndex,      // INDEX.HEX lists no data file while the folder holds some
        UnlistedFile,    // a data file the index does not list (checked all the same)
        OutsidePeriod,   // a document whose number lies outside its period's range
    };
    Kind kind;
    std::string source; // fiscal code / carrier
    std::string file;   // the data file concerned, when there is one
    int32_t period = 0; // Z report counter of the period
    std::string date;   // of the document, when there is one
    int64_t first = 0;  // document number, or the first of a missing range
    int64_t last = 0;   // the last of a missing range
    std::string detail; // plain words
};

const char* KindName(TAuditFinding::Kind kind);

struct TAuditSource {
    std::string source;
    std::string deviceNumber;
    std::map<int32_t, int> documentsByType;
    int checked = 0; // fiscal documents whose control number was compared
    int failed = 0;
};

struct TAuditReport {
    std::vector<TAuditSource> sources;
    std::vector<TAuditFinding> findings;
};

// Reads every carrier folder with the card reader and checks it. The device
// number comes from the folder name; texts say which lines frame a document.
// titles: those the documents are rendered with (the language file's).
TAuditReport AuditFolders(const std::vector<TCarrierFolder>& folders, int machineType,
                          const TVerifyTexts& texts, const TReceiptTitles& titles = {});

// The report for people, and one CSV row per finding.
std::string AuditText(const TAuditReport& report);
std::string AuditCsv(const TAuditReport& report);

} // namespace torvaej
