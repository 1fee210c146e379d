#pragma once
// Reading a journal carrier folder: the index file and one data file at a time.

#include <functional>
#include <string>

#include "ejrecords/receipt.h"
#include "ejrecords/transactions.h"
#include "ejrecords/zreport.h"

namespace torvaej {

inline constexpr int kIndexEntrySize = 24;
inline constexpr int kIndexBlockSize = 256;

// One daily-report period listed in INDEX.HEX.
class TFilesItem : public TEJTDIndex {
public:
    bool Decode(ByteView buf, int32_t start) override;
    bool DecodeEntry(ByteView entry) { return Decode(entry, 0); }
};

std::string IndexFilePath(const std::string& folder);
std::string DataFilePath(const std::string& folder, int32_t z1Count);

// Reads a whole regular file; false when it cannot be opened or read, with
// the system's error number in *error when asked (ENOENT for a missing file,
// EISDIR for a folder).
bool ReadWholeFile(const std::string& path, Bytes& content, int* error = nullptr);

class TFilesIndex : public TRecords<TFilesItem> {
public:
    // Replaces the entries by the non-empty entries of the index file.
    // False when the file cannot be read (the list is then empty).
    bool LoadIndexFile(const std::string& path);
    // The same over bytes already in memory.
    void Load(ByteView bytes) override;
    const Bytes& Content() const { return content_; }

private:
    Bytes content_;
};

// How the reading of one data file ended.
struct TReadOutcome {
    enum class Stop {
        EndOfFile,   // every record read
        DailyReport, // stopped after the period's Z report, as the format wants
        NotFound,    // there is no such file
        Unreadable,  // the file is there but cannot be read; reason says why
        BadHeader,   // a header with non-decimal BCD or too short to hold itself
        ShortBody,   // a record longer than what is left of the file
    };
    Stop stop = Stop::EndOfFile;
    size_t offset = 0;  // where reading stopped
    int records = 0;    // journal records read
    std::string reason; // the system's words, for an unreadable file
    bool Damaged() const { return stop == Stop::BadHeader || stop == Stop::ShortBody; }
    std::string Describe() const;
};

class TSdCardData {
public:
    // Empties the per-file lists and reads the data file.
    TReadOutcome ReadFile(const std::string& path);
    // The same over a data file already in memory.
    TReadOutcome ReadBuffer(Bytes content);
    // Empties the lists that accumulate over files (settings, all daily reports).
    void ResetAccumulated();

    const Bytes& Content() const { return content_; }

    // Reads only print text and daily reports: for callers that check the
    // printed documents and need no transaction data.
    bool PrintTextOnly = false;
    // Called with every whole record read (header and body), before it is
    // decoded: for callers that pass journal records on unchanged.
    std::function<void(const TEJTDIndex& header, ByteView record)> OnRecord;

    TEJTDIndex CurrentHeader;
    TDepartments Departments;
    TRecycles Recycles;
    TSyssets Syssets;
    Ttradestarts TradeStarts;
    Ttradeendfmts TradeEnds;
    TPaymentfmts Payments;
    TFcpayfmts FcPayments;
    TUserdeffmts UserDefPayments;
    TPaychangefmts PayChanges;
    TPLUSalefmts PLUSales;
    TNipSalefmts NipSales;
    TItemcorrfmts ItemCorrs;
    TPLUDiscfmts PLUDiscs;
    TPLUMratefmts PLUMrates;
    TSubtotalfmts Subtotals;
    TAllVoidfmts AllVoids;
    TRaoperfmts Raopers;
    TNoSalefmts NoSales;
    TRcptinfofmts RcptInfos;
    TRcptmd5fmts Rcptmd5s;
    TEpromZ1reps Z1Reps;
    TEpromZ1reps AllZ1Reps;
    TReceipts Receipts;

private:
    void ClearFileLists();
    TReadOutcome ReadRecords();
    void ReadTransactions(ByteView body);
    void ReadConfiguration(ByteView body);

    Bytes content_;
};

} // namespace torvaej
