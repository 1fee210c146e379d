/*
 * Builds the searchable index from a card's carrier folders. Each public load takes the load lock
 * and checks every folder before touching any table, so a refused load leaves the index as it was.
 * Run then empties the tables, registers folders when needed, marks a load as started and lists
 * the data files, all in one transaction. After that commit, ImportFiles reads each data file,
 * writes every document's text under the temp folder, and stores documents, Z reports, sale lines
 * and NIPs in batches of 16 files per transaction. Problems collect in TLoadSummary, and Concluded
 * turns them into ok and a message.
 */
#include "ejdb/cardload.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "ejdb/database.h"
#include "ejdb/loadlock.h"
#include "ejdb/loadstate.h"
#include "ejrecords/cardfolders.h"
#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace fs = std::filesystem;

namespace {

// Spaces are dropped, and any character other than a letter, digit, '-' or '_' becomes '_'. The
// carrier number is then added, padded to four digits. For example, "AB 12/3" with carrier 7 gives
// "AB12_3_0007".
std::string SourceFolderName(const std::string& fiscalCode, int32_t carrierNo) {
    std::string name;
    for (char c : fiscalCode) {
        if (c == ' ') continue;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_'; // never a path separator or a dot run
    }
    char carrier[16];
    // Sixteen bytes hold the underscore plus any int32 with its sign. %04d pads but never cuts, so
    // 12345 gives "_12345".
    std::snprintf(carrier, sizeof carrier, "_%04d", carrierNo);
    return name + carrier;
}

// Types 4 and 8 share the letter 'N'.
char KindLetter(int32_t atype) {
    switch (atype) {
    case 1:
        return 'S';
    case 2:
        return 'Z';
    case 4:
    case 8:
        return 'N';
    case 6:
        return 'T';
    case 7:
        return 'C';
    default:
        return 'X'; // a type with no name of its own: the code follows the letter
    }
}

} // namespace

// The name is the date as yyyymmdd (2000 is added to the stored year), then the number, then the
// kind. A Z report with Z1Count 41 ends in "_41_Z.txt"; a type-3 document with SNo 12 ends in
// "_12_X3.txt".
std::string DocumentTextPath(const std::string& fiscalCode, int32_t carrierNo,
                             const TEJTDIndex& h) {
    char name[96];
    // Z reports are named by their counter, every other document by its number.
    const long long second = h.AType == 2 ? h.Z1Count : static_cast<long long>(h.SNo);
    const char kind = KindLetter(h.AType);
    const std::string code = kind == 'X' ? std::to_string(h.AType) : std::string();
    std::snprintf(name, sizeof name, "%04d%02d%02d_%lld_%c%s.txt", 2000 + h.year, h.month, h.day,
                  second, kind, code.c_str());
    return ProgramPath("temp") + "/" + SourceFolderName(fiscalCode, carrierNo) + "/" + name;
}

// The lines are joined into *joined with nothing between them before the file is written. The
// result is 0 on success, or the error code of the last attempt.
int WriteDocumentText(const std::string& path, const std::vector<std::string>& lines,
                      std::string* joined) {
    if (joined)
        for (const std::string& line : lines)
            *joined += line;
    int error = ReplaceWithLines(path, lines, false);
    if (error == ENOENT) {
        // The folder of the device's texts is made once, at its first document.
        std::error_code ec;
        // ec is not checked: if the folder cannot be made, the second write returns the error
        // instead.
        fs::create_directories(fs::path(path).parent_path(), ec);
        error = ReplaceWithLines(path, lines, false);
    }
    return error;
}

std::string TLoadSummary::Describe() const {
    char text[256];
    // snprintf cuts the text at the buffer size rather than overflowing.
    std::snprintf(text, sizeof text, "folders=%d files=%d documents=%d sales=%d nip=%d zreports=%d",
                  folders, files, documents, sales, nips, zreports);
    std::string line = text;
    const int notStored = documentsNotStored + salesNotStored + nipsNotStored + zreportsNotStored;
    // The "not stored" part is only added when some count is above zero.
    if (notStored > 0 || textsNotWritten > 0) {
        std::snprintf(
            text, sizeof text, "; not stored: documents=%d sales=%d nip=%d zreports=%d texts=%d",
            documentsNotStored, salesNotStored, nipsNotStored, zreportsNotStored, textsNotWritten);
        line += text;
    }
    return line;
}

