#include "ejdb/database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ejrecords/files.h"
#include "ejrecords/programfolder.h"

namespace torvaej {

namespace fs = std::filesystem;

namespace {

// Table and column names are the journal's own; FSource on the sale lines and
// NIP rows keeps the documents of several devices and carriers apart.
const char* const kTables[] = {
    "create table if not exists Directorys (RecID integer primary key autoincrement, "
    "ADate text, Directory text, FiscalCode text, CarrierNo integer)",
    "create table if not exists FilesIndex (ADate text, SNo integer, SNOEND integer, "
    "Z1Count integer, AType integer, fileName text, CarrierNo integer, FiscalCode text)",
    "create table if not exists TRADESTARTFMT (SaleDate text, SNo integer, SNo_1 text, "
    "Z1Count integer, iType integer, iTypeName text, CarrierNo integer, txtfile text, "
    "FiscalCode text, FSource text)",
    "create table if not exists PLUSALEFMT (ID integer, barcode text, UnitPrice real, qty real, "
    "amount real, dep integer, TaxIdx integer, TaxRate real, Name text, UnitName text, "
    "z1count integer, Taxname text, description text, FSource text)",
    "create table if not exists NipSale (Sno integer, CustomerNIP text, FSource text)",
    "create table if not exists ZTbl (ADateTime text, Z1Count integer, TaxAmts0 real, "
    "TaxAmts1 real, TaxAmts2 real, TaxAmts3 real, TaxAmts4 real, TaxAmts5 real, TaxAmts6 real, "
    "TaxAmts7 real, TaxAmts8 real, TaxIndex integer, ReceiptCnt integer, VoidCnt integer, "
    "ChangeCnt integer, DFRSha1 text, SHA1 text, NetSale real, VoidAmt real)",
    "create table if not exists fiscalReport (Z1Count integer, SNo integer, aType integer, "
    "ADate text, txtfile text, fileName text)",
    // The last load: when it started, whether and how it ended, its summary.
    "create table if not exists LoadRuns (Started text, Finished text, Outcome text, "
    "Summary text, Process integer)",
};

// What the duplicate checks of a load and the searches look up.
const char* const kIndexes[] = {
    "create index if not exists TRADESTARTFMT_source on TRADESTARTFMT (FSource, SNo, iType)",
    "create index if not exists TRADESTARTFMT_txtfile on TRADESTARTFMT (txtfile)",
    "create index if not exists TRADESTARTFMT_date on TRADESTARTFMT (SaleDate)",
    "create index if not exists TRADESTARTFMT_sno on TRADESTARTFMT (SNo)",
    // Covers the article totals at a rate without reading the rows.
    ("create index if not exists PLUSALEFMT_rate_totals on PLUSALEFMT (Taxname, Name, FSource, "
     "z1count, qty)"),
    "create index if not exists PLUSALEFMT_name on PLUSALEFMT (Name)",
    "create index if not exists PLUSALEFMT_document on PLUSALEFMT (FSource, z1count)",
    "create index if not exists NipSale_document on NipSale (FSource, Sno)",
};

} // namespace

std::span<const char* const> TableStatements() {
    return kTables;
}
std::span<const char* const> IndexStatements() {
    return kIndexes;
}

::sqlite3* RawHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
               ? *static_cast<::sqlite3* const*>(handle.data())
               : nullptr;
}

namespace {

// torvaej_fold(text): names are short, and most are ASCII, which folds here
// without a round trip through Qt's Unicode tables.
void Fold(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const int length = sqlite3_value_bytes(arguments[0]);
    std::string folded(text, static_cast<size_t>(length));
    bool ascii = true;
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!ascii) folded = QString::fromUtf8(text, length).toCaseFolded().toUtf8().toStdString();
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

int UserVersion(const QSqlDatabase& db) {
    QSqlQuery q(db);
    return q.exec("pragma user_version") && q.next() ? q.value(0).toInt() : 0;
}

bool HoldsData(const QSqlDatabase& db) {
    QSqlQuery q(db);
    return q.exec("select exists (select 1 from TRADESTARTFMT) or exists (select 1 from "
                  "PLUSALEFMT) or exists (select 1 from FilesIndex)") &&
           q.next() && q.value(0).toBool();
}

} // namespace

void ExecOrThrow(const QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) throw EDbError(query.lastError().text().toStdString());
}

std::string TEJDatabase::DefaultPath() {
    return ProgramPath("data/db.sqlite");
}

TEJDatabase::TEJDatabase(std::string path, QString connectionName)
    : path_(std::move(path)), name_(std::move(connectionName)) {}

