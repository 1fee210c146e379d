#pragma once
// Registering card folders and loading them into the search index: the work
// of the Files page, shared by the window, the command line and the tests.

#include <QSqlDatabase>
#include <functional>
#include <string>
#include <vector>

#include "ejdb/sddb.h"
#include "ejrecords/cardfolders.h"
#include "ejrecords/result.h"

namespace torvaej {

struct TDirectoryRow {
    int64_t recId = 0;
    std::string directory;
    std::string fiscalCode;
    int32_t carrierNo = 0;
    std::string addedAt; // yyyy-MM-dd HH:mm:ss, when it was registered
};

// ok when Complete(); message says why not (refused, cancelled, rows not
// stored), problems name each reason.
struct TLoadSummary : TResult {
    int folders = 0;
    int files = 0;        // data files imported
    int missingFiles = 0; // listed in FilesIndex but gone at import time
    int documents = 0;    // TRADESTARTFMT rows stored by this load
    int sales = 0;
    int nips = 0;
    int zreports = 0;
    // What was not stored: each was also named in problems, with the reason.
    int documentsNotStored = 0;
    int textsWritten = 0, textsNotWritten = 0;
    int salesNotStored = 0, nipsNotStored = 0, zreportsNotStored = 0;
    bool cancelled = false;
    // The source of the last data file imported (the window's current fiscal
    // code and carrier after a load); empty and 0 when none was.
    std::string lastFiscalCode;
    int32_t lastCarrierNo = 0;
    // Nothing was changed: another load runs, or a named folder cannot be loaded.
    bool refused = false;
    // False when rows the database refused were lost: the index is not the card.
    bool indexComplete = true;
    // problems: plain-words notes on damaged files and folders, rows the
    // database refused and the like; after the first hundred only counted.
    int problemsNotListed = 0;

    // Everything the card holds that was read went into the index.
    bool Complete() const { return !refused && !cancelled && indexComplete; }
    // "folders=N files=N documents=N ...", with what was not stored.
    std::string Describe() const;
};

// Files done, files in all; answer false to stop after the current file.
using TLoadProgress = std::function<bool(int done, int total)>;

// The text file of a document: temp/<source>/<yyyymmdd>_<n>_<kind>.txt,
// one sub-folder per fiscal code and carrier so that equal numbers of two
// devices never share a file.
std::string DocumentTextPath(const std::string& fiscalCode, int32_t carrierNo, const TEJTDIndex& h);

// Writes the rendered lines with CR LF, byte for byte, replacing the file
// whole or not at all. 0, or the errno of the failure.
int WriteDocumentText(const std::string& path, const std::vector<std::string>& lines,
                      std::string* joined = nullptr);

class TEJDatabase;
class TLanguage;
struct TSettings;

// What a load takes from the program's state, fixed when it starts: a
// language switch or a settings change meanwhile changes nothing half way.
struct TLoadSetup {
    TCodePage codePage = TCodePage::Windows1250;
    TIndexTexts texts;
    TReceiptTitles titles;
};
TLoadSetup LoadSetupOf(const TSettings& settings, const TLanguage& language);

class TCardLoader {
public:
    // lockPath: the file whose lock admits one load at a time
    // (TEJDatabase::LockPath()).
    TCardLoader(TSdDb& db, const QSqlDatabase& connection, std::string lockPath)
        : db_(db), connection_(connection), lockPath_(std::move(lockPath)) {}

    // Empties every table in one transaction (under the load lock); the
    // labelled errors are the problems.
    TResult Reset();
    // Empties Directorys only (the Files page's "Open" does so before its
    // folder chooser), under the load lock.
    TResult ForgetFolders();
    // Registers the folder and its direct sub-folders that hold INDEX.HEX;
    // answers how many were registered. A folder the database refused is
    // named in problems, when given.
    int RegisterFolder(const std::string& folder, std::vector<std::string>* problems = nullptr);
    std::vector<TDirectoryRow> Directories() const;
    // Loads the selected registered folders: under the load lock, each
    // folder checked before anything is emptied, FilesIndex first, then
    // every listed data file.
    TLoadSummary Load(const std::vector<TDirectoryRow>& selected,
                      const TLoadProgress& progress = {});
    // The command line's load: checks the named folders, then, in one
    // transaction, empties every table and registers them and their carrier
    // sub-folders anew, then loads them all. A bad folder changes nothing.
    TLoadSummary LoadFolders(const std::vector<std::string>& folders,
                             const TLoadProgress& progress = {});

    TSdCardData& Card() { return card_; }

private:
    // The emptying of Reset, under the lock, in one transaction.
    void EmptyTables(std::vector<std::string>& errors);
    // After the checks, under the lock: empties (and registers, when given
    // folders), marks the load started and lists the data files, in one
    // transaction; then imports them and marks how the load ended.
    void Run(std::vector<TDirectoryRow> selected, const std::vector<TCarrierFolder>* registering,
             const TLoadProgress& progress, TLoadSummary& summary);
    bool ListFiles(const std::vector<TDirectoryRow>& selected, TLoadSummary& summary);
    void ImportFiles(const TLoadProgress& progress, TLoadSummary& summary);
    void ImportFile(const std::string& fileName, const std::string& fiscalCode, int32_t carrierNo,
                    TLoadSummary& summary);

    TSdDb& db_;
    QSqlDatabase connection_;
    std::string lockPath_;
    TSdCardData card_;
};

// A writer and a loader over one open index, set up for one load: what the
// Files page and the command line run.
class TIndexLoad {
public:
    TIndexLoad(const TEJDatabase& database, const TLoadSetup& setup);
    TCardLoader& Loader() { return loader_; }

private:
    TSdDb writer_;
    TCardLoader loader_;
};

} // namespace torvaej