namespace {

// Beyond this cap only problemsNotListed grows; the 101st problem sets it to 1.
constexpr size_t kProblemsListed = 100;

// The load's answer in the words every face shows.
TLoadSummary Concluded(TLoadSummary& summary) {
    // The parts are joined with "; ". When the load was neither refused, cancelled nor incomplete,
    // the message stays empty.
    summary.ok = summary.Complete();
    std::vector<std::string> said;
    if (summary.refused) said.push_back("nothing was loaded; the index is as it was");
    if (summary.cancelled) said.push_back("the load was cancelled");
    if (!summary.refused && !summary.indexComplete)
        said.push_back("not everything was stored: " + summary.Describe());
    summary.message.clear();
    for (const std::string& part : said)
        summary.message += (summary.message.empty() ? "" : "; ") + part;
    return summary;
}

void AddProblem(TLoadSummary& summary, std::string problem) {
    if (summary.problems.size() < kProblemsListed)
        summary.problems.push_back(std::move(problem));
    else
        ++summary.problemsNotListed;
}

// Something the card holds did not reach the index.
void Lost(TLoadSummary& summary, std::string problem) {
    // Unlike AddProblem, this also clears indexComplete, which makes Run record the Incomplete
    // outcome and Concluded report what was not stored.
    summary.indexComplete = false;
    AddProblem(summary, std::move(problem));
}

// Data files the index does not list: the card holds more than the index
// can show, which the load says (the folders were checked to be loadable).
void NoteUnlistedFiles(const std::string& folder, TLoadSummary& summary) {
    // One problem is recorded per folder, naming all of its unlisted files separated by commas.
    const TFolderCheck check = CheckCarrierFolder(folder);
    if (check.unlisted.empty()) return;
    std::string names;
    for (const std::string& path : check.unlistedPaths)
        names += (names.empty() ? "" : ", ") + fs::path(path).filename().string();
    Lost(summary, folder + ": data files that INDEX.HEX does not list were not loaded: " + names);
}

// Why a carrier folder cannot be loaded; empty when it can.
std::string Unloadable(const std::string& folder) {
    const TFolderCheck check = CheckCarrierFolder(folder);
    // A folder with no index and no data files gets the "card taken out" text; any other case is
    // judged by Damaged.
    if (check.index == TFolderCheck::Index::Missing && check.dataFiles.empty())
        return folder + ": no INDEX.HEX there (was the card taken out?)";
    return check.Damaged() ? folder + ": " + check.Describe() : std::string();
}

} // namespace

TResult TCardLoader::Reset() {
    TResult result;
    std::string refusal;
    // The lock is held only while the tables are emptied. A refusal becomes the only problem, and
    // nothing is emptied.
    if (const std::unique_ptr<TLoadLock> lock = TLoadLock::Take(lockPath_, refusal))
        EmptyTables(result.problems);
    else
        result.problems.push_back(refusal);
    result.ok = result.problems.empty();
    if (!result.ok) result.message = "the index could not be emptied; it is as it was";
    return result;
}

TResult TCardLoader::ForgetFolders() {
    TResult result;
    std::string refusal;
    const std::unique_ptr<TLoadLock> lock = TLoadLock::Take(lockPath_, refusal);
    if (!lock) {
        result.Fail(refusal);
        return result;
    }
    try {
        // Only the folder table is emptied here; the file list and the loaded data stay.
        db_.InitDirectoryDb();
        result.ok = true;
    } catch (const std::exception& e) {
        result.Fail(std::string("SdDb1.InitDirectoryDb;") + e.what());
    }
    return result;
}

