// Loading a year-sized card into the search index, against the floor no load can beat.
//
//   bench_load [receipts, default 100000] [--keep]
//
// Writes one card folder (INDEX.HEX and 365 daily data files), then, in rounds so that noise
// from other work on the machine hits both sides alike:
//   load   torvaej-cli --home HOME load CARD in a fresh HOME, wall time and the child's peak RSS;
//   floor  (a) copying the card folder, (b) writing the same text files the load writes (same
//          names, same bytes) and (c) inserting the same rows with the sqlite3 shell in one
//          transaction: tables only, with the indexes kept up while inserting, and with the
//          indexes built after the rows.
// Every timed step starts after sync(), so dirty pages of the step before do not slow it down.
// Then the two searches users wait for most, on the index the last load wrote, in-process,
// through the same search classes the program uses.

#include "ejrecords/cardfolders.h"
#include "ejrecords/doctypes.h"
#include "ejrecords/language.h"
#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"

#include <QCoreApplication>

#include "ejdb/database.h"
#include "ejdb/searches.h"
#include "tests/support/yearcard.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

// Passed to posix_spawnp so spawned programs inherit this process's environment, such as PATH.
extern char** environ;

namespace {

using namespace torvaej;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Days = ejw::kYearCardDays;
// The load and every floor step each run this many times, interleaved within each round, and the
// best time of each is kept.
constexpr int Rounds = 3;
constexpr int SearchAttempts = 5;
constexpr const char* FolderName = ejw::kYearCardFolder;
// The load passes if it takes at most this many times the floor that builds the same indexes.
constexpr double GoalRatio = 2.0;
constexpr double SearchGoalMs = 100.0;
// The Report search by date covers this month of the generated year.
constexpr const char* MonthFrom = "2024-06-01";
constexpr const char* MonthTo = "2024-06-30";
// Must name the month of MonthFrom and MonthTo. Documents of this month give the row count the
// Report search must return.
constexpr int MonthNumber = 6;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ------------------------------------------------------------------ the card

// What the writer put on the card; the load must store the same.
struct TCounts : ejw::TYearCardCounts {
    // Receipts plus non-fiscal documents plus Z reports, the figure compared with the load
    // summary's documents=.
    long Documents() const { return Receipts + NonFiscal + ZReports; }
};

TCounts WriteCard(const std::string& folder, long receipts) {
    return TCounts{ejw::WriteYearCard(folder, receipts)};
}

// ------------------------------------------------------------ child processes

struct TRun {
    // ok is true only for a normal exit with status 0. exitCode is 128 plus the signal number when
    // the child was killed.
    bool ok = false; // exited with 0
    int exitCode = -1;
    double seconds = 0;
    std::string out;
};

// Runs args[0] (looked up in PATH unless it has a slash) with standard output captured;
// the time covers spawning, running and reaping.
TRun Run(const std::vector<std::string>& args, const std::string& stdinPath = {},
         const std::string& stderrPath = "/dev/null") {
    // Both pipe ends are close-on-exec. The dup2 onto stdout gives the child its own copy without
    // that flag, so only the child's stdout keeps the write end open, and reading sees end of file
    // once the child's output closes.
    TRun r;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Without a path the child shares this process's stdin.
    if (!stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY, 0);
    // Truncated on every run, so the error text shown on failure belongs to the last run only.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, hence strerror(err).
    const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (err != 0) {
        ::close(pipeFds[0]);
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), std::strerror(err));
        return r;
    }
    char buffer[1 << 16];
    for (;;) {
        // Output is read to the end before waiting. A child that fills the pipe buffer would
        // otherwise block forever while this process waited for it.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            r.out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The time covers spawn, the read loop and reaping, not the child's run alone.
    r.seconds = Since(start);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// A field of /proc/self/status in MB ("VmHWM", "VmRSS").
double StatusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0 && line[std::strlen(field)] == ':')
            return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) * 1024.0 / 1e6;
    return 0;
}

// A child's peak RSS starts from the peak of the process it was spawned from, which here holds
// the floor's input. So the load is spawned through a fresh copy of this program that does
// nothing else: it runs the command, then writes "seconds peak-RSS-MB launcher-peak-MB".
constexpr const char* MeasureOption = "--measure-child";