TEJDatabase::~TEJDatabase() {
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isValid()) db.close();
    }
    if (QSqlDatabase::contains(name_)) QSqlDatabase::removeDatabase(name_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

QString TEJDatabase::SqliteName(const std::string& uriQuery) {
    const fs::path path(path_);
    std::string name = path_;
    if (!IsValidUtf8(path_)) {
        // -1 with errno; the folder stays open as long as the connection.
        if (folderFd_ < 0)
            folderFd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd_ < 0) throw EDbError(FileError(path.parent_path().string(), errno));
        name = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + path.filename().string();
    }
    if (uriQuery.empty()) return QString::fromStdString(name);
    // A URI names the file with its special characters escaped.
    std::string uri = "file:";
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return QString::fromStdString(uri + "?" + uriQuery);
}

void TEJDatabase::Open() {
    std::error_code ec;
    fs::create_directories(fs::path(path_).parent_path(), ec); // the open below names a failure
    QSqlDatabase db = QSqlDatabase::contains(name_) ? QSqlDatabase::database(name_, false)
                                                    : QSqlDatabase::addDatabase("QSQLITE", name_);
    if (!db.isValid()) throw EDbError("the SQLite driver of Qt is not installed");
    db.setDatabaseName(SqliteName(""));
    if (!db.isOpen() && !db.open())
        throw EDbError(path_ + ": " + db.lastError().text().toStdString());
    // A search beside a load, or a second program, waits instead of failing at once.
    ExecOrThrow(db, "pragma busy_timeout=5000");
    // The index is rebuilt by every load: write-ahead logging keeps loads fast
    // and the file consistent if the program is killed.
    ExecOrThrow(db, "pragma journal_mode=WAL");
    ExecOrThrow(db, "pragma synchronous=NORMAL");
    for (const char* statement : kTables)
        ExecOrThrow(db, statement);
    // An index files of earlier builds had; the covering one replaces it.
    ExecOrThrow(db, "drop index if exists PLUSALEFMT_rate");
    for (const char* statement : kIndexes)
        ExecOrThrow(db, statement);
    if (UserVersion(db) < kIndexVersion) {
        // Texts of an earlier form (bytes read as Latin-1) would not match
        // what people type: the next load fills the tables again.
        if (HoldsData(db)) {
            for (const char* table : {"FilesIndex", "ZTbl", "PLUSALEFMT", "TRADESTARTFMT",
                                      "fiscalReport", "NipSale", "LoadRuns"})
                ExecOrThrow(db, QString("delete from ") + table);
            notices_.push_back("the search index was written by an earlier version of the program "
                               "and was emptied; load the card again (the folders are kept)");
        }
        ExecOrThrow(db, QString("pragma user_version=%1").arg(kIndexVersion));
    }
    Prepare(db);
}

void TEJDatabase::Prepare(const QSqlDatabase& db) {
    ::sqlite3* raw = RawHandle(db);
    if (raw == nullptr ||
        sqlite3_create_function_v2(raw, kFoldFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, Fold, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw EDbError(std::string("the name search cannot be prepared: ") +
                       (raw ? sqlite3_errmsg(raw) : "no connection"));
}

void TEJDatabase::OpenReadOnly() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
        throw EDbError(
            errno == ENOENT
                ? "there is no search index in this program folder yet: load a card first"
                : FileError(path_, errno));
    QSqlDatabase db = QSqlDatabase::contains(name_) ? QSqlDatabase::database(name_, false)
                                                    : QSqlDatabase::addDatabase("QSQLITE", name_);
    if (!db.isValid()) throw EDbError("the SQLite driver of Qt is not installed");
    // On media that cannot be written, an index closed normally (no -wal file
    // beside it) is read as it lies; otherwise SQLite's own read-only mode.
    const std::string folder = fs::path(path_).parent_path().string();
    const bool writable = ::access(folder.c_str(), W_OK) == 0;
    const bool walLeft = ::access((path_ + "-wal").c_str(), F_OK) == 0;
    if (!writable && walLeft && ::access((path_ + "-shm").c_str(), F_OK) != 0)
        throw EDbError("the index " + path_ +
                       " was not closed normally and lies where nothing can be written: "
                       "copy the program folder to writable storage to search it");
    const bool frozen = !writable && !walLeft;
    db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    db.setDatabaseName(SqliteName(frozen ? "immutable=1" : "mode=ro"));
    if (!db.isOpen() && !db.open())
        throw EDbError(path_ + ": " + db.lastError().text().toStdString());
    ExecOrThrow(db, "pragma busy_timeout=5000");
    if (UserVersion(db) < kIndexVersion && HoldsData(db))
        throw EDbError("the search index was written by an earlier version of the program: load "
                       "the card again with this one");
    Prepare(db);
}

TIndexCounts CountIndexRows(const QSqlDatabase& db) {
    const auto count = [&](const char* table) {
        QSqlQuery q(db);
        return q.exec(QString("select count(*) from ") + table) && q.next()
                   ? q.value(0).toLongLong()
                   : -1LL;
    };
    return {count("TRADESTARTFMT"), count("PLUSALEFMT"), count("NipSale"), count("ZTbl")};
}

} // namespace torvaej