void TCardLoader::EmptyTables(std::vector<std::string>& errors) {
    // One transaction: a full disk leaves the tables as they were, not half emptied.
    const bool inTransaction = db_.Begin();
    // Without a transaction no step runs, so the tables are never left half emptied.
    if (!inTransaction) errors.push_back("SdDb1.InitfilesData;" + db_.LastError());
    const std::pair<const char*, void (TSdDb::*)()> steps[] = {
        {"SdDb1.InitfilesData;", &TSdDb::InitfilesData},
        {"SdDb1.InitData;", &TSdDb::InitData},
        {"SdDb1.InitDirectoryDb;", &TSdDb::InitDirectoryDb},
    };
    // Each step is tried even when an earlier one threw. Every failure is recorded, and any
    // failure rolls back all the steps.
    for (const auto& [label, step] : steps) {
        if (!inTransaction) break;
        try {
            (db_.*step)();
        } catch (const std::exception& e) {
            errors.push_back(std::string(label) + e.what());
        }
    }
    // An empty index holds no load, finished or not.
    if (inTransaction && errors.empty()) {
        try {
            // Loads are forgotten only when all three tables were emptied without error.
            ForgetLoads(connection_);
        } catch (const std::exception& e) {
            errors.push_back(std::string("SdDb1.InitDirectoryDb;") + e.what());
        }
    }
    if (inTransaction) {
        if (!errors.empty())
            db_.Rollback();
        else if (!db_.Commit())
            errors.push_back("SdDb1.InitDirectoryDb;" + db_.LastError());
    }
}

int TCardLoader::RegisterFolder(const std::string& folder, std::vector<std::string>* problems) {
    const QDateTime now = QDateTime::currentDateTime();
    int registered = 0;
    // A row is added only for a folder that holds INDEX.HEX. The folder itself comes first, then
    // its immediate subfolders in sorted path order; there is no deeper search.
    auto one = [&](const fs::path& path) {
        // A folder without INDEX.HEX is passed over without a word; a row the
        // database refuses is a problem.
        if (::access(IndexFilePath(path.string()).c_str(), F_OK) != 0) return;
        if (db_.AddDirectory(path.string(), path.filename().string(), now))
            ++registered;
        else if (problems)
            problems->push_back("SearchFile:" + path.string() + ": " + db_.LastError());
    };
    // A full, normal path: "." or "card/" must name the folder itself, and one
    // folder typed two ways must not be loaded twice.
    std::error_code ec;
    fs::path root = fs::absolute(folder, ec).lexically_normal();
    // A path ending in a separator, such as ".../card/", has an empty filename after normalising,
    // so its parent ".../card" is used.
    if (!root.has_filename()) root = root.parent_path();
    one(root);
    std::vector<fs::path> children;
    // An error while listing ends the search for subfolders silently; the folder itself was
    // already tried.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children)
        one(child);
    return registered;
}

std::vector<TDirectoryRow> TCardLoader::Directories() const {
    std::vector<TDirectoryRow> rows;
    QSqlQuery q(connection_);
    // Rows come back in RecID order. A failed query throws EDbError, and the fiscal code is read
    // as Latin-1.
    if (!q.exec("select RecID, Directory, FiscalCode, CarrierNo, ADate from Directorys "
                "order by RecID"))
        throw EDbError(q.lastError().text().toStdString());
    while (q.next())
        rows.push_back({q.value(0).toLongLong(), q.value(1).toByteArray().toStdString(),
                        q.value(2).toString().toLatin1().toStdString(), q.value(3).toInt(),
                        q.value(4).toString().toStdString()});
    return rows;
}

TLoadSummary TCardLoader::Load(const std::vector<TDirectoryRow>& selected,
                               const TLoadProgress& progress) {
    TLoadSummary summary;
    std::string refusal;
    const std::unique_ptr<TLoadLock> lock = TLoadLock::Take(lockPath_, refusal);
    if (!lock) {
        summary.refused = true;
        summary.problems.push_back(refusal);
        return Concluded(summary);
    }
    // Every folder is checked before anything is emptied.
    for (const TDirectoryRow& row : selected) {
        // Every unloadable folder is reported, not just the first, and the load returns before Run
        // touches a table.
        const std::string why = Unloadable(row.directory);
        if (why.empty()) continue;
        summary.refused = true;
        summary.problems.push_back(why);
    }
    if (summary.refused) return Concluded(summary);
    Run(selected, nullptr, progress, summary);
    return Concluded(summary);
}

