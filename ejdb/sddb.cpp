/*
 * Writes the index rows of a load into the SQLite tables. TSdDb holds the Qt connection, the
 * folder being loaded (SetSource), the code-page converter and one cached prepared statement per
 * Slot. Each statement is prepared on first use and dropped by SetConnection. Each Add method
 * builds its row through rows.cpp, binds it and steps it on the raw handle. Failures are not
 * thrown to the caller: their text goes to lastError_, and the method answers false or
 * TAdded::Failed. SetConnection must come before any Add, and SetSource before the rows of each
 * folder, since they all carry source_.
 */
#include "ejdb/sddb.h"

#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

#include "ejdb/rows.h"
#include "ejrecords/files.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

// Indexes statements_; the static_assert keeps the count equal to the array's size.
enum Slot {
    kAddDirectory,
    kAddFileIndex,
    kAddNip,
    kAddSale,
    kFindReceipt,
    kFindZReport,
    kFindOther,
    kAddDocument,
    kAddZReport,
    kSlotCount,
};

static_assert(kSlotCount == TSdDb::kStatementKinds, "one prepared statement per slot");

// The most values one statement binds: the Z report row.
constexpr int kMostValues = 19;

// SQLite's words, and the system's when a system call failed under them
// ("disk I/O error (No space left on device)").
std::string ErrorOf(sqlite3* db, std::string words = {}) {
    // Words given by the caller (Qt's text) are kept; only the system's reason is appended.
    // sqlite3_system_errno is 0 when no system call failed.
    if (words.empty()) words = sqlite3_errmsg(db);
    if (const int system = sqlite3_system_errno(db); system != 0)
        words += " (" + ErrorText(system) + ")";
    return words;
}

} // namespace

QString DbDateTime(const QDateTime& dt) {
    return dt.toString("yyyy-MM-dd HH:mm:ss");
}

QDateTime HeaderDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min) {
    // Journal years count from 2000: year 24 is 2024. Impossible fields give an invalid QDateTime,
    // not an error.
    return QDateTime(QDate(2000 + year, month, day), QTime(hour, min, 0));
}

std::string DbText(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min) {
    // An impossible date is stored as no date, as the date type would.
    if (!QDate::isValid(2000 + year, month, day) || hour < 0 || hour > 23 || min < 0 || min > 59)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", 2000 + year, month, day, hour,
                  min);
    return text;
}

std::string SourceName(const std::string& fiscalCode, int32_t carrierNo) {
    char carrier[16];
    // "%.3d" pads with zeros to at least three digits: 7 gives "007", 1234 stays "1234".
    std::snprintf(carrier, sizeof carrier, "%.3d", carrierNo);
    return fiscalCode + "/" + carrier;
}

// The rows go in through SQLite's own prepared statements on the connection's
// handle: a load writes a million of them, and the per-value bookkeeping of
// the generic query layer cost more than SQLite itself.
class TSdDb::Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // Length -1 reads the SQL up to its NUL. A failure throws, which the Add methods turn into
        // lastError_.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw EDbError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, int32_t v) { return Bind(i, static_cast<int64_t>(v)); }
    Statement& Bind(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& BindUtf8(int i, const std::string& text) {
        // SQLITE_STATIC tells SQLite not to copy, so the bytes must live in texts_, which Keep
        // fills first.
        Keep(i, text);
        sqlite3_bind_text(stmt_, i, texts_[i].data(), static_cast<int>(texts_[i].size()),
                          SQLITE_STATIC);
        return *this;
    }
    // A path is bytes: text when they are UTF-8, else a blob that keeps them
    // (read back with toByteArray either way).
    Statement& BindPath(int i, const std::string& path) {
        // Valid UTF-8 is stored as text; any other bytes are stored as a blob so they come back
        // unchanged.
        if (IsValidUtf8(path)) return BindUtf8(i, path);
        Keep(i, path);
        sqlite3_bind_blob(stmt_, i, texts_[i].data(), static_cast<int>(texts_[i].size()),
                          SQLITE_STATIC);
        return *this;
    }
    // Runs it; true when it succeeded (and, for a look-up, found a row).
    // error: the database's words on a failure.
    bool Run(std::string& error, bool* found = nullptr) {
        // An insert ends with SQLITE_DONE. A look-up gives SQLITE_ROW when it finds a row and
        // SQLITE_DONE when it does not, and both count as success.
        const int rc = sqlite3_step(stmt_);
        if (found) *found = rc == SQLITE_ROW;
        const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
        if (!ok) error = ErrorOf(sqlite3_db_handle(stmt_));
        // Reset lets the statement run again; SQLite keeps the bindings, so every value must be
        // bound again before each run.
        sqlite3_reset(stmt_);
        return ok;
    }

private:
    // SQLite reads bound texts when the statement runs: they are kept here
    // until then, one per value the statement itself has.
    void Keep(int i, const std::string& text) {
        // Checked against both the array and the statement's parameter count, so a wrong number
        // throws instead of writing past texts_.
        if (i < 1 || i > kMostValues || i > sqlite3_bind_parameter_count(stmt_))
            throw EDbError("a value bound past the statement's own");
        texts_[i] = text;
    }

    sqlite3_stmt* stmt_ = nullptr;
    // Slot 0 is unused, as SQLite numbers values from 1.
    std::string texts_[kMostValues + 1]; // by value number, from 1
};