// Runs in a freshly executed copy of this program. launcherMB is the launcher's own peak before
// spawning, reported so the child's figure can be judged against where it started. wait4 fills the
// child's rusage, and ru_maxrss is in KiB on Linux. Returns the child's status, or 127 if spawning
// failed. If the result file cannot be opened, nothing is written and the caller treats the load
// as unmeasured.
int MeasureChild(const char* resultFile, char** command) {
    const double launcherMB = StatusMB("VmHWM");
    const auto start = Clock::now();
    pid_t pid = 0;
    if (const int err = ::posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ)) {
        std::fprintf(stderr, "%s: %s\n", command[0], std::strerror(err));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = Since(start);
    if (std::FILE* out = std::fopen(resultFile, "w")) {
        std::fprintf(out, "%.6f %.3f %.3f\n", seconds,
                     static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6, // in KiB
                     launcherMB);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whole file as bytes, or empty if it cannot be opened.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts '\n' characters, so a last line without one is not counted.
[[maybe_unused]] long Lines(const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Files and bytes under a folder.
std::pair<long, uintmax_t> TreeSize(const fs::path& root) {
    // Counts regular files only. An error stops the walk quietly and returns what was counted so
    // far.
    long files = 0;
    uintmax_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) {
            ++files;
            bytes += it->file_size(ec);
        }
    return {files, bytes};
}

// ------------------------------------------------------ what the load writes

// Tables and indexes exactly as the index file gets them.
const std::span<const char* const> Tables = torvaej::TableStatements();
const std::span<const char* const> Indexes = torvaej::IndexStatements();

// Makes a SQL string literal, doubling each single quote: O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q + "'";
}

std::string Int(int64_t v) {
    return std::to_string(v);
}

// One row of values.
std::string Fields(std::initializer_list<std::string> fields) {
    std::string row;
    for (const std::string& f : fields) {
        if (!row.empty()) row += ',';
        row += f;
    }
    return row;
}

// %.17g prints enough digits for the value to read back as the same double, e.g. 0.1 becomes
// 0.10000000000000001.
std::string Real(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The year is counted from 2000 and seconds are always 00: (24, 6, 1, 9, 5) gives "2024-06-01
// 09:05:00".
std::string DateTime(int year, int month, int day, int hour, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", 2000 + year, month, day, hour,
                  minute);
    return text;
}

// The folder and name the load gives a document's text file.
std::string TextFolderName(const std::string& fiscalCode, int carrierNo) {
    std::string name;
    for (char c : fiscalCode)
        if (c != ' ')
            name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    char carrier[16];
    std::snprintf(carrier, sizeof carrier, "_%04d", carrierNo);
    return name + carrier;
}

std::string TextFileName(const TEJTDIndex& h) {
    // Z reports (AType 2) are named by Z1Count and all others by SNo. AType 1 on 2024-06-01 with
    // SNo 42 gives "20240601_42_S.txt". Unlisted types get 'X'.
    const char kind = h.AType == 1                   ? 'S'
                      : h.AType == 2                 ? 'Z'
                      : h.AType == 4 || h.AType == 8 ? 'N'
                      : h.AType == 6                 ? 'T'
                      : h.AType == 7                 ? 'C'
                                                     : 'X';
    char name[96];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%lld_%c.txt", 2000 + h.year, h.month, h.day,
                  h.AType == 2 ? static_cast<long long>(h.Z1Count) : static_cast<long long>(h.SNo),
                  kind);
    return name;
}

// Multi-row inserts, a few hundred rows per statement.
class TInserts {
public:
    // The head is written before the first row of each statement, later rows follow after ",\n",
    // and ";" ends the statement after 400 rows or on Flush. 1000 rows give statements of 400, 400
    // and 200 rows. The destructor flushes, so each scope's last statement is closed when the
    // scope ends.
    TInserts(std::FILE* out, const char* head) : out_(out), head_(head) {}
    ~TInserts() { Flush(); }
    void Row(const std::string& values) {
        std::fputs(rows_ == 0 ? head_ : ",\n", out_);
        std::fputc('(', out_);
        std::fputs(values.c_str(), out_);
        std::fputc(')', out_);
        if (++rows_ == 400) Flush();
    }
    void Flush() {
        // With no pending rows nothing is written, so an empty TInserts or a second Flush adds no
        // stray ";".
        if (rows_ != 0) std::fputs(";\n", out_);
        rows_ = 0;
    }

private:
    std::FILE* out_;
    const char* head_;
    int rows_ = 0;
};