TLoadSummary TCardLoader::LoadFolders(const std::vector<std::string>& folders,
                                      const TLoadProgress& progress) {
    TLoadSummary summary;
    std::string refusal;
    const std::unique_ptr<TLoadLock> lock = TLoadLock::Take(lockPath_, refusal);
    if (!lock) {
        summary.refused = true;
        summary.problems.push_back(refusal);
        return Concluded(summary);
    }
    // Every named folder is checked before anything is emptied: a typo must
    // not cost the index of the last good load.
    std::vector<TCarrierFolder> carriers;
    for (const std::string& named : folders) {
        std::error_code ec;
        // The same normalising as RegisterFolder, so "card/" and "card" name one folder.
        fs::path root = fs::absolute(named, ec).lexically_normal();
        if (!root.has_filename()) root = root.parent_path();
        if (!IsFolder(root.string())) {
            summary.refused = true;
            summary.problems.push_back(named + ": no such folder");
            continue;
        }
        // A damaged carrier folder refuses the whole load: loaded without it,
        // the index would pass for the card.
        const std::vector<TCarrierFolder> found = FindCarrierFolders(root.string(), true);
        for (const TCarrierFolder& carrier : found) {
            if (const std::string why = Unloadable(carrier.path); !why.empty()) {
                summary.refused = true;
                summary.problems.push_back(why);
            } else {
                carriers.push_back(carrier);
            }
        }
        // A named folder with no carrier folder inside refuses the load, as a missing folder does.
        if (found.empty()) {
            summary.refused = true;
            summary.problems.push_back(named + ": no folder with INDEX.HEX there");
        }
    }
    if (summary.refused) return Concluded(summary);
    Run({}, &carriers, progress, summary);
    return Concluded(summary);
}

// selected is taken by value so that, after registering, it can be replaced by the rows the
// database now holds, which have their fresh RecIDs.
void TCardLoader::Run(std::vector<TDirectoryRow> selected,
                      const std::vector<TCarrierFolder>* registering, const TLoadProgress& progress,
                      TLoadSummary& summary) {
    // Emptying, registering, the mark that a load runs and the file list go
    // in together: a failure among them leaves the index of the last load.
    if (!db_.Begin()) {
        Lost(summary, "the load could not start: " + db_.LastError());
        return;
    }
    try {
        db_.InitfilesData();
        db_.InitData();
        if (registering) {
            // Registering replaces the whole folder table with exactly the carrier folders that
            // were checked.
            db_.InitDirectoryDb();
            const QDateTime now = QDateTime::currentDateTime();
            for (const TCarrierFolder& carrier : *registering)
                if (!db_.AddDirectory(carrier.path, fs::path(carrier.path).filename().string(),
                                      now))
                    throw EDbError(carrier.path +
                                   ": the folder could not be registered: " + db_.LastError());
            selected = Directories();
        }
        // The mark of a running load goes into the same transaction, so it becomes visible only
        // with the emptied tables and the new file list.
        MarkLoadStarted(connection_);
    } catch (const std::exception& e) {
        db_.Rollback();
        Lost(summary, std::string("the load could not start: ") + e.what());
        return;
    }
    // A file-list row that could not be stored rolls back the emptying too; ListFiles has already
    // recorded why.
    if (!ListFiles(selected, summary)) {
        db_.Rollback();
        return;
    }
    if (!db_.Commit()) {
        const std::string why = db_.LastError();
        db_.Rollback(); // SQLite may keep a transaction whose commit failed
        Lost(summary, "the list of data files could not be stored: " + why);
        return;
    }
    // The count is compared before and after the import, so only characters added by this load are
    // reported.
    const int undefinedBefore = db_.UndefinedCharacters();
    ImportFiles(progress, summary);
    if (const int undefined = db_.UndefinedCharacters() - undefinedBefore; undefined > 0)
        AddProblem(summary, std::to_string(undefined) + " characters of the journal are not in " +
                                std::string(CodePageName(db_.CodePage())) +
                                " and are shown as \xEF\xBF\xBD; check CodePage in duDezaro.ini");
    // This line is added directly, so the cap never swallows it.
    if (summary.problemsNotListed > 0)
        summary.problems.push_back("and " + std::to_string(summary.problemsNotListed) +
                                   " more problems of the kinds above");
    // Cancelled takes precedence over Incomplete, and Incomplete over Complete.
    const TLoadOutcome outcome = summary.cancelled       ? TLoadOutcome::Cancelled
                                 : summary.indexComplete ? TLoadOutcome::Complete
                                                         : TLoadOutcome::Incomplete;
    try {
        MarkLoadEnded(connection_, outcome, summary.Describe());
    } catch (const std::exception& e) {
        // The mark of a running load stays: searches will say the load did not finish.
        Lost(summary, std::string("the end of the load could not be recorded: ") + e.what());
    }
}

