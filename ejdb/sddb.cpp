#include "ejdb/sddb.h"

#include <QFile>
#include <QLocale>
#include <QSqlError>
#include <QVariant>
#include <cstdio>

#include "ejrecords/cardfolders.h"
#include "ejrecords/doctypes.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {

namespace {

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
};

QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<int>(s.size())); }

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

QString DbDateTime(const QDateTime& dt) { return dt.toString("yyyy-MM-dd HH:mm:ss"); }

QDateTime HeaderDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min) {
    return QDateTime(QDate(2000 + year, month, day), QTime(hour, min, 0));
}

QString SourceName(const std::string& fiscalCode, int32_t carrierNo) {
    char carrier[16];
    std::snprintf(carrier, sizeof carrier, "%.3d", carrierNo);
    return Q(fiscalCode) + "/" + carrier;
}

TSdDb::TSdDb()
    : TypeName([](int32_t atype) { return TypeNameOf(Language(), atype); }), EnglishInterface([] { return Upper(Settings().Language) == "ENGLISH"; }) {}

TSdDb::~TSdDb() = default;

void TSdDb::SetConnection(const QSqlDatabase& db) {
    for (auto& q : queries_) q.reset();
    db_ = db;
}

QSqlQuery& TSdDb::Prepared(int slot, const char* statement) {
    auto& q = queries_[slot];
    if (!q) {
        q = std::make_unique<QSqlQuery>(db_);
        if (!q->prepare(statement)) {
            const std::string error = q->lastError().text().toStdString();
            q.reset();
            throw EDbError(error);
        }
    }
    return *q;
}

void TSdDb::InitData() {
    for (const char* table : {"ZTbl", "PLUSALEFMT", "TRADESTARTFMT", "fiscalReport", "NipSale"})
        ExecOrThrow(db_, QString("Delete from ") + table);
}

void TSdDb::InitfilesData() { ExecOrThrow(db_, "Delete from FilesIndex"); }

void TSdDb::InitDirectoryDb() { ExecOrThrow(db_, "Delete from Directorys"); }

void TSdDb::SetSource(const std::string& fiscalCode, int32_t carrierNo) {
    fiscalCode_ = fiscalCode;
    carrierNo_ = carrierNo;
    source_ = SourceName(fiscalCode, carrierNo);
}

bool TSdDb::Begin() { return db_.transaction(); }
bool TSdDb::Commit() { return db_.commit(); }

// Runs a prepared statement; database errors become a false result.
static bool Run(QSqlQuery& q) {
    const bool ok = q.exec();
    q.finish();
    return ok;
}

