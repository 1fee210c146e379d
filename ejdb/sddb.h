#pragma once
// The one writer of the search index tables.

#include <QDateTime>
#include <QLocale>
#include <QSqlDatabase>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ejdb/database.h"
#include "ejdb/rows.h"
#include "ejrecords/codepage.h"
#include "ejrecords/sdcard.h"

struct sqlite3;

namespace torvaej {

// Date-times are stored as text in this form, so text order is time order.
QString DbDateTime(const QDateTime& dt);
QDateTime HeaderDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min);

// The stored text of a header date (seconds 0); empty for an impossible date.
std::string DbText(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min);
// "XQZ 5550001234" and carrier 7 give "XQZ 5550001234/007".
std::string SourceName(const std::string& fiscalCode, int32_t carrierNo);

class TSdDb {
public:
    static constexpr int kStatementKinds = 9; // the prepared statements it keeps

    TSdDb();
    ~TSdDb();

    void SetConnection(const QSqlDatabase& db);
    // The register's code page: journal texts are stored as the UTF-8 of
    // their characters in it (Windows-1250 until set). The type names come
    // from the language files, which are Windows-1250 by their format.
    void SetCodePage(TCodePage page);
    TCodePage CodePage() const { return text_.Page(); }
    // Journal bytes stored so far that the code page leaves undefined (each
    // stored as U+FFFD): most likely the wrong code page is set.
    int UndefinedCharacters() const { return text_.Undefined(); }

    // Emptying steps; a failure is thrown as EDbError with the database's text.
    void InitData();
    void InitfilesData();
    void InitDirectoryDb();

    // Each of these swallows database errors and answers false instead;
    // LastError then says why.
    bool AddDirectory(const std::string& folderPath, const std::string& folderName,
                      const QDateTime& when);
    bool AddFileIndex(const TFilesItem& entry, const std::string& dataFile);
    bool AddNipSale(const TNipSalefmt& nip);
    bool AddPluSale(const TPLUSalefmt& line);
    enum class TAdded { Stored, AlreadyPresent, Failed };
    // Stores the document under textFile unless it is stored already. The
    // text is read back from textFile unless the caller passes it.
    TAdded AddDocument(const TReceipt& document, const std::string& textFile,
                       const std::string& z1Text, const std::string* knownText = nullptr);
    bool AddZReport(const TEpromZ1rep& report);

    // The folder being loaded: every row written carries it.
    void SetSource(const std::string& fiscalCode, int32_t carrierNo);

    // Rows of one data file go in one transaction.
    bool Begin();
    bool Commit();
    void Rollback();
    // The database's words on the last failure (a refused row, a failed commit).
    std::string LastError() const;

    // The type names stored in iTypeName and the language whose titles mark
    // a receipt or a Z report; until set, the built-in (English) type names
    // and the Polish titles.
    void SetTexts(TIndexTexts texts) { texts_ = std::move(texts); }

private:
    class Statement;
    Statement& Prepared(int slot, const char* sql);
    bool Note(bool ok);
    ::sqlite3* Raw() const; // the connection's own handle; null when not open
    bool Refused(const std::exception& e);

    QSqlDatabase db_;
    std::string sourceBytes_; // the fiscal code as the folder names it
    TRowSource source_;
    std::unique_ptr<Statement> statements_[kStatementKinds];
    std::unique_ptr<QLocale> locale_; // the user's number format, looked up once
    std::string lastError_;
    TJournalText text_;
    TIndexTexts texts_;
};

} // namespace torvaej
