/*
 * Keeps the one row of the LoadRuns table that describes the last load, and turns it into a
 * warning for searches. MarkLoadStarted empties the table and inserts a "running" row with the
 * start time and process number. MarkLoadEnded fills in the finish time, outcome word and summary
 * on that row. ReadLoadState maps the stored word back to a TLoadOutcome. IndexWarning asks the
 * load lock first, so a load still in progress is reported as running, not as one that was killed.
 */
#include "ejdb/loadstate.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <unistd.h>

#include "ejdb/database.h"
#include "ejdb/loadlock.h"

namespace torvaej {

namespace {

// Both reading and writing go through kOutcomes: an outcome missing here is read back as None and
// written as "complete".
struct TOutcomeName {
    TLoadOutcome outcome;
    const char* name;
};
constexpr TOutcomeName kOutcomes[] = {{TLoadOutcome::Running, "running"},
                                      {TLoadOutcome::Complete, "complete"},
                                      {TLoadOutcome::Incomplete, "incomplete"},
                                      {TLoadOutcome::Cancelled, "cancelled"}};

// Local time, in the same text form DbDateTime gives.
QString Now() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
}

} // namespace

// A failing query or an empty table gives the default state: None, empty texts, process 0.
TLoadState ReadLoadState(const QSqlDatabase& db) {
    TLoadState state;
    QSqlQuery q(db);
    // An index written before loads were recorded has no such table: no state.
    if (!q.exec("select Started, Finished, Outcome, Summary, Process from LoadRuns") || !q.next())
        return state;
    state.started = q.value(0).toString().toStdString();
    state.finished = q.value(1).toString().toStdString();
    const std::string outcome = q.value(2).toString().toStdString();
    // A stored word that matches no entry leaves the outcome at None.
    for (const TOutcomeName& o : kOutcomes)
        if (outcome == o.name) state.outcome = o.outcome;
    state.summary = q.value(3).toString().toStdString();
    // A NULL Process reads as 0.
    state.process = q.value(4).toInt();
    return state;
}

void ForgetLoads(const QSqlDatabase& db) {
    ExecOrThrow(db, "delete from LoadRuns");
}

void MarkLoadStarted(const QSqlDatabase& db) {
    // Emptying first keeps the table at one row, so the unqualified update in MarkLoadEnded and
    // the first row ReadLoadState reads are this load's.
    ForgetLoads(db);
    QSqlQuery q(db);
    q.prepare("insert into LoadRuns (Started, Outcome, Process) values (?, 'running', ?)");
    q.addBindValue(Now());
    q.addBindValue(static_cast<int>(::getpid()));
    if (!q.exec()) throw EDbError(q.lastError().text().toStdString());
}

void MarkLoadEnded(const QSqlDatabase& db, TLoadOutcome outcome, const std::string& summary) {
    const char* name = "complete";
    for (const TOutcomeName& o : kOutcomes)
        if (o.outcome == outcome) name = o.name;
    QSqlQuery q(db);
    // No where clause: every row is updated, which is the single row MarkLoadStarted left.
    q.prepare("update LoadRuns set Finished=?, Outcome=?, Summary=?");
    q.addBindValue(Now());
    q.addBindValue(QString::fromLatin1(name));
    q.addBindValue(QString::fromStdString(summary));
    if (!q.exec()) throw EDbError(q.lastError().text().toStdString());
}

std::string IndexWarning(const QSqlDatabase& db, const std::string& lockPath) {
    // Checked before the stored state, because a live load's row also says "running". A holder of
    // -1 (locked, number unwritten) still warns, without a process.
    if (const int holder = TLoadLock::Holder(lockPath); holder != 0)
        return "a load is running in this program folder" +
               (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
               ": the index may hold only part of the card";
    const TLoadState state = ReadLoadState(db);
    switch (state.outcome) {
    case TLoadOutcome::None:
    case TLoadOutcome::Complete:
        return {};
    case TLoadOutcome::Running:
        return "the load started " + state.started +
               " did not finish: the index holds only part of the card; load the card again";
    case TLoadOutcome::Incomplete:
        return "the last load (" + state.finished +
               ") could not store everything: the index lacks part of the card; " + state.summary;
    case TLoadOutcome::Cancelled:
        return "the last load was cancelled (" + state.finished +
               "): the index holds only part of the card";
    }
    // Reached only for a value outside the named enumerators.
    return {};
}

} // namespace torvaej