// Starts with a default TLanguage's type names and the non-English titles.
TSdDb::TSdDb() : texts_(IndexTextsOf(TLanguage(), false)) {}

TSdDb::~TSdDb() = default;

void TSdDb::SetCodePage(TCodePage page) {
    // A new converter restarts the undefined-byte count. The source is rebuilt from the raw bytes
    // saved by SetSource, so its texts follow the new page; the carrier number is kept.
    text_ = TJournalText(page);
    source_ = RowSourceOf(sourceBytes_, source_.carrierNo, text_);
}

void TSdDb::SetConnection(const QSqlDatabase& db) {
    // The cached statements belong to the old handle; they are finalized before db_ changes, and
    // Prepared remakes them on the new one.
    for (auto& s : statements_)
        s.reset();
    db_ = db;
}

TSdDb::Statement& TSdDb::Prepared(int slot, const char* sql) {
    auto& s = statements_[slot];
    // Prepared lazily on the current handle; a closed connection throws instead.
    if (!s) {
        sqlite3* raw = Raw();
        if (!raw) throw EDbError("the database connection is not open");
        s = std::make_unique<Statement>(raw, sql);
    }
    return *s;
}

void TSdDb::InitData() {
    // Only the data tables are emptied here; FilesIndex and Directorys have their own Init
    // methods.
    for (const char* table : {"ZTbl", "PLUSALEFMT", "TRADESTARTFMT", "fiscalReport", "NipSale"})
        ExecOrThrow(db_, QString("Delete from ") + table);
}

void TSdDb::InitfilesData() {
    ExecOrThrow(db_, "Delete from FilesIndex");
}

void TSdDb::InitDirectoryDb() {
    ExecOrThrow(db_, "Delete from Directorys");
}

void TSdDb::SetSource(const std::string& fiscalCode, int32_t carrierNo) {
    // The raw bytes are kept so SetCodePage can convert them again.
    sourceBytes_ = fiscalCode;
    source_ = RowSourceOf(fiscalCode, carrierNo, text_);
}

bool TSdDb::Begin() {
    // Note records Qt's error text when the call fails.
    return Note(db_.transaction());
}
bool TSdDb::Commit() {
    return Note(db_.commit());
}
void TSdDb::Rollback() {
    // A failed rollback is not reported.
    db_.rollback();
}
std::string TSdDb::LastError() const {
    return lastError_;
}

bool TSdDb::Note(bool ok) {
    if (ok) return true;
    lastError_ = db_.lastError().text().toStdString();
    // Qt's text, plus the system's reason when SQLite has one.
    if (sqlite3* raw = Raw()) lastError_ = ErrorOf(raw, lastError_);
    return false;
}

sqlite3* TSdDb::Raw() const {
    return RawHandle(db_);
}