// name is relative to the text folder, and content is the document's lines joined with CRLF.
struct TTextFile {
    std::string name;
    std::string content;
};

// What the floor writes, prepared from the card before any timing.
struct TFloorInput {
    std::vector<TTextFile> texts;
    uintmax_t textBytes = 0;
    std::string rowsSql;   // the inserts
    std::string sqlTables; // driver files for sqlite3: schema, inserts, commit
    std::string sqlIndexesFirst;
    std::string sqlIndexesAfter;
    uintmax_t sqlBytes = 0;
    // Read back from the decoded card, for checking the load and the searches.
    long documents = 0, sales = 0, nips = 0, zreports = 0, files = 0, damaged = 0;
    size_t cardBytes = 0, largestFile = 0;
    long monthDocuments = 0;          // documents of MonthNumber
    // Duplicate names collapse, and the rate A sale search must return one row per distinct name.
    std::set<std::string> rateANames; // articles sold at rate A
};

// Decodes the card the way a load does and writes out its rows as SQL and its documents as text.
TFloorInput PrepareFloor(const std::string& folder, const std::string& root,
                         const std::string& textFolder) {
    // Throws runtime_error if the rows file cannot be created. Each table's inserts sit in their
    // own scope, so the TInserts destructor closes the last statement before the next table
    // begins.
    TFloorInput in;
    const TCarrierFolder carrier = ParseCarrierFolder(folder);
    const std::string fiscalCode = carrier.fiscalCode;
    const int carrierNo = carrier.carrierNo;
    char sourceText[64];
    // %.3d pads the carrier number to three digits, so carrier 7 gives "<code>/007".
    std::snprintf(sourceText, sizeof sourceText, "%s/%.3d", fiscalCode.c_str(), carrierNo);
    const std::string source = Quoted(sourceText), code = Quoted(fiscalCode);
    const std::string carrierText = std::to_string(carrierNo);

    in.rowsSql = root + "/rows.sql";
    std::FILE* out = std::fopen(in.rowsSql.c_str(), "w");
    if (!out) throw std::runtime_error(in.rowsSql + ": " + std::strerror(errno));
    {
        // The Directorys row is stamped with the current local time. tm_year counts from 1900, so
        // subtracting 100 gives the year from 2000 that DateTime expects.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        // A temporary object, destroyed at the end of this statement, so its single row is closed
        // with ";" immediately.
        TInserts(out, "insert into Directorys (ADate, Directory, FiscalCode, CarrierNo) values\n")
            .Row(Fields({Quoted(DateTime(local.tm_year - 100, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min)),
                         Quoted(folder), code, carrierText}));
    }
    TFilesIndex index;
    index.LoadIndexFile(IndexFilePath(folder));
    {
        TInserts rows(out, "insert into FilesIndex (ADate, SNo, SNOEND, Z1Count, AType, fileName, "
                           "CarrierNo, FiscalCode) values\n");
        for (const TFilesItem& e : index)
            rows.Row(Fields({Quoted(DateTime(e.year, e.month, e.day, e.hour, e.min)), Int(e.SNo),
                             Int(e.SNoEnd), Int(e.Z1Count), Int(e.AType),
                             Quoted(DataFilePath(folder, e.Z1Count)), carrierText, code}));
    }
    TSdCardData card;
    for (const TFilesItem& entry : index) {
        const TReadOutcome outcome = card.ReadFile(DataFilePath(folder, entry.Z1Count));
        ++in.files;
        // Only a damaged outcome, a missing file or an unreadable file counts here, a narrower
        // rule than bench_decode's "any stop but the daily report".
        in.damaged += outcome.Damaged() || outcome.stop == TReadOutcome::Stop::NotFound ||
                              outcome.stop == TReadOutcome::Stop::Unreadable
                          ? 1
                          : 0;
        in.cardBytes += card.Content().size();
        in.largestFile = std::max(in.largestFile, card.Content().size());
        // Per file in the order the load stores them: documents, Z reports, sale lines, NIPs.
        {
            TInserts rows(out, "insert into TRADESTARTFMT (SaleDate, SNo, SNo_1, Z1Count, iType, "
                               "iTypeName, CarrierNo, txtfile, FiscalCode, FSource) values\n");
            for (const TReceipt& doc : card.Receipts) {
                const TEJTDIndex& h = doc.EJHeadInfo;
                TTextFile text{TextFileName(h), {}};
                // Every line, the last included, ends with CRLF.
                for (const std::string& line : doc.Strings)
                    text.content += line + "\r\n";
                char number[32];
                // %.4lld pads to at least four digits: 42 becomes "0042", and 12345 stays as it
                // is.
                std::snprintf(number, sizeof number, "%.4lld", static_cast<long long>(h.SNo));
                rows.Row(Fields({Quoted(DateTime(h.year, h.month, h.day, h.hour, h.min)),
                                 Int(h.SNo), Quoted(number), Int(h.Z1Count), Int(h.AType),
                                 Quoted(TypeNameOf(Language(), h.AType)), carrierText,
                                 Quoted(textFolder + "/" + text.name), code, source}));
                ++in.documents;
                in.monthDocuments += h.month == MonthNumber ? 1 : 0;
                in.textBytes += text.content.size();
                in.texts.push_back(std::move(text));
            }
        }
        {
            TInserts rows(out, "insert into ZTbl (ADateTime, Z1Count, TaxAmts0, TaxAmts1, "
                               "TaxAmts2, TaxAmts3, TaxAmts4, TaxAmts5, TaxAmts6, TaxAmts7, "
                               "TaxAmts8, TaxIndex, ReceiptCnt, VoidCnt, ChangeCnt, DFRSha1, "
                               "SHA1, NetSale, VoidAmt) values\n");
            for (const TEpromZ1rep& z : card.Z1Reps) {
                rows.Row(
                    Fields({Quoted(DateTime(z.Year, z.Month, z.Day, 0, 0)), Int(z.Z1Count),
                            Real(z.TaxAmts(0)), Real(z.TaxAmts(1)), Real(z.TaxAmts(2)),
                            Real(z.TaxAmts(3)), Real(z.TaxAmts(4)), Real(z.TaxAmts(5)),
                            Real(z.TaxAmts(6)), Real(z.TaxAmts(7)), Real(z.TaxAmts(8)),
                            Int(z.TaxIndex), Int(z.ReceiptCnt), Int(z.VoidCnt), Int(z.ChangeCnt),
                            Quoted(z.DFRSha1), Quoted(z.SHA1), Real(z.NetSale), Real(z.VoidAmt)}));
                ++in.zreports;
            }
        }
        {
            TInserts rows(out, "insert into PLUSALEFMT (ID, barcode, UnitPrice, qty, amount, dep, "
                               "TaxIdx, TaxRate, Name, UnitName, z1count, Taxname, description, "
                               "FSource) values\n");
            for (const TPLUSalefmt& s : card.PLUSales) {
                // The printed form the load stores: name, blanks, quantity x price, amount, rate.
                char tail[96];
                std::snprintf(tail, sizeof tail, "%.3f%s x%.2f %.2f%s", s.qty, s.Unitname.c_str(),
                              s.UnitPrice, s.amount, s.TaxStr.c_str());
                // Blanks pad name plus tail to 40 characters: a 12-character name and a
                // 20-character tail get 8 blanks between them. When the two together reach 40 or
                // more, no blank is added.
                const int blanks =
                    std::max(0, 40 - static_cast<int>(s.name.size() + std::strlen(tail)));
                const std::string description =
                    s.name + std::string(static_cast<size_t>(blanks), ' ') + tail;
                rows.Row(Fields({Int(s.ID), Quoted(s.barcode), Real(s.UnitPrice), Real(s.qty),
                                 Real(s.amount), Int(s.dep), Int(s.TaxIdx), Real(s.TaxRate),
                                 Quoted(s.name), Quoted(s.Unitname), Int(s.Z1Count),
                                 Quoted(s.TaxStr), Quoted(description), source}));
                ++in.sales;
                if (s.TaxStr == "A") in.rateANames.insert(s.name);
            }
        }
        {
            TInserts rows(out, "insert into NipSale (Sno, CustomerNIP, FSource) values\n");
            // Entries with an empty CustomerNip get no row and are not counted in nips.
            for (const TNipSalefmt& n : card.NipSales)
                if (!n.CustomerNip.empty()) {
                    rows.Row(Fields({Int(n.sno), Quoted(n.CustomerNip), source}));
                    ++in.nips;
                }
        }
    }
    std::fclose(out);
    // Size of the inserts alone, without the schema or the drivers.
    in.sqlBytes = fs::file_size(in.rowsSql);

    // Writes a sqlite3 script. ".bail on" stops at the first error, and begin/commit puts schema,
    // inserts and indexes into one transaction. All three drivers .read the same rows file, so
    // they differ only in whether indexes are created before the rows, after them, or not at all.
    auto driver = [&](const std::string& name, bool indexesFirst, bool indexesAfter) {
        const std::string path = root + "/" + name;
        std::ofstream sql(path);
        sql << ".bail on\nbegin;\n";
        for (const char* t : Tables)
            sql << t << ";\n";
        if (indexesFirst)
            for (const char* i : Indexes)
                sql << i << ";\n";
        sql << ".read " << in.rowsSql << "\n";
        if (indexesAfter)
            for (const char* i : Indexes)
                sql << i << ";\n";
        sql << "commit;\n";
        return path;
    };
    in.sqlTables = driver("tables.sql", false, false);
    in.sqlIndexesFirst = driver("indexes-first.sql", true, false);
    in.sqlIndexesAfter = driver("indexes-after.sql", false, true);
    return in;
}