bool TSdDb::AddDirectory(const std::string& folderPath, const std::string& folderName,
                         const QDateTime& when) {
    try {
        if (!QFile::exists(Q(IndexFilePath(folderPath)))) return false;
        const TCarrierFolder parsed = ParseCarrierFolder(folderName);
        QSqlQuery& q = Prepared(kAddDirectory, "insert into Directorys (ADate, Directory, FiscalCode, "
                                               "CarrierNo) values (?, ?, ?, ?)");
        q.bindValue(0, DbDateTime(when));
        q.bindValue(1, Q(folderPath));
        q.bindValue(2, Q(parsed.fiscalCode));
        q.bindValue(3, parsed.carrierNo);
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

bool TSdDb::AddFileIndex(const TFilesItem& e, const std::string& dataFile) {
    try {
        QSqlQuery& q = Prepared(kAddFileIndex,
                                "insert into FilesIndex (ADate, SNo, SNOEND, Z1Count, AType, fileName, "
                                "CarrierNo, FiscalCode) values (?, ?, ?, ?, ?, ?, ?, ?)");
        q.bindValue(0, DbDateTime(HeaderDateTime(e.year, e.month, e.day, e.hour, e.min)));
        q.bindValue(1, static_cast<qlonglong>(e.SNo));
        q.bindValue(2, static_cast<qlonglong>(e.SNoEnd));
        q.bindValue(3, e.Z1Count);
        q.bindValue(4, e.AType);
        q.bindValue(5, Q(dataFile));
        q.bindValue(6, carrierNo_);
        q.bindValue(7, Q(fiscalCode_));
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

bool TSdDb::AddNipSale(const TNipSalefmt& nip) {
    if (nip.CustomerNip.empty()) return true;
    try {
        QSqlQuery& q =
            Prepared(kAddNip, "insert into NipSale (Sno, CustomerNIP, FSource) values (?, ?, ?)");
        q.bindValue(0, static_cast<qlonglong>(nip.sno));
        q.bindValue(1, Q(nip.CustomerNip));
        q.bindValue(2, source_);
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

bool TSdDb::AddPluSale(const TPLUSalefmt& line) {
    try {
        // The printed form: name, blanks, then quantity, unit, price, amount
        // and tax letter, 40 columns in all when it fits.
        const QLocale locale;
        const std::string tail = (locale.toString(line.qty, 'f', 3) + Q(line.Unitname) + " x" +
                                  locale.toString(line.UnitPrice, 'f', 2) + " " +
                                  locale.toString(line.amount, 'f', 2))
                                     .toLatin1()
                                     .toStdString() +
                                 line.TaxStr;
        const int blanks = 40 - static_cast<int>(line.name.size() + tail.size());
        const std::string description = line.name + Spaces(blanks) + tail;
        QSqlQuery& q = Prepared(kAddSale,
                                "insert into PLUSALEFMT (ID, barcode, UnitPrice, qty, amount, dep, "
                                "TaxIdx, TaxRate, Name, UnitName, z1count, Taxname, description, "
                                "FSource) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bindValue(0, line.ID);
        q.bindValue(1, Q(line.barcode));
        q.bindValue(2, line.UnitPrice);
        q.bindValue(3, line.qty);
        q.bindValue(4, line.amount);
        q.bindValue(5, line.dep);
        q.bindValue(6, line.TaxIdx);
        q.bindValue(7, line.TaxRate);
        q.bindValue(8, Q(line.name));
        q.bindValue(9, Q(line.Unitname));
        q.bindValue(10, static_cast<qlonglong>(line.Z1Count));
        q.bindValue(11, Q(line.TaxStr));
        q.bindValue(12, Q(description));
        q.bindValue(13, source_);
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

bool TSdDb::AddDocument(const std::string& textFile, const std::string& z1Text,
                        const std::string* knownText) {
    if (CurrentDocument == nullptr) return false;
    try {
        std::string text;
        if (knownText) {
            text = *knownText;
        } else {
            QFile file(Q(textFile));
            if (!file.open(QIODevice::ReadOnly)) return false;
            // The lines joined without their line ends.
            for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
                while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r'))) line.chop(1);
                text.append(line.constData(), static_cast<size_t>(line.size()));
            }
        }
        const TEJTDIndex& h = CurrentDocument->EJHeadInfo;
        const bool english = EnglishInterface();
        const bool receipt = Upper(text).find(english ? "FISCAL RECEIPT" : "PARAGON FISKALNY") !=
                             std::string::npos;
        const bool zReport =
            !receipt && Lower(text).find(english ? "fis z1 report" : "raport fiskalny dobowy") !=
                            std::string::npos;
        const QString path = Q(textFile);
        // Already stored? Numbers repeat across devices and carriers, so the
        // look-up stays within the folder being loaded.
        QSqlQuery* find = nullptr;
        if (receipt) {
            find = &Prepared(kFindReceipt, "select 1 from TRADESTARTFMT where FSource=? and SNo=? "
                                           "and txtfile=? limit 1");
            find->bindValue(0, source_);
            find->bindValue(1, static_cast<qlonglong>(h.SNo));
            find->bindValue(2, path);
        } else if (zReport) {
            find = &Prepared(kFindZReport,
                             "select 1 from TRADESTARTFMT where (FSource=? and iType=2 and SNo=?) "
                             "or txtfile=? limit 1");
            find->bindValue(0, source_);
            find->bindValue(1, static_cast<qlonglong>(h.SNo));
            find->bindValue(2, path.trimmed());
        } else {
            find = &Prepared(kFindOther, "select 1 from TRADESTARTFMT where (FSource=? and SNo=?) "
                                         "or txtfile=? limit 1");
            find->bindValue(0, source_);
            find->bindValue(1, static_cast<qlonglong>(h.SNo));
            find->bindValue(2, path);
        }
        if (!find->exec()) return false;
        const bool present = find->next();
        find->finish();
        if (present) return true;

        char number[32];
        std::snprintf(number, sizeof number, "%.4lld", static_cast<long long>(h.SNo));
        QSqlQuery& q = Prepared(kAddDocument,
                                "insert into TRADESTARTFMT (SaleDate, SNo, SNo_1, Z1Count, iType, "
                                "iTypeName, CarrierNo, txtfile, FiscalCode, FSource) values "
                                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bindValue(0, DbDateTime(HeaderDateTime(h.year, h.month, h.day, h.hour, h.min)));
        q.bindValue(1, static_cast<qlonglong>(h.SNo));
        q.bindValue(2, QString(number));
        q.bindValue(3, StrToInt(z1Text));
        q.bindValue(4, h.AType);
        q.bindValue(5, Q(TypeName(h.AType)));
        q.bindValue(6, carrierNo_);
        q.bindValue(7, path);
        q.bindValue(8, Q(fiscalCode_));
        q.bindValue(9, source_);
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

bool TSdDb::AddZReport(const TEpromZ1rep& r) {
    try {
        QSqlQuery& q = Prepared(kAddZReport,
                                "insert into ZTbl (ADateTime, Z1Count, TaxAmts0, TaxAmts1, TaxAmts2, "
                                "TaxAmts3, TaxAmts4, TaxAmts5, TaxAmts6, TaxAmts7, TaxAmts8, TaxIndex, "
                                "ReceiptCnt, VoidCnt, ChangeCnt, DFRSha1, SHA1, NetSale, VoidAmt) "
                                "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bindValue(0, DbDateTime(QDateTime(QDate(2000 + r.Year, r.Month, r.Day), QTime(0, 0))));
        q.bindValue(1, r.Z1Count);
        for (int i = 0; i < 9; ++i) q.bindValue(2 + i, r.TaxAmts(i));
        q.bindValue(11, r.TaxIndex);
        q.bindValue(12, r.ReceiptCnt);
        q.bindValue(13, r.VoidCnt);
        q.bindValue(14, r.ChangeCnt);
        q.bindValue(15, Q(r.DFRSha1));
        q.bindValue(16, Q(r.SHA1));
        q.bindValue(17, r.NetSale);
        q.bindValue(18, r.VoidAmt);
        return Run(q);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace torvaej