// A throw from preparing, binding or converting becomes a false result carrying its text.
bool TSdDb::Refused(const std::exception& e) {
    lastError_ = e.what();
    return false;
}

bool TSdDb::AddDirectory(const std::string& folderPath, const std::string& folderName,
                         const QDateTime& when) {
    try {
        // A folder without its index file is not recorded: false, with no error text set.
        if (::access(IndexFilePath(folderPath).c_str(), F_OK) != 0) return false;
        const TDirectoryIndexRow row = DirectoryRow(folderPath, folderName, when, text_);
        return Prepared(kAddDirectory, "insert into Directorys (ADate, Directory, FiscalCode, "
                                       "CarrierNo) values (?1, ?2, ?3, ?4)")
            .BindUtf8(1, row.addedAt)
            .BindPath(2, row.directory)
            .BindUtf8(3, row.fiscalCode)
            .Bind(4, row.carrierNo)
            .Run(lastError_);
    } catch (const std::exception& e) {
        return Refused(e);
    }
}

bool TSdDb::AddFileIndex(const TFilesItem& entry, const std::string& dataFile) {
    try {
        const TFileIndexRow row = FileIndexRow(entry, dataFile, source_);
        return Prepared(kAddFileIndex,
                        "insert into FilesIndex (ADate, SNo, SNOEND, Z1Count, AType, fileName, "
                        "CarrierNo, FiscalCode) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .BindUtf8(1, row.date)
            .Bind(2, row.sno)
            .Bind(3, row.snoEnd)
            .Bind(4, row.z1Count)
            .Bind(5, row.aType)
            .BindPath(6, row.fileName)
            .Bind(7, row.carrierNo)
            .BindUtf8(8, row.fiscalCode)
            .Run(lastError_);
    } catch (const std::exception& e) {
        return Refused(e);
    }
}

bool TSdDb::AddNipSale(const TNipSalefmt& nip) {
    // A sale without a customer NIP stores nothing and counts as success.
    if (nip.CustomerNip.empty()) return true;
    try {
        const TNipIndexRow row = NipRow(nip, source_, text_);
        return Prepared(kAddNip,
                        "insert into NipSale (Sno, CustomerNIP, FSource) values (?1, ?2, ?3)")
            .Bind(1, row.sno)
            .BindUtf8(2, row.customerNip)
            .BindUtf8(3, row.source)
            .Run(lastError_);
    } catch (const std::exception& e) {
        return Refused(e);
    }
}

bool TSdDb::AddPluSale(const TPLUSalefmt& line) {
    try {
        // The locale is made on the first sale, from the default at that moment, and kept for the
        // rest of the load.
        if (!locale_) locale_ = std::make_unique<QLocale>();
        const TSaleIndexRow row = SaleRow(line, source_, text_, *locale_);
        return Prepared(kAddSale,
                        "insert into PLUSALEFMT (ID, barcode, UnitPrice, qty, amount, dep, TaxIdx, "
                        "TaxRate, Name, UnitName, z1count, Taxname, description, FSource) values "
                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)")
            .Bind(1, row.id)
            .BindUtf8(2, row.barcode)
            .Bind(3, row.unitPrice)
            .Bind(4, row.qty)
            .Bind(5, row.amount)
            .Bind(6, row.dep)
            .Bind(7, row.taxIdx)
            .Bind(8, row.taxRate)
            .BindUtf8(9, row.name)
            .BindUtf8(10, row.unitName)
            .Bind(11, row.z1count)
            .BindUtf8(12, row.taxName)
            .BindUtf8(13, row.description)
            .BindUtf8(14, row.source)
            .Run(lastError_);
    } catch (const std::exception& e) {
        return Refused(e);
    }
}

TSdDb::TAdded TSdDb::AddDocument(const TReceipt& receipt, const std::string& textFile,
                                 const std::string& z1Text, const std::string* knownText) {
    try {
        std::string text;
        // A caller that already holds the joined text saves reading the file again.
        if (knownText) {
            text = *knownText;
        } else {
            Bytes content;
            int error = 0;
            if (!ReadWholeFile(textFile, content, &error)) {
                lastError_ = FileError(textFile, error);
                return TAdded::Failed;
            }
            // The lines joined without their line ends.
            for (uint8_t b : content)
                if (b != '\r' && b != '\n') text += static_cast<char>(b);
        }
        const TDocumentIndexRow row = DocumentRow(receipt, textFile, z1Text, text, source_, texts_);
        // Already stored? Numbers repeat across devices and carriers, so the
        // look-up stays within the folder being loaded.
        Statement& find =
            row.kind == TDocumentKind::FiscalReceipt
                ? Prepared(kFindReceipt, "select 1 from TRADESTARTFMT where FSource=?1 and "
                                         "SNo=?2 and txtfile=?3 limit 1")
            : row.kind == TDocumentKind::ZReport
                ? Prepared(kFindZReport, "select 1 from TRADESTARTFMT where (FSource=?1 and "
                                         "iType=2 and SNo=?2) or txtfile=?3 limit 1")
                : Prepared(kFindOther, "select 1 from TRADESTARTFMT where (FSource=?1 and "
                                       "SNo=?2) or txtfile=?3 limit 1");
        bool present = false;
        // Only the Z report look-up compares the trimmed path.
        const std::string path =
            row.kind == TDocumentKind::ZReport ? std::string(Trim(textFile)) : textFile;
        // All three look-ups use the same value numbers, so one binding chain serves whichever was
        // chosen.
        if (!find.BindUtf8(1, row.source)
                 .Bind(2, row.sno)
                 .BindPath(3, path)
                 .Run(lastError_, &present))
            return TAdded::Failed;
        // A duplicate is neither stored nor an error.
        if (present) return TAdded::AlreadyPresent;

        const bool stored =
            Prepared(kAddDocument,
                     "insert into TRADESTARTFMT (SaleDate, SNo, SNo_1, Z1Count, iType, iTypeName, "
                     "CarrierNo, txtfile, FiscalCode, FSource) values "
                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                .BindUtf8(1, row.saleDate)
                .Bind(2, row.sno)
                .BindUtf8(3, row.number)
                .Bind(4, row.z1Count)
                .Bind(5, row.type)
                .BindUtf8(6, row.typeName)
                .Bind(7, row.carrierNo)
                .BindPath(8, row.textFile)
                .BindUtf8(9, row.fiscalCode)
                .BindUtf8(10, row.source)
                .Run(lastError_);
        // A failed insert leaves its text in lastError_.
        return stored ? TAdded::Stored : TAdded::Failed;
    } catch (const std::exception& e) {
        // Refused's false is discarded; its text stays in lastError_.
        Refused(e);
        return TAdded::Failed;
    }
}

bool TSdDb::AddZReport(const TEpromZ1rep& report) {
    try {
        const TZReportIndexRow row = ZReportRow(report, text_);
        Statement& q = Prepared(
            kAddZReport, "insert into ZTbl (ADateTime, Z1Count, TaxAmts0, TaxAmts1, TaxAmts2, "
                         "TaxAmts3, TaxAmts4, TaxAmts5, TaxAmts6, TaxAmts7, TaxAmts8, TaxIndex, "
                         "ReceiptCnt, VoidCnt, ChangeCnt, DFRSha1, SHA1, NetSale, VoidAmt) values "
                         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                         "?16, ?17, ?18, ?19)");
        // Values 3 to 11 are the nine tax amounts in order.
        q.BindUtf8(1, row.date).Bind(2, row.z1Count);
        for (int i = 0; i < 9; ++i)
            q.Bind(3 + i, row.taxAmts[static_cast<size_t>(i)]);
        return q.Bind(12, row.taxIndex)
            .Bind(13, row.receiptCnt)
            .Bind(14, row.voidCnt)
            .Bind(15, row.changeCnt)
            .BindUtf8(16, row.dfrSha1)
            .BindUtf8(17, row.sha1)
            .Bind(18, row.netSale)
            .Bind(19, row.voidAmt)
            .Run(lastError_);
    } catch (const std::exception& e) {
        // A throw from preparing or binding becomes false with its text.
        return Refused(e);
    }
}

} // namespace torvaej
