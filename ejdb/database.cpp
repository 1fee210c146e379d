#include "ejdb/database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include "ejrecords/programfolder.h"

namespace torvaej {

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

std::span<const char* const> TableStatements() { return kTables; }
std::span<const char* const> IndexStatements() { return kIndexes; }

void ExecOrThrow(const QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) throw EDbError(query.lastError().text().toStdString());
}

QString TEJDatabase::DefaultPath() {
    return QString::fromStdString(ProgramPath("data/db.sqlite"));
}

TEJDatabase::TEJDatabase(QString path, QString connectionName)
    : path_(std::move(path)), name_(std::move(connectionName)) {}

TEJDatabase::~TEJDatabase() {
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isValid()) db.close();
    }
    if (QSqlDatabase::contains(name_)) QSqlDatabase::removeDatabase(name_);
}

void TEJDatabase::Open() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSqlDatabase db = QSqlDatabase::contains(name_) ? QSqlDatabase::database(name_, false)
                                                    : QSqlDatabase::addDatabase("QSQLITE", name_);
    if (!db.isValid()) throw EDbError("the SQLite driver of Qt is not installed");
    db.setDatabaseName(path_);
    if (!db.isOpen() && !db.open()) throw EDbError(db.lastError().text().toStdString());
    // The index is rebuilt by every load: write-ahead logging keeps loads fast
    // and the file consistent if the program is killed.
    ExecOrThrow(db, "pragma journal_mode=WAL");
    ExecOrThrow(db, "pragma synchronous=NORMAL");
    for (const char* statement : kTables) ExecOrThrow(db, statement);
    // An index files of earlier builds had; the covering one replaces it.
    ExecOrThrow(db, "drop index if exists PLUSALEFMT_rate");
    for (const char* statement : kIndexes) ExecOrThrow(db, statement);
}

} // namespace torvaej
