#pragma once
// What the index knows of the last load into it: when it started, whether it
// finished, and how. A load killed halfway leaves "running" behind, which the
// searches turn into a warning and the next load replaces.

#include <QSqlDatabase>
#include <string>

namespace torvaej {

enum class TLoadOutcome {
    None,       // no load has run into this index
    Running,    // started and not ended: running now, or killed
    Complete,   // everything read was stored
    Incomplete, // rows were lost (a full disk, a refused row)
    Cancelled,  // stopped by the user
};

struct TLoadState {
    TLoadOutcome outcome = TLoadOutcome::None;
    std::string started, finished; // yyyy-MM-dd HH:mm:ss
    std::string summary;
    int process = 0; // of the load that started it
};

TLoadState ReadLoadState(const QSqlDatabase& db);
// Inside the transaction that empties the tables. Throws EDbError.
void MarkLoadStarted(const QSqlDatabase& db);
// The tables were emptied: no load is recorded any more. Throws EDbError.
void ForgetLoads(const QSqlDatabase& db);
// Throws EDbError.
void MarkLoadEnded(const QSqlDatabase& db, TLoadOutcome outcome, const std::string& summary);

// For a search: plain words when the index may not show the whole card (a
// load running now, one that did not finish, lost rows, a cancel); empty
// otherwise. lockPath: the index's load lock.
std::string IndexWarning(const QSqlDatabase& db, const std::string& lockPath);

} // namespace torvaej