bool TCardLoader::ListFiles(const std::vector<TDirectoryRow>& selected, TLoadSummary& summary) {
    TFilesIndex index;
    for (const TDirectoryRow& row : selected) {
        // The source is set before each folder's rows, so they carry that folder's fiscal code and
        // carrier number.
        db_.SetSource(row.fiscalCode, row.carrierNo);
        ++summary.folders;
        NoteUnlistedFiles(row.directory, summary);
        // A folder whose index cannot be read still counts as a folder but adds no rows;
        // NoteUnlistedFiles has already looked at it.
        if (!index.LoadIndexFile(IndexFilePath(row.directory))) continue;
        for (const TFilesItem& entry : index) {
            const std::string dataFile = DataFilePath(row.directory, entry.Z1Count);
            std::error_code ec;
            // An entry whose data file is missing is skipped. A row the database refuses stops the
            // whole listing.
            if (fs::exists(dataFile, ec) && !db_.AddFileIndex(entry, dataFile)) {
                Lost(summary,
                     dataFile + ": the file list row could not be stored: " + db_.LastError());
                return false;
            }
        }
    }
    return true;
}

void TCardLoader::ImportFiles(const TLoadProgress& progress, TLoadSummary& summary) {
    struct FileRow {
        std::string fileName, fiscalCode;
        int32_t carrierNo;
    };
    std::vector<FileRow> files;
    {
        // The distinct data files, in the order they were listed.
        QSqlQuery q(connection_);
        // A data file listed by several index entries is imported once, in the order of its first
        // listing.
        if (!q.exec("select fileName, CarrierNo, FiscalCode from FilesIndex "
                    "group by fileName, CarrierNo, FiscalCode order by min(rowid)")) {
            Lost(summary,
                 "the list of data files cannot be read: " + q.lastError().text().toStdString());
            return;
        }
        while (q.next())
            files.push_back({q.value(0).toByteArray().toStdString(),
                             q.value(2).toString().toLatin1().toStdString(), q.value(1).toInt()});
    }

    card_.ResetAccumulated();
    const int total = static_cast<int>(files.size());
    // A cancel here, before any file, means the loop below never runs.
    if (progress && !progress(0, total)) summary.cancelled = true;
    // Several data files share a transaction: fewer commits, and what was
    // imported before a failure or a cancel is kept. A batch whose commit
    // fails stored nothing: its counts move to what was not stored.
    constexpr int kFilesPerTransaction = 16;
    struct TBatch {
        int documents = 0, sales = 0, nips = 0, zreports = 0;
        std::string files;
    } batch;
    bool inTransaction = false;
    // For example, if documents stood at 100 when the batch began and at 130 when its commit
    // failed, documents goes back to 100 and documentsNotStored grows by 30.
    const auto commit = [&] {
        inTransaction = false;
        if (db_.Commit()) return;
        const std::string why = db_.LastError();
        db_.Rollback(); // SQLite may keep a transaction whose commit failed
        const auto undo = [](int& stored, int& notStored, int before) {
            notStored += stored - before;
            stored = before;
        };
        undo(summary.documents, summary.documentsNotStored, batch.documents);
        undo(summary.sales, summary.salesNotStored, batch.sales);
        undo(summary.nips, summary.nipsNotStored, batch.nips);
        undo(summary.zreports, summary.zreportsNotStored, batch.zreports);
        Lost(summary, "the rows of " + batch.files + " could not be committed: " + why);
    };
    // The cancel flag is checked before each file; the file in progress is always finished first.
    for (int i = 0; i < total && !summary.cancelled; ++i) {
        const FileRow& file = files[static_cast<size_t>(i)];
        db_.SetSource(file.fiscalCode, file.carrierNo);
        summary.lastFiscalCode = file.fiscalCode;
        summary.lastCarrierNo = file.carrierNo;
        if (!inTransaction) {
            // Rows outside a transaction would be committed one by one, and a
            // failure among them could not be told from success: stop instead.
            if (!db_.Begin()) {
                // Earlier batches stay committed; only the files from this one on are not
                // imported.
                Lost(summary, file.fileName + ": the rows could not be stored: " + db_.LastError());
                return;
            }
            inTransaction = true;
            // These counts at the start of the batch are what a failed commit rolls the totals
            // back to.
            batch = {summary.documents, summary.sales, summary.nips, summary.zreports, {}};
        }
        batch.files += (batch.files.empty() ? "" : ", ") + file.fileName;
        ImportFile(file.fileName, file.fiscalCode, file.carrierNo, summary);
        // With 40 files, commits follow files 16, 32 and 40.
        if ((i + 1) % kFilesPerTransaction == 0 || i + 1 == total) commit();
        if (progress && !progress(i + 1, total)) summary.cancelled = true;
    }
    // Only a cancel between batch boundaries leaves a transaction open; its files are committed
    // here.
    if (inTransaction) commit();
}

