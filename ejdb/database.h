#pragma once
// The database file of the search index and its schema.

#include <QSqlDatabase>
#include <QString>
#include <stdexcept>
#include <span>
#include <string>

namespace torvaej {

// A failing statement; the text is the database's own error text.
class EDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns one named connection (never the default one) to the index file.
class TEJDatabase {
public:
    // data/db.sqlite in the program folder.
    static QString DefaultPath();

    explicit TEJDatabase(QString path = DefaultPath(), QString connectionName = "torvaej");
    ~TEJDatabase();
    TEJDatabase(const TEJDatabase&) = delete;
    TEJDatabase& operator=(const TEJDatabase&) = delete;

    // Opens the file, creating its folder, the tables and the indexes when
    // missing. Throws EDbError.
    void Open();
    QSqlDatabase Connection() const { return QSqlDatabase::database(name_, false); }
    const QString& Path() const { return path_; }

private:
    QString path_;
    QString name_;
};

// The statements that create the tables and the indexes of an empty index file.
std::span<const char* const> TableStatements();
std::span<const char* const> IndexStatements();

// Runs one statement without results; throws EDbError with the database's text.
void ExecOrThrow(const QSqlDatabase& db, const QString& statement);

} // namespace torvaej