// ------------------------------------------------------------ timed steps

// Best of several timed runs of one step, with the time of every run.
struct TBest {
    // best starts huge so the first Add always replaces it, and all keeps every run in order for
    // Runs().
    double best = 1e300;
    std::vector<double> all;
    void Add(double seconds) {
        best = std::min(best, seconds);
        all.push_back(seconds);
    }
    std::string Runs() const {
        std::string text;
        for (double s : all) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", text.empty() ? "" : " ", s);
            text += one;
        }
        return text;
    }
};

// Clears the step's output (not timed), flushes the dirty pages of earlier steps, then times it.
double Timed(const fs::path& clear, const std::function<void()>& step) {
    std::error_code ec;
    fs::remove_all(clear, ec);
    ::sync();
    const auto start = Clock::now();
    step();
    return Since(start);
}

// The text files as plainly as they can be written: open, one write, close.
void WriteTexts(const std::string& folder, const std::vector<TTextFile>& texts) {
    // Throws on a failed open or a short write.
    fs::create_directories(folder);
    for (const TTextFile& t : texts) {
        const std::string path = folder + "/" + t.name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, t.content.data(), t.content.size()) !=
                          static_cast<ssize_t>(t.content.size()))
            throw std::runtime_error(path + ": " + std::strerror(errno));
        ::close(fd);
    }
}