void TCardLoader::ImportFile(const std::string& fileName, const std::string& fiscalCode,
                             int32_t carrierNo, TLoadSummary& summary) {
    const TReadOutcome outcome = card_.ReadFile(fileName);
    // A data file that is not found only counts as missing; it is not a problem and leaves the
    // index complete.
    if (outcome.stop == TReadOutcome::Stop::NotFound) {
        ++summary.missingFiles;
        return;
    }
    if (outcome.stop == TReadOutcome::Stop::Unreadable) {
        Lost(summary, fileName + ": " + outcome.Describe());
        return;
    }
    ++summary.files;
    // A damaged file is still imported and named as a problem, but it does not make the index
    // incomplete.
    if (outcome.Damaged()) AddProblem(summary, fileName + ": " + outcome.Describe());
    for (const TReceipt& receipt : card_.Receipts) {
        const std::string path = DocumentTextPath(fiscalCode, carrierNo, receipt.EJHeadInfo);
        std::string joined;
        // The text file is written first. If that fails, the document gets no database row and
        // counts as not stored.
        if (const int error = WriteDocumentText(path, receipt.Strings, &joined); error != 0) {
            ++summary.textsNotWritten;
            ++summary.documentsNotStored;
            Lost(summary, "the text file could not be written: " + FileError(path, error));
            continue;
        }
        ++summary.textsWritten;
        switch (
            db_.AddDocument(receipt, path, std::to_string(receipt.EJHeadInfo.Z1Count), &joined)) {
        case TSdDb::TAdded::Stored:
            ++summary.documents;
            break;
        // A document already in the index is counted nowhere.
        case TSdDb::TAdded::AlreadyPresent:
            break;
        case TSdDb::TAdded::Failed:
            ++summary.documentsNotStored;
            Lost(summary, path + ": the document could not be stored: " + db_.LastError());
            break;
        }
    }
    // Counted either way; what was refused is named with the database's words.
    const auto tally = [&](bool stored, int& count, int& refused, const auto& what) {
        if (stored) {
            ++count;
            return;
        }
        ++refused;
        Lost(summary, fileName + ": " + what() + " could not be stored: " + db_.LastError());
    };
    for (const TEpromZ1rep& report : card_.Z1Reps)
        tally(db_.AddZReport(report), summary.zreports, summary.zreportsNotStored,
              [&] { return "Z report " + std::to_string(report.Z1Count); });
    for (const TPLUSalefmt& line : card_.PLUSales)
        tally(db_.AddPluSale(line), summary.sales, summary.salesNotStored,
              [&] { return "a sale line of document " + std::to_string(line.Z1Count); });
    // A NIP record with an empty CustomerNip is skipped and not counted at all.
    for (const TNipSalefmt& nip : card_.NipSales)
        if (!nip.CustomerNip.empty())
            tally(db_.AddNipSale(nip), summary.nips, summary.nipsNotStored,
                  [&] { return "the buyer's NIP of document " + std::to_string(nip.sno); });
}

TLoadSetup LoadSetupOf(const TSettings& settings, const TLanguage& language) {
    // The titles of the file in use mark receipts and Z reports: "Angielski"
    // picks the English file, so its documents carry the English titles.
    return {settings.CodePage, IndexTextsOf(language, UsesEnglishFile(settings.Language)),
            ReceiptTitlesOf(language)};
}

TIndexLoad::TIndexLoad(const TEJDatabase& database, const TLoadSetup& setup)
    : loader_(writer_, database.Connection(), database.LockPath()) {
    // The writer receives its connection, code page and texts here, before any load can run; the
    // receipt titles go to the card reader that the loader owns.
    writer_.SetConnection(database.Connection());
    writer_.SetCodePage(setup.codePage);
    writer_.SetTexts(setup.texts);
    loader_.Card().Receipts.Titles = setup.titles;
}

} // namespace torvaej
