#pragma once
// Registering card folders and loading them into the search index: the work
// of the Files page, shared by the window, the command line and the tests.

#include <QSqlDatabase>
#include <functional>
#include <string>
#include <vector>

#include "ejdb/sddb.h"

namespace torvaej {

struct TDirectoryRow {
    int64_t recId = 0;
    std::string directory;
    std::string fiscalCode;
    int32_t carrierNo = 0;
};

struct TLoadSummary {
    int folders = 0;
    int files = 0;        // data files imported
    int missingFiles = 0; // listed in FilesIndex but gone at import time
    int documents = 0;    // TRADESTARTFMT rows stored by this load
    int sales = 0;
    int nips = 0;
    int zreports = 0;
    bool cancelled = false;
    // False when rows the database refused were lost: the index is not the card.
    bool indexComplete = true;
    // Plain-words notes on damaged files, rows the database refused and the like.
    std::vector<std::string> problems;
};

// Files done, files in all; answer false to stop after the current file.
using TLoadProgress = std::function<bool(int done, int total)>;

// The text file of a document: temp/<source>/<yyyymmdd>_<n>_<kind>.txt,
// one sub-folder per fiscal code and carrier so that equal numbers of two
// devices never share a file.
std::string DocumentTextPath(const std::string& fiscalCode, int32_t carrierNo, const TEJTDIndex& h);

// Writes the rendered lines with CR LF, byte for byte. False when it cannot.
bool WriteDocumentText(const std::string& path, const std::vector<std::string>& lines,
                       std::string* joined = nullptr);

class TCardLoader {
public:
    TCardLoader(TSdDb& db, const QSqlDatabase& connection) : db_(db), connection_(connection) {}

    // Empties the tables, each step on its own; answers the labelled errors.
    std::vector<std::string> Reset();
    // Registers the folder and its direct sub-folders that hold INDEX.HEX;
    // answers how many were registered.
    int RegisterFolder(const std::string& folder);
    std::vector<TDirectoryRow> Directories() const;
    // Loads the folders: FilesIndex first, then every listed data file.
    TLoadSummary Load(const std::vector<TDirectoryRow>& selected,
                      const TLoadProgress& progress = {});

    TSdCardData& Card() { return card_; }

private:
    void ImportFile(const std::string& fileName, TLoadSummary& summary);

    TSdDb& db_;
    QSqlDatabase connection_;
    TSdCardData card_;
};

} // namespace torvaej
