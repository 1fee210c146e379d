#pragma once
// Control-number verification: every fiscal receipt and Z report ends with
// the SHA-1 of its printed lines; the scan rebuilds that text, recomputes the
// digest and compares.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ejrecords/result.h"

namespace torvaej {

class TLanguage;

struct TVerifiedDocument {
    int IsZReport = 0;  // 1 when a line equals the Z report title
    std::string Number; // last 6 characters of the line below the start line
    std::string Date;   // as printed there (yyyy-mm-dd expected)
    std::string Time;   // as printed at the end of the last hashed line (hh:mm expected)
    int Result = 0;     // 1 digest differs, 2 agrees
    size_t FirstLine = 0, LastLine = 0; // the document's start line and its control number line
};

struct TVerifyTexts {
    std::string zReportTitle = "FIS Z1 REPORT";       // s29
    std::string receiptTitle = "PARAGON FISKALNY";    // s274
    std::string copyTitle = "PARAGON FISKALNY KOPIA"; // s275
    std::string taxIdMarker = "TAX ID";               // s26
};
// The texts of the language in use (the file's bytes, as the journal holds them).
TVerifyTexts VerifyTextsOf(const TLanguage& language);

struct TVerifyCallbacks {
    std::function<bool()> stopRequested; // checked between documents
    std::function<void(int)> progress;   // 0..100
    std::function<void()> processEvents; // between documents and lines searched
};

struct TVerifyResult {
    int Checked = 0;
    int Failed = 0;
    std::vector<TVerifiedDocument> failed; // in text order
    int progress = 0;
    bool stopped = false;
};

// Scans the journal text. marks (one per line, may be null) gets the lines of
// failed documents set; the scan never clears a mark.
TVerifyResult VerifyReceiptText(const std::vector<std::string>& lines,
                                const std::string& deviceNumber, int machineType,
                                const TVerifyTexts& texts, std::vector<char>* marks = nullptr,
                                const TVerifyCallbacks& callbacks = {});

// message: "'%s' is not a valid integer value" for a bad document number, or
// why the file could not be written.
struct TCheckResultFile : TResult {
    std::string path;
};

// Writes the check result file (yyyymmddhhmmsszzz.crd in the program folder)
// for the device; nothing is written when a failed document's number is not
// a whole number.
TCheckResultFile WriteCheckResult(const std::string& deviceNumber, int32_t carrierNo, int checked,
                                  int failed, const std::vector<TVerifiedDocument>& failedList,
                                  const std::function<void(int)>& progress = {});

// The content of that file, CR LF lines; false with error set as above.
bool CheckResultText(const std::string& deviceNumber, int32_t carrierNo, int checked, int failed,
                     const std::vector<TVerifiedDocument>& failedList, std::string& text,
                     std::string& error, const std::function<void(int)>& progress = {});

} // namespace torvaej
