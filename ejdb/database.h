#pragma once
// The database file of the search index and its schema.

#include <QSqlDatabase>
#include <QString>
#include <span>
#include <stdexcept>
#include <string>

namespace torvaej {

// A failing statement; the text is the database's own error text.
class EDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

private:
    // The name SQLite is given: the path itself, or, when the folder's bytes
    // are not UTF-8 (Qt would re-encode them), the folder through /proc.
    QString SqliteName(const std::string& uriQuery);

    std::string path_;
    QString name_;
    int folderFd_ = -1;
};

// The statements that create the tables and the indexes of an empty index file.
std::span<const char* const> TableStatements();
std::span<const char* const> IndexStatements();

// Runs one statement without results; throws EDbError with the database's text.
void ExecOrThrow(const QSqlDatabase& db, const QString& statement);

} // namespace torvaej