struct TSummary {
    // -1 marks a number that was not parsed, and read is true only when all six were.
    long folders = -1, files = -1, documents = -1, sales = -1, nip = -1, zreports = -1;
    bool read = false;
};

// Finds "folders=" anywhere in the output and needs all six fields in exactly this order.
TSummary ParseSummary(const std::string& out) {
    TSummary s;
    const size_t at = out.find("folders=");
    if (at != std::string::npos)
        s.read =
            std::sscanf(out.c_str() + at,
                        "folders=%ld files=%ld documents=%ld sales=%ld nip=%ld zreports=%ld",
                        &s.folders, &s.files, &s.documents, &s.sales, &s.nip, &s.zreports) == 6;
    return s;
}

std::string SummaryLine(const std::string& out) {
    const size_t at = out.find("folders=");
    if (at == std::string::npos) return "(no summary line)";
    // When no newline follows, find returns npos and substr takes the rest of the output.
    return out.substr(at, out.find('\n', at) - at);
}

const char* Met(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    // As launcher, argv[2] is the result file and everything from argv[3] on is the command.
    if (argc >= 4 && std::strcmp(argv[1], MeasureOption) == 0)
        return MeasureChild(argv[2], argv + 3);
    long receipts = 0;
    bool keep = false;
    if (!ejw::ParseYearCardArgs(argc, argv, receipts, keep)) return 2;
    std::error_code ec;
    // torvaej-cli is expected beside this binary, found through /proc/self/exe.
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    const std::string cli = (fs::path(self).parent_path() / "torvaej-cli").string();
    if (::access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: not found; build the torvaej-cli target\n", cli.c_str());
        return 1;
    }
    // Checked up front so a missing shell fails before the card is written.
    if (!Run({"sqlite3", "-version"}).ok) {
        std::fprintf(stderr, "the sqlite3 shell is needed for the floor\n");
        return 1;
    }

    const char* tmpdir = std::getenv("TMPDIR");
    std::string root = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/bench_load.XXXXXX";
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = root + "/" + FolderName;
    const std::string home = root + "/home";
    const std::string floor = root + "/floor";
    // Mirrors where the load puts a card's text files under its home's temp folder, here under the
    // floor folder.
    const std::string textFolder =
        floor + "/temp/" +
        TextFolderName(ParseCarrierFolder(folder).fiscalCode, ParseCarrierFolder(folder).carrierNo);
    const std::string floorDb = floor + "/db.sqlite";
    const std::string copyRoot = root + "/copy";
    const std::string childErr = root + "/stderr.txt";
    const std::string measured = root + "/measured.txt";

    auto start = Clock::now();
    const TCounts written = WriteCard(folder, receipts);
    std::printf("card: %s, %d data files, %ld receipts, %ld sale lines, %ld buyer NIPs, written "
                "in %.1f s\n",
                folder.c_str(), Days, written.Receipts, written.SaleLines, written.Nips,
                Since(start));
    std::fflush(stdout);
    start = Clock::now();
    // The floor input, including every text file's content, stays in memory through all rounds.
    // This is why the load is measured through a launcher that starts small.
    const TFloorInput in = PrepareFloor(folder, root, textFolder);
    std::printf("floor input: %ld text files of %.1f MB, %.1f MB of SQL inserts, prepared in "
                "%.1f s (not timed)\n",
                static_cast<long>(in.texts.size()), static_cast<double>(in.textBytes) / 1e6,
                static_cast<double>(in.sqlBytes) / 1e6, Since(start));
    std::fflush(stdout);
    int rc = 0;
    // On a mismatch rc becomes 1, so the rounds loop never starts and only the cleanup runs.
    if (in.files != Days || in.damaged != 0 || in.documents != written.Documents() ||
        in.sales != written.SaleLines || in.nips != written.Nips ||
        in.zreports != written.ZReports) {
        std::printf("FAIL: the card decodes to %ld files (%ld damaged), %ld documents, %ld sales, "
                    "%ld NIPs, %ld Z reports\n",
                    in.files, in.damaged, in.documents, in.sales, in.nips, in.zreports);
        rc = 1;
    }

    TBest load, copy, texts, sqlTables, sqlIndexesFirst, sqlIndexesAfter;
    double peakRss = 0, launcherRss = 0;
    std::string loadOut;
    // Any output on stdout also counts as failure, and the stderr file's text is added to the
    // message.
    auto sqlite = [&](const std::string& driver) {
        const TRun r = Run({"sqlite3", floorDb}, driver, childErr);
        if (!r.ok || !r.out.empty())
            throw std::runtime_error("sqlite3 < " + driver + " failed: " + r.out +
                                     FileText(childErr));
    };
    try {
        for (int round = 0; round < Rounds && rc == 0; ++round) {
            TRun r;
            // Timed clears home first, so every load starts in a fresh HOME. Its own wall time is
            // discarded, and the launcher's figure is used instead, so the launcher's start-up is
            // not counted.
            Timed(home, [&] {
                // The launcher gets measured at argv[2] and the command "cli --home home load
                // folder" from argv[3] on.
                r = Run({self, MeasureOption, measured, cli, "--home", home, "load", folder}, {},
                        childErr);
            });
            double seconds = 0, childMB = 0, launcherMB = 0;
            if (std::FILE* m = std::fopen(measured.c_str(), "r")) {
                // A result that does not parse leaves seconds at 0, and that aborts the rounds
                // with an exception just below.
                if (std::fscanf(m, "%lf %lf %lf", &seconds, &childMB, &launcherMB) != 3)
                    seconds = 0;
                std::fclose(m);
            }
            if (seconds <= 0) throw std::runtime_error("the load was not measured");
            load.Add(seconds);
            peakRss = std::max(peakRss, childMB);
            launcherRss = std::max(launcherRss, launcherMB);
            loadOut = r.out;
            const TSummary s = ParseSummary(r.out);
            // Each count in the load's summary line must equal what the writer put on the card,
            // and exactly one folder must be loaded.
            if (!r.ok || !s.read || s.folders != 1 || s.files != Days ||
                s.documents != written.Documents() || s.sales != written.SaleLines ||
                s.nip != written.Nips || s.zreports != written.ZReports) {
                std::printf("FAIL: load exited with %d and printed \"%s\"; the card holds "
                            "folders=1 files=%d documents=%ld sales=%ld nip=%ld zreports=%ld\n%s",
                            r.exitCode, SummaryLine(r.out).c_str(), Days, written.Documents(),
                            written.SaleLines, written.Nips, written.ZReports,
                            FileText(childErr).c_str());
                rc = 1;
                break;
            }
            copy.Add(Timed(copyRoot, [&] {
                fs::create_directories(copyRoot);
                fs::copy(folder, copyRoot + "/" + FolderName, fs::copy_options::recursive);
            }));
            // Clearing the whole floor folder also removes the previous round's text files and
            // database.
            texts.Add(Timed(floor, [&] { WriteTexts(textFolder, in.texts); }));
            // The database goes beside the text files, as the load's does.
            sqlTables.Add(Timed(floorDb, [&] { sqlite(in.sqlTables); }));
            sqlIndexesFirst.Add(Timed(floorDb, [&] { sqlite(in.sqlIndexesFirst); }));
            sqlIndexesAfter.Add(Timed(floorDb, [&] { sqlite(in.sqlIndexesAfter); }));
        }
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        rc = 1;
    }

    if (rc == 0) {
        // The database size includes its -wal and -shm companions. One that does not exist sets ec
        // and adds 0.
        const auto [loadFiles, loadTextBytes] = TreeSize(home + "/temp");
        uintmax_t loadDbBytes = 0;
        for (const char* suffix : {"", "-wal", "-shm"})
            loadDbBytes += fs::file_size(home + "/data/db.sqlite" + suffix, ec) * (ec ? 0 : 1);
        // For example, copy 0.5 s, texts 1.2 s and indexes after the rows 0.8 s give a floor of
        // 2.5 s. A 4 s load then has a ratio of 1.6 and meets a goal of 2.
        const double floorTables = copy.best + texts.best + sqlTables.best;
        // The cheaper of the two ways of getting the indexes counts as the floor.
        const double sqlIndexes = std::min(sqlIndexesFirst.best, sqlIndexesAfter.best);
        const double floorIndexes = copy.best + texts.best + sqlIndexes;
        const double ratio = load.best / floorIndexes;
        std::printf("load: %s\n", SummaryLine(loadOut).c_str());
        std::printf("load: wrote %ld text files of %.1f MB and %.1f MB of database; the floor "
                    "writes %ld of %.1f MB and %.1f MB\n",
                    loadFiles, static_cast<double>(loadTextBytes) / 1e6,
                    static_cast<double>(loadDbBytes) / 1e6, static_cast<long>(in.texts.size()),
                    static_cast<double>(in.textBytes) / 1e6,
                    static_cast<double>(fs::file_size(floorDb, ec)) / 1e6);
        std::printf("load wall time: %.2f s best of %d (runs %s s); peak RSS %.1f MB (spawned "
                    "from a %.1f MB process); card %.1f MB, largest data file %.3f MB\n",
                    load.best, Rounds, load.Runs().c_str(), peakRss, launcherRss,
                    static_cast<double>(in.cardBytes) / 1e6,
                    static_cast<double>(in.largestFile) / 1e6);
        const std::pair<const char*, const TBest*> steps[] = {
            {"(a) copy of the card folder", &copy},
            {"(b) the text files, one write each", &texts},
            {"(c) sqlite3, one transaction, tables only", &sqlTables},
            {"(c) sqlite3, indexes kept while inserting", &sqlIndexesFirst},
            {"(c) sqlite3, indexes built after the rows", &sqlIndexesAfter},
        };
        for (const auto& [what, t] : steps)
            std::printf("floor %-43s %6.2f s best of %d (runs %s s)\n", what, t->best, Rounds,
                        t->Runs().c_str());
        std::printf("floor a+b+c without indexes: %.2f s; with the same indexes (the cheaper way): "
                    "%.2f s\n",
                    floorTables, floorIndexes);
        std::printf("load / floor: %.2f x the floor with indexes (%.2f x the floor without)\n",
                    ratio, load.best / floorTables);
        std::printf("goal: load within %.0fx of the floor with the same indexes: %s (%.2f s vs "
                    "%.2f s)\n",
                    GoalRatio, Met(ratio <= GoalRatio), load.best, GoalRatio * floorIndexes);
        std::fflush(stdout);
    }

    // The searches, on the index the last load wrote.
    if (rc == 0) {
        ::setenv("TORVAEJ_HOME", home.c_str(), 1);
        auto report = [&](const char* what, TBest& t, double first, long rows, long expected,
                          const char* how) {
            std::printf(
                "search %s: %.1f ms best of %d (first %.1f ms), %ld rows%s; goal < %.0f ms: "
                "%s\n",
                what, t.best * 1e3, SearchAttempts, first * 1e3, rows, how, SearchGoalMs,
                Met(t.best * 1e3 < SearchGoalMs));
            if (rows != expected) {
                std::printf("FAIL: %ld rows expected\n", expected);
                rc = 1;
            }
        };
        // The rate A search must return one row per distinct article name sold at that rate.
        const long saleRows = static_cast<long>(in.rateANames.size());
        // Created before any database work, as the Qt SQL layer expects a core application.
        QCoreApplication app(argc, argv);
        try {
            TEJDatabase database(home + "/data/db.sqlite", "bench_load");
            database.Open();
            const QSqlDatabase db = database.Connection();
            TBest sales, named, docs;
            long salesFound = 0, namedFound = 0, docsFound = 0;
            // Each attempt runs all three searches in turn. The first attempt meets colder caches,
            // and its time is printed apart as "first".
            for (int i = 0; i < SearchAttempts; ++i) {
                TSaleFilter f; // kind 0, rate A, any NIP, no dates
                const auto t0 = Clock::now();
                salesFound = static_cast<long>(RunSaleTotals(db, f, {}).rows.size());
                sales.Add(Since(t0));
                // Typed in lower case, found in capitals: every name is folded.
                TSaleFilter byName;
                byName.kind = 1;
                // A lower-case fragment that must match exactly one article once names are
                // case-folded.
                byName.namePart = "żółt";
                const auto t2 = Clock::now();
                namedFound = static_cast<long>(RunSaleTotals(db, byName, {}).rows.size());
                named.Add(Since(t2));
                TReportFilter r;
                r.byDate = true;
                r.from = QDate::fromString(MonthFrom, "yyyy-MM-dd");
                r.to = QDate::fromString(MonthTo, "yyyy-MM-dd");
                const auto t1 = Clock::now();
                docsFound = static_cast<long>(RunReportSearch(db, r, {}).rows.size());
                docs.Add(Since(t1));
            }
            report("of sales at rate A (any NIP, no dates)", sales, sales.all.front(), salesFound,
                   saleRows, ", in-process");
            report("of an article's rates by name, letter case ignored", named, named.all.front(),
                   namedFound, 1, ", in-process");
            report("of the Report by date (one month)", docs, docs.all.front(), docsFound,
                   in.monthDocuments, ", in-process");
        } catch (const std::exception& e) {
            std::printf("FAIL: %s\n", e.what());
            rc = 1;
        }
    }

    // The whole temporary root goes unless --keep was given, and an error while removing it is
    // ignored.
    if (keep)
        std::printf("kept %s\n", root.c_str());
    else
        fs::remove_all(root, ec);
    return rc;
}
