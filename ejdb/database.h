#pragma once
// The database file of the search index and its schema.

#include <QSqlDatabase>
#include <QString>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace torvaej {

// A failing statement; the text is the database's own error text.
class EDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The form of the index this build writes (PRAGMA user_version): 2 holds
// texts as UTF-8 decoded from the register's code page; an index of an
// earlier form has its data tables emptied when opened for loading.
inline constexpr int kIndexVersion = 2;

// A function of every connection: its text argument case-folded (Unicode,
// Polish letters included), for matching names without regard to case.
inline constexpr const char* kFoldFunction = "torvaej_fold";

// The SQLite handle under a Qt connection; null when it is not open.
::sqlite3* RawHandle(const QSqlDatabase& db);

// Owns one named connection (never the default one) to the index file. The
// path is bytes, as the file system names it, whatever its encoding.
class TEJDatabase {
public:
    // data/db.sqlite in the program folder.
    static std::string DefaultPath();

    explicit TEJDatabase(std::string path = DefaultPath(), QString connectionName = "torvaej");
    ~TEJDatabase();
    TEJDatabase(const TEJDatabase&) = delete;
    TEJDatabase& operator=(const TEJDatabase&) = delete;

    // Opens the file for loading, creating its folder, the tables and the
    // indexes when missing. Throws EDbError.
    void Open();
    // Opens an existing index for searching only, on a program folder that
    // may not be writable (read-only media). Throws EDbError, in plain words
    // when there is no index yet.
    void OpenReadOnly();
    QSqlDatabase Connection() const { return QSqlDatabase::database(name_, false); }
    const std::string& Path() const { return path_; }
    // The lock file of the loads into this index.
    std::string LockPath() const { return path_ + ".lock"; }
    // What opening did that a person should know (an index of an earlier
    // form emptied); one line each.
    const std::vector<std::string>& Notices() const { return notices_; }

private:
    // The name SQLite is given: the path itself, or, when the folder's bytes
    // are not UTF-8 (Qt would re-encode them), the folder through /proc.
    QString SqliteName(const std::string& uriQuery);

    void Prepare(const QSqlDatabase& db);

    std::string path_;
    QString name_;
    int folderFd_ = -1;
    std::vector<std::string> notices_;
};

// The statements that create the tables and the indexes of an empty index file.
std::span<const char* const> TableStatements();
std::span<const char* const> IndexStatements();

// Runs one statement without results; throws EDbError with the database's text.
void ExecOrThrow(const QSqlDatabase& db, const QString& statement);

// The rows the index holds; -1 for a table that cannot be counted.
struct TIndexCounts {
    long long documents = -1, sales = -1, nips = -1, zreports = -1;
};
TIndexCounts CountIndexRows(const QSqlDatabase& db);

} // namespace torvaej
