// torvaej-cli: the headless face of TorvaEJ. Every command runs the same
// classes as the desktop program's pages.

#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "devicelib/ecc.h"
#include "devicelib/textexport.h"
#include "ejdb/cardload.h"
#include "ejdb/database.h"
#include "ejdb/loadstate.h"
#include "ejdb/searches.h"
#include "ejrecords/codepage.h"
#include "ejrecords/doctypes.h"
#include "ejrecords/files.h"
#include "ejrecords/language.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"
#include "mainwindow/device.h"
#include "verify/audit.h"
#include "verify/history.h"
#include "verify/verification.h"

using namespace torvaej;

namespace {

// Exit codes shared by every command: 0 when the command did its work, 1 when it ran but something
// failed or was found, 2 when the command line itself was wrong. main returns them unchanged.
constexpr int kDone = 0, kFailed = 1, kUsage = 2;

// Thrown for a bad command line. main catches it before the general std::exception handler, prints
// the command's own help text after the message and exits with kUsage instead of kFailed.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Text for people: UTF-8 inside, the terminal's encoding outside.

// The register's code page, from duDezaro.ini or --code-page.
const TCodePageConverter& Journal() {
    // The static is built once, on the first call, from the code page in effect then. main must
    // apply --code-page to Settings() before any command calls Journal(); a later change would not
    // reach the converter.
    static const TCodePageConverter converter(Settings().CodePage);
    return converter;
}

// UTF-8 to standard output and standard error, in the terminal's encoding.
void Out(const std::string& utf8) {
    // Writes exactly what it is given, so callers add their own line ends. Err below always
    // appends one.
    const std::string text = Utf8ToTerminal(utf8);
    std::fwrite(text.data(), 1, text.size(), stdout);
}
void Err(const std::string& utf8) {
    // Every message gets its own line on standard error after conversion, so callers pass a
    // message without a trailing newline.
    const std::string text = Utf8ToTerminal(utf8) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}
// A text typed on the command line, as UTF-8.
std::string Typed(const std::string& argument) {
    // Used for the free text of options (names, rates, NIPs, article names) so that they compare
    // with the UTF-8 texts of the index.
    return TerminalToUtf8(argument);
}

// Besides the help texts, the keys are the list of known commands: main rejects any command
// missing here, and every key has a matching handler in kCommands. Each text ends with a newline,
// so texts can be printed one after another.
const std::map<std::string, std::string> kHelp = {
    {"load", "load FOLDER...\n"
             "  Registers each FOLDER and its direct sub-folders that hold INDEX.HEX and loads\n"
             "  them all into the search index (every table emptied first). Every FOLDER is\n"
             "  checked first: a bad one changes nothing. One load at a time per program\n"
             "  folder. Prints folders=N files=N documents=N sales=N nip=N zreports=N;\n"
             "  exit code 1 when anything could not be stored (the reasons on standard error).\n"
             "  Searches warn while the index does not hold a whole load.\n"},
    {"docs", "docs [--type ITEM] [--carrier N] [--date FROM TO] [--numbers FROM TO]\n"
             "  Report search. ITEM is the type box item 0-6 (0 all, 1 receipts, 2 Z reports,\n"
             "  3 tax rate changes, 4 currency changes, 5 non-fiscal, 6 all fiscal); dates\n"
             "  yyyy-mm-dd, whole days. Prints TSV: SaleDate iTypeName SNo_1 CarrierNo FiscalCode "
             "txtfile\n"},
    {"show", "show [docs filters] [--rows I,J,...] [--raw]\n"
             "  Joins the text files of the found documents (rows counted from 0; all when\n"
             "  --rows is absent) into EJData.txt in the program folder (when it can be written)\n"
             "  and prints them as the text view shows them; --raw prints the stored bytes\n"
             "  unchanged instead (for a file or a printer).\n"},
    {"sales", "sales [--kind 0|1] [--rate X] [--name PART] [--nip any|without|with-any|with=NIP]\n"
              "      [--date FROM TO]\n"
              "  Article totals: kind 0 sales at tax rate X (default A), kind 1 the rates of\n"
              "  each article. Prints TSV: Name TaxName ItemCount\n"},
    {"sales-lines", "sales-lines [--nip ...] [--include-canceled] NAME...\n"
                    "  Every receipt line of the named articles. Prints TSV:\n"
                    "  SaleDate Sno TaxName description FSource Status\n"},
    {"verify", "verify FILE --device CODE13 [--machine-type 0|1|2] [--carrier N] [--check-result]\n"
               "  Checks the control number of every receipt and Z report of a journal text\n"
               "  (EJData.txt, Receipt.txt). Prints checked=N failed=M, then per failed document\n"
               "  Number Date Time IsZReport (TAB separated); --check-result writes the .crd file\n"
               "  for the device into the program folder and prints its path.\n"},
    {"raw", "raw FILE [--machine-type 0|1|2]\n"
            "  Decodes a raw data file read from the device into Receipt.txt in the program\n"
            "  folder. Prints fiscal=CODE lines=N; damage is reported on standard error.\n"},
    {"history",
     "history FOLDER\n"
     "  Turns the device's history files (History.hex and SaleFM.hex in FOLDER,\n"
     "  Control.hex in its parent) into HistoryData.txt in the program folder; prints its path.\n"},
    {"device",
     "device test [CONNECTION]\n"
     "  Connection test with the settings of duDezaro.ini.\n"
     "device read-date FROM TO FILE [--doc-type N] [--dpc-only] [CONNECTION]\n"
     "device read-no FROM TO FILE [--doc-type N] [--dpc-only] [CONNECTION]\n"
     "  Reads the documents between two dates (yyMMddhhnn) or numbers into FILE as the\n"
     "  EJ Reader page does, then decodes FILE into Receipt.txt; prints fiscal=CODE\n"
     "  lines=N and the packet numbers on standard error. N: 0 all, 1 fiscal receipts,\n"
     "  2 Z reports, 4 non-fiscal, 6 tax rate changes, 7 currency changes; --dpc-only\n"
     "  reads that kind only.\n"
     "device firmware FILE [CONNECTION]\n"
     "  Sends a program image to the register over its serial port and prints each\n"
     "  status as the download goes. Exit code 0 only when the download completed.\n"
     "device exec ID [PARAMS] [CONNECTION]\n"
     "  Runs one command of the device's command table and prints its reply.\n"
     "device commands\n"
     "  Prints the command table: Id Extra Code Description.\n"
     "  CONNECTION overrides the settings: --port P (serial line), --baud N, --udp IP.\n"},
    {"convert", "convert ecc SOURCE TARGET\n"
                "  Error-corrected journal image to a record file, single-bit errors repaired.\n"
                "  Prints records=N unrepaired=M; each block that could not be repaired is\n"
                "  named on standard error.\n"
                "convert fm SOURCE TARGET\n"
                "  Fiscal memory file to a TAB-separated table, amounts with the decimal\n"
                "  separator of the user's locale.\n"
                "convert ej SOURCE TARGET\n"
                "  Raw journal dump to the lines it printed. Prints lines=N.\n"
                "  No device is needed for any of them.\n"},
    {"audit", "audit FOLDER... [--csv FILE] [--machine-type 0|1|2]\n"
              "  Checks whole cards without a device: every control number, gaps and repeats in\n"
              "  document numbers and Z report counters, data files the index lists but the card\n"
              "  lacks, an index that is empty, unreadable or not a file, and data files the\n"
              "  index does not list (checked too). Exit code 1 when anything was found.\n"},
};

// std::map iterates its keys in sorted order, so commands are listed alphabetically (audit,
// convert, device, ...) rather than in the order written above.
void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: torvaej-cli [--home DIR] [--code-page NAME] COMMAND ...\n\n"
                      "--code-page: the register's code page for this run (windows-1250, cp852,\n"
                      "mazovia); duDezaro.ini's CodePage otherwise. Texts are read and printed in\n"
                      "the terminal's encoding.\n\ncommands:\n");
    for (const auto& [name, text] : kHelp)
        std::fprintf(out, "%s", text.c_str());
    std::fprintf(out, "\n'torvaej-cli COMMAND --help' shows one command.\n");
}

// Arguments after the command, consumed option by option.
class Args {
public:
    // Arguments are consumed from the front with i_. Peek reads the current one without checking,
    // so callers must test Empty first. Next throws a UsageError naming what was expected once the
    // list runs out.
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
    bool Empty() const { return i_ >= args_.size(); }
    const std::string& Peek() const { return args_[i_]; }
    std::string Next(const char* what) {
        if (Empty()) throw UsageError(std::string("missing ") + what);
        return args_[i_++];
    }

private:
    std::vector<std::string> args_;
    size_t i_ = 0;
};

// The format must match the whole text. Anything QDate does not accept, including impossible days,
// becomes a UsageError that quotes the typed text.
QDate ParseDate(const std::string& text) {
    const QDate d = QDate::fromString(QString::fromStdString(text), "yyyy-MM-dd");
    if (!d.isValid()) throw UsageError("'" + text + "' is not a date of the form yyyy-mm-dd");
    return d;
}

int ParseInt(const std::string& text, const char* what) {
    // A value TryStrToInt rejects becomes a UsageError that names the option, e.g. "--carrier: 'x'
    // is not a whole number".
    const std::optional<int32_t> v = TryStrToInt(text);
    if (!v) throw UsageError(std::string(what) + ": '" + text + "' is not a whole number");
    return *v;
}

// Takes one option of the Report filters when it is next; false otherwise.
bool TakeReportOption(Args& a, TReportFilter& f) {
    // Peek needs a remaining argument; both callers loop only while the list is not empty. When
    // the next word is not a report option, nothing is consumed, so the caller can try its own
    // options on the same word.
    const std::string opt = a.Peek();
    if (opt == "--type") {
        // Drops the option name itself; the empty label is never shown, because Peek has just
        // proved an argument is there.
        a.Next("");
        f.typeItem = ParseInt(a.Next("type item"), "--type");
        if (f.typeItem < 0 || f.typeItem > 6) throw UsageError("--type takes an item from 0 to 6");
    } else if (opt == "--carrier") {
        a.Next("");
        f.carrierNo = ParseInt(a.Next("carrier number"), "--carrier");
    } else if (opt == "--date") {
        a.Next("");
        f.byDate = true;
        f.from = ParseDate(a.Next("first date"));
        f.to = ParseDate(a.Next("last date"));
    } else if (opt == "--numbers") {
        a.Next("");
        f.byNumbers = true;
        // The numbers stay text in the filter. The loop below only checks them: a blank bound
        // passes, and any other bound must parse as a whole number after trimming, or the command
        // stops with a usage error.
        f.numberFrom = a.Next("first number");
        f.numberTo = a.Next("last number");
        for (const std::string* n : {&f.numberFrom, &f.numberTo})
            if (!Trim(*n).empty()) ParseInt(std::string(Trim(*n)), "--numbers");
    } else {
        return false;
    }
    return true;
}

void TakeNipOption(Args& a, TSaleFilter& f) {
    // Consumes the value that follows --nip. For "with=123" the prefix test matches at position 0,
    // and the NIP "123" is taken after the five characters of "with=". "with=" alone leaves an
    // empty NIP.
    const std::string kind = a.Next("NIP kind");
    if (kind == "any")
        f.nip = TNipKind::Any;
    else if (kind == "without")
        f.nip = TNipKind::Without;
    else if (kind == "with-any")
        f.nip = TNipKind::WithAny;
    else if (kind.rfind("with=", 0) == 0) {
        f.nip = TNipKind::WithSelected;
        f.customerNip = Typed(kind.substr(5));
    } else
        throw UsageError("--nip takes any, without, with-any or with=NIP");
}

std::string Tsv(std::initializer_list<std::string> fields) {
    // Joins the fields with tabs and ends with a newline. Tabs and line breaks inside a field
    // become spaces, so "a\tb" gives the column text "a b" and each row stays one line with a
    // fixed column count.
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += '\t';
        // Journal texts may hold any byte; the columns must stay columns.
        for (char c : f)
            line += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    }
    return line + "\n";
}

// Commands that write into the program folder say so plainly when they cannot.
void RequireWritableFolder(const std::string& what) {
    // Makes the folder if it is missing; the error code is ignored because the access check below
    // decides. Failure throws runtime_error, so the command ends with kFailed and a message naming
    // the command that needed the folder.
    const std::string folder = ProgramFolder();
    std::error_code ec; // a new program folder is made at its first use
    std::filesystem::create_directories(folder, ec);
    if (::access(folder.c_str(), W_OK) != 0)
        throw std::runtime_error("the program folder " + folder + " cannot be written (" +
                                 ErrorText(errno) + "); " + what + " writes its files there");
}

// The search index, opened when a command first needs it: read-only for the
// searches (a program folder on read-only media will do), writable for a load.
class TIndex {
public:
    // For a search; says on standard error when the index may not show the whole card.
    QSqlDatabase Search() {
        // The first search opens the index read-only and prints any warning about an incomplete
        // load once. Later calls in the same run reuse that connection.
        if (!database_) {
            database_.emplace();
            database_->OpenReadOnly();
            const std::string warning =
                IndexWarning(database_->Connection(), database_->LockPath());
            if (!warning.empty()) std::fprintf(stderr, "warning: %s\n", warning.c_str());
        }
        return database_->Connection();
    }
    TEJDatabase& Writable() {
        // Checked before opening, so a load on an unwritable folder stops with a plain message.
        // Each call replaces any connection opened before; only Load calls this.
        RequireWritableFolder("a load");
        database_.emplace();
        database_->Open();
        for (const std::string& notice : database_->Notices())
            Err(notice);
        return *database_;
    }

private:
    // Empty until a command first asks for the index, so commands that never touch the index never
    // open it.
    std::optional<TEJDatabase> database_;
};

// A progress bar on standard error, only when it is a terminal.
bool ShowProgress(int done, int total) {
    // Draws nothing when standard error is redirected or the total is unknown. The return value is
    // always true. Example: done=5 of total=20 gives filled=5*40/20=10, so ten '#' and thirty
    // spaces. The final call with done==total ends the bar with a newline.
    if (!isatty(STDERR_FILENO) || total <= 0) return true;
    const int width = 40, filled = done * width / total;
    std::fprintf(stderr, "\r[%s%s] %d/%d files",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total);
    if (done == total) std::fprintf(stderr, "\n");
    return true;
}

int Load(Args& a, TIndex& index) {
    // Every remaining argument is a folder; load has no options.
    std::vector<std::string> folders;
    while (!a.Empty())
        folders.push_back(a.Next("folder"));
    if (folders.empty()) throw UsageError("load needs at least one folder");
    TEJDatabase& database = index.Writable();
    TIndexLoad load(database, LoadSetupOf(Settings(), Language()));
    // Progress is drawn while the files are read; problems are listed afterwards, one per line.
    const TLoadSummary summary = load.Loader().LoadFolders(folders, ShowProgress);
    for (const std::string& problem : summary.problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    // A refused load prints no counts, because the index was not loaded. Otherwise the counts come
    // from the index itself, and summary.ok alone decides the exit code.
    if (summary.refused) {
        std::fprintf(stderr, "%s\n", summary.message.c_str());
        return kFailed;
    }
    const TIndexCounts n = CountIndexRows(database.Connection());
    std::printf("folders=%d files=%d documents=%lld sales=%lld nip=%lld zreports=%lld\n",
                summary.folders, summary.files, n.documents, n.sales, n.nips, n.zreports);
    if (!summary.ok) std::fprintf(stderr, "%s\n", summary.message.c_str());
    return summary.ok ? kDone : kFailed;
}

std::optional<TReportResult> Search(const TReportFilter& filter, TIndex& index) {
    // Shared by docs and show, so both run the same report search and report a failed search the
    // same way.
    TReportResult result = RunReportSearch(index.Search(), filter, SearchTextsOf(Language()));
    if (!result.ok) {
        Err(result.message);
        return std::nullopt;
    }
    return result;
}

int Docs(Args& a, TIndex& index) {
    TReportFilter filter;
    // Only report options are accepted; any other word, even one without "--", is a usage error.
    while (!a.Empty())
        if (!TakeReportOption(a, filter)) throw UsageError("unknown option " + a.Peek());
    const auto result = Search(filter, index);
    if (!result) return kFailed;
    for (const TDocumentRow& r : result->rows)
        Out(Tsv({r.saleDate, r.typeName, r.number, std::to_string(r.carrierNo), r.fiscalCode,
                 r.textFile}));
    return kDone;
}

int Show(Args& a, TIndex& index) {
    TReportFilter filter;
    std::optional<std::vector<int>> rows;
    bool raw = false;
    // Report options are tried first and take their values. --raw and --rows are handled here; any
    // other word stops with a usage error. A repeated --rows starts a fresh list, so the last one
    // wins.
    while (!a.Empty()) {
        if (TakeReportOption(a, filter)) continue;
        if (a.Peek() == "--raw") {
            a.Next("");
            raw = true;
            continue;
        }
        if (a.Peek() != "--rows") throw UsageError("unknown option " + a.Peek());
        a.Next("");
        rows.emplace();
        const std::string list = a.Next("row list");
        // Splits on commas. For "0,2" the first pass reads "0" and the second reads "2". Then
        // start passes the end and the loop stops. Each piece must parse, so a stray comma gives a
        // usage error or whatever ParseInt makes of the empty text.
        for (size_t start = 0; start <= list.size();) {
            const size_t comma = std::min(list.find(',', start), list.size());
            rows->push_back(ParseInt(list.substr(start, comma - start), "--rows"));
            start = comma + 1;
        }
    }
    const auto result = Search(filter, index);
    if (!result) return kFailed;
    // EJData.txt as the Report page writes it, where the program folder allows.
    const bool writeFile = ::access(ProgramFolder().c_str(), W_OK) == 0;
    std::vector<TDocumentRow> selected;
    if (!rows) {
        selected = result->rows;
    } else {
        // The selection is held in the table's row order, whatever order was typed.
        std::vector<bool> chosen(result->rows.size(), false);
        // Any index outside the found rows stops the command before anything is written. Typing
        // "3,0,3" selects rows 0 and 3, once each, in table order.
        for (int i : *rows) {
            if (i < 0 || static_cast<size_t>(i) >= result->rows.size())
                throw UsageError("row " + std::to_string(i) + " is not among the " +
                                 std::to_string(result->rows.size()) + " documents found");
            chosen[static_cast<size_t>(i)] = true;
        }
        for (size_t i = 0; i < chosen.size(); ++i)
            if (chosen[i]) selected.push_back(result->rows[i]);
    }
    // Rebuilds the joined text of the selected documents even when the selection is empty. The
    // file is written only when the folder allowed it.
    const TShownText shown = RebuildShownText(selected, writeFile);
    if (!shown.ok) {
        std::fprintf(stderr, "%s\n", shown.message.c_str());
        return kFailed;
    }
    if (raw) {
        // The raw bytes skip code page and terminal conversion, so the output matches the stored
        // files byte for byte.
        std::fwrite(shown.text.data(), 1, shown.text.size(), stdout);
    } else {
        for (const std::string& line : shown.lines)
            Out(Journal().ToUtf8(ApplyDisplayRule(line).text) + "\n");
    }
    if (writeFile)
        std::fprintf(stderr, "written to %s\n", shown.path.c_str());
    else
        std::fprintf(stderr, "EJData.txt not written: the program folder cannot be written\n");
    return kDone;
}

int Sales(Args& a, TIndex& index) {
    TSaleFilter f;
    while (!a.Empty()) {
        // Every option here takes exactly one value after it, except --date, which takes two.
        const std::string opt = a.Next("option");
        if (opt == "--kind") {
            f.kind = ParseInt(a.Next("kind"), "--kind");
            if (f.kind != 0 && f.kind != 1) throw UsageError("--kind takes 0 or 1");
        } else if (opt == "--rate")
            f.rate = Typed(a.Next("rate"));
        else if (opt == "--name")
            f.namePart = Typed(a.Next("name part"));
        else if (opt == "--nip")
            TakeNipOption(a, f);
        else if (opt == "--date") {
            f.useDates = true;
            f.from = ParseDate(a.Next("first date"));
            f.to = ParseDate(a.Next("last date"));
        } else
            throw UsageError("unknown option " + opt);
    }
    // Any option not given keeps the TSaleFilter default, e.g. kind 0 and the rate the help names
    // as A.
    const TSaleTotalsResult result = RunSaleTotals(index.Search(), f, SearchTextsOf(Language()));
    if (!result.ok) {
        Err(result.message);
        return kFailed;
    }
    for (const TSaleTotal& t : result.rows)
        Out(Tsv({t.name, t.taxName, QuantityText(t.itemCount)}));
    return kDone;
}

int SalesLines(Args& a, TIndex& index) {
    TSaleFilter f;
    bool includeCanceled = false;
    std::vector<std::string> names;
    while (!a.Empty()) {
        // Words that start with "--" must be one of the two options. Every other word is an
        // article name, so names and options may be mixed in any order.
        const std::string arg = a.Next("argument");
        if (arg == "--nip")
            TakeNipOption(a, f);
        else if (arg == "--include-canceled")
            includeCanceled = true;
        else if (arg.rfind("--", 0) == 0)
            throw UsageError("unknown option " + arg);
        else
            names.push_back(Typed(arg));
    }
    if (names.empty()) throw UsageError("sales-lines needs at least one article name");
    const TSaleLinesResult result =
        RunSaleLines(index.Search(), f, includeCanceled, names, SearchTextsOf(Language()));
    if (!result.ok) {
        Err(result.message);
        return kFailed;
    }
    for (const TSaleLine& l : result.rows)
        Out(Tsv({l.saleDate, std::to_string(l.sno), l.taxName, l.description, l.source, l.status}));
    return kDone;
}

int MachineTypeOption(Args& a) {
    // The only accepted values are 0, 1 and 2; everything else is a usage error, checked before
    // any file is read.
    const int type = ParseInt(a.Next("machine type"), "--machine-type");
    if (type < 0 || type > 2) throw UsageError("--machine-type takes 0, 1 or 2");
    return type;
}

std::vector<std::string> TextLines(const std::string& path) {
    std::vector<std::string> lines;
    int error = 0;
    // A file that cannot be read throws with the path and the system's reason, ending the command
    // with kFailed.
    if (!ReadTextLines(path, lines, &error))
        throw std::runtime_error(path + ": the file cannot be read (" + ErrorText(error) + ")");
    return lines;
}

int Verify(Args& a, TIndex&) {
    std::string file, device;
    // The machine type and carrier start from duDezaro.ini and 0, and the options below override
    // them. The single positional argument is the journal file; a second one is a usage error.
    int machineType = Settings().MachineType;
    int carrier = 0; // no card was loaded by this process
    bool checkResult = false;
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (arg == "--device")
            device = a.Next("device number");
        else if (arg == "--machine-type")
            machineType = MachineTypeOption(a);
        else if (arg == "--carrier")
            carrier = ParseInt(a.Next("carrier number"), "--carrier");
        else if (arg == "--check-result")
            checkResult = true;
        else if (arg.rfind("--", 0) == 0 || !file.empty())
            throw UsageError("unexpected " + arg);
        else
            file = arg;
    }
    if (file.empty()) throw UsageError("verify needs the journal text file");
    // Only the length is checked here, in bytes of the typed text.
    if (device.size() != 13)
        throw UsageError("--device takes the 13-character device number, e.g. XQZ5550001234");
    const TVerifyResult result =
        VerifyReceiptText(TextLines(file), device, machineType, VerifyTextsOf(Language()));
    // Failed control numbers alone do not fail the command: without --check-result the exit code
    // is 0 whatever failed counts.
    std::printf("checked=%d failed=%d\n", result.Checked, result.Failed);
    for (const TVerifiedDocument& d : result.failed)
        std::printf("%s", Tsv({d.Number, d.Date, d.Time, std::to_string(d.IsZReport)}).c_str());
    if (!checkResult) return kDone;
    // Checked only after the results are printed, so an unwritable folder still shows the check
    // but ends with kFailed.
    RequireWritableFolder("verify --check-result");
    // With nothing checked, no .crd file is written and the command fails.
    if (result.Checked == 0) {
        std::fprintf(stderr, "nothing was checked: no check result file written\n");
        return kFailed;
    }
    const TCheckResultFile crd =
        WriteCheckResult(device, carrier, result.Checked, result.Failed, result.failed);
    if (!crd.ok) {
        std::fprintf(stderr, "%s\n", crd.message.c_str());
        return kFailed;
    }
    std::printf("%s\n", crd.path.c_str());
    return kDone;
}

// Decodes a raw data file into Receipt.txt and says what came of it.
int DecodeAndReport(const std::string& file, int machineType) {
    // The decoder's own message is printed first, whatever the status. Each failing status then
    // maps to kFailed; FileMissing and the empty cases add their own line. An Ok decode still
    // fails when Receipt.txt was not written.
    const TRawDecodeResult r = DecodeRawFile(file, machineType);
    if (!r.message.empty()) std::fprintf(stderr, "%s\n", r.message.c_str());
    switch (r.status) {
    case TRawDecodeResult::Status::FileMissing:
        std::fprintf(stderr, "%s: no such file\n", file.c_str());
        return kFailed;
    case TRawDecodeResult::Status::FileUnreadable:
    case TRawDecodeResult::Status::IsTarget:
        return kFailed;
    case TRawDecodeResult::Status::FileEmpty:
    case TRawDecodeResult::Status::HeaderOnly:
        Err(Language().Shown("s291"));
        return kFailed;
    case TRawDecodeResult::Status::Ok:
        break;
    }
    std::printf("fiscal=%s lines=%zu\n", r.fiscalCode.c_str(), r.lines.size());
    return r.receiptWritten ? kDone : kFailed;
}

int Raw(Args& a, TIndex&) {
    std::string file;
    // The machine type comes from duDezaro.ini unless --machine-type is given; exactly one file
    // argument is expected.
    int machineType = Settings().MachineType;
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (arg == "--machine-type")
            machineType = MachineTypeOption(a);
        else if (arg.rfind("--", 0) == 0 || !file.empty())
            throw UsageError("unexpected " + arg);
        else
            file = arg;
    }
    if (file.empty()) throw UsageError("raw needs the raw data file");
    // Receipt.txt goes to the program folder, so the folder is checked before any decoding starts.
    RequireWritableFolder("raw");
    return DecodeAndReport(file, machineType);
}

int History(Args& a, TIndex&) {
    // Exactly one folder; anything after it is a usage error.
    const std::string folder = a.Next("folder");
    if (!a.Empty()) throw UsageError("unexpected " + a.Peek());
    RequireWritableFolder("history");
    const THistoryResult r = THistoryData(Language()).Build(folder);
    // On failure every message the builder collected is printed, and no path goes to standard
    // output.
    if (!r.ok) {
        for (const std::string& message : r.Messages())
            Err(message);
        return kFailed;
    }
    std::printf("%s\n", r.outputPath.c_str());
    return kDone;
}

int Audit(Args& a, TIndex&) {
    std::vector<std::string> roots;
    std::string csv;
    int machineType = Settings().MachineType;
    while (!a.Empty()) {
        // Every word not starting with "--" is a root folder to search; the two options take one
        // value each.
        const std::string arg = a.Next("argument");
        if (arg == "--csv")
            csv = a.Next("CSV file");
        else if (arg == "--machine-type")
            machineType = MachineTypeOption(a);
        else if (arg.rfind("--", 0) == 0)
            throw UsageError("unknown option " + arg);
        else
            roots.push_back(arg);
    }
    if (roots.empty()) throw UsageError("audit needs at least one folder");
    std::vector<TCarrierFolder> folders;
    for (const std::string& root : roots) {
        // Damaged carrier folders too: an index that cannot be used is a finding.
        const std::vector<TCarrierFolder> found = FindCarrierFolders(root, true);
        if (found.empty())
            std::fprintf(stderr, "%s: no folder with INDEX.HEX there\n", root.c_str());
        folders.insert(folders.end(), found.begin(), found.end());
    }
    if (folders.empty()) return kFailed;
    const TAuditReport report =
        AuditFolders(folders, machineType, VerifyTextsOf(Language()), ReceiptTitlesOf(Language()));
    std::printf("%s", AuditText(report).c_str());
    // The text report is already printed when the CSV is written. A write error throws
    // runtime_error, and main turns it into kFailed.
    if (!csv.empty())
        if (const int error = ReplaceFile(csv, AuditCsv(report)); error != 0)
            throw std::runtime_error("the CSV file cannot be written: " + FileError(csv, error));
    // The exit code depends only on the findings, so a clean audit returns 0 even if the CSV
    // option was not given.
    return report.findings.empty() ? kDone : kFailed;
}

// ---- device: the device library, loaded as the desktop program loads it.

// Takes one connection option when arg is one; false otherwise.
bool TakeConnectionOption(const std::string& arg, Args& a, TConnection& c) {
    // type 0 is the serial line and 1 is UDP. Whichever of --port and --udp comes last decides the
    // type, and --baud leaves the type as it was.
    if (arg == "--port") {
        c.port = a.Next("port");
        c.type = 0;
    } else if (arg == "--udp") {
        c.ip = a.Next("IP address");
        c.type = 1;
    } else if (arg == "--baud") {
        c.baud = ParseInt(a.Next("baud rate"), "--baud");
    } else {
        return false;
    }
    return true;
}

void ShowPacket(int32_t count) {
    // Packet numbers go to standard error, so standard output keeps only the result lines.
    std::fprintf(stderr, "packet %d\n", static_cast<int>(count));
}

// Opens the connection; false after saying why.
bool Opened(TDevice& device, const TConnection& c) {
    // Callers return kFailed at once when this is false; the reason is already on standard error.
    const TResult opened = OpenConnection(device, c);
    if (!opened.ok) std::fprintf(stderr, "%s\n", opened.message.c_str());
    return opened.ok;
}

int DeviceTest(Args& a) {
    // Starts from duDezaro.ini, and each connection option overrides one field. Unlike the other
    // device commands, the test configures the device and asks it directly, without going through
    // Opened.
    TConnection c = TConnection::FromSettings(Settings());
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (!TakeConnectionOption(arg, a, c)) throw UsageError("unexpected " + arg);
    }
    TLibraryDevice device;
    device.Config(c);
    const bool ok = device.TestCommunication();
    std::printf("%s\n", ok ? "connection ok" : "no connection");
    return ok ? kDone : kFailed;
}

int DeviceRead(Args& a, bool byDate) {
    // The three positional values come first, in this order; options may follow only after them.
    const std::string from = a.Next("FROM"), to = a.Next("TO"), file = a.Next("FILE");
    TConnection c = TConnection::FromSettings(Settings());
    int docType = 0;
    bool dpcOnly = false;
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (arg == "--doc-type")
            docType = ParseInt(a.Next("document type"), "--doc-type");
        else if (arg == "--dpc-only")
            dpcOnly = true;
        else if (!TakeConnectionOption(arg, a, c))
            throw UsageError("unexpected " + arg);
    }
    // The target is checked before the folder and before any connection is opened, so a refused
    // FILE costs no device traffic.
    if (const std::string why = RefusedReadTarget(file); !why.empty()) throw UsageError(why);
    RequireWritableFolder("a device read");
    TLibraryDevice device;
    if (!Opened(device, c)) return kFailed;
    const TResult read =
        ReadDocumentsInto(device, byDate ? TDevice::TReadBy::Date : TDevice::TReadBy::Number, from,
                          to, file, ShowPacket, docType, dpcOnly);
    if (!read.ok) {
        std::fprintf(stderr, "%s\n", read.message.c_str());
        return kFailed;
    }
    // Decodes with the machine type of duDezaro.ini; this command has no --machine-type option.
    return DecodeAndReport(file, Settings().MachineType);
}

int DeviceExec(Args& a) {
    const int id = ParseInt(a.Next("command Id"), "ID");
    std::string params;
    TConnection c = TConnection::FromSettings(Settings());
    bool haveParams = false;
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (TakeConnectionOption(arg, a, c)) continue;
        // At most one parameter text is allowed, and it may not look like an option. When none is
        // given, params stays empty.
        if (haveParams || arg.rfind("--", 0) == 0) throw UsageError("unexpected " + arg);
        params = arg;
        haveParams = true;
    }
    TLibraryDevice device;
    if (!Opened(device, c)) return kFailed;
    const TExecuteResult result = device.Execute(id, params);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return kFailed;
    }
    // The reply is decoded with the register's code page, like journal texts, before it reaches
    // the terminal.
    Out(Journal().ToUtf8(result.reply) + "\n"); // the register's text, in its code page
    return kDone;
}

int DeviceCommands(Args& a) {
    if (!a.Empty()) throw UsageError("unexpected " + a.Peek());
    TDeviceLibrary library; // the table needs no connection, nor the library's sockets
    // A library that could not be loaded throws runtime_error, so the command ends with kFailed
    // and the library's message.
    if (!library.Loaded()) throw std::runtime_error(library.Status().message);
    for (const std::string& row : CommandTable(library))
        std::printf("%s\n", row.c_str());
    return kDone;
}

int DeviceFirmware(Args& a) {
    const std::string file = a.Next("FILE");
    TConnection c = TConnection::FromSettings(Settings());
    while (!a.Empty()) {
        const std::string arg = a.Next("argument");
        if (!TakeConnectionOption(arg, a, c)) throw UsageError("unexpected " + arg);
    }
    // The type is checked after all options are read, so "--udp X --port P" passes and "--port P
    // --udp X" does not.
    if (c.type != 0) throw UsageError("a program image goes over the serial port: give --port");
    TLibraryDevice device;
    if (!Opened(device, c)) return kFailed;
    // Every progress event overwrites last and is printed and flushed at once. Exit 0 needs the
    // final status to be 1; with no event at all, last stays 0 and the command fails.
    int32_t last = 0; // the status of the last download event, for the exit code
    device.DownloadProgram(
        file, [&](int32_t total, int32_t current, int32_t status, const std::string& message) {
            last = status;
            std::printf("%s %d/%d\n", message.c_str(), static_cast<int>(current),
                        static_cast<int>(total));
            std::fflush(stdout);
        });
    return last == 1 ? kDone : kFailed;
}

// Dispatches on the next word. None of the device commands use the index.
int Device(Args& a, TIndex&) {
    const std::string what =
        a.Next("device command (test, read-date, read-no, exec, firmware, commands)");
    if (what == "test") return DeviceTest(a);
    if (what == "read-date") return DeviceRead(a, true);
    if (what == "read-no") return DeviceRead(a, false);
    if (what == "exec") return DeviceExec(a);
    if (what == "firmware") return DeviceFirmware(a);
    if (what == "commands") return DeviceCommands(a);
    throw UsageError("unknown device command '" + what + "'");
}

// ---- convert: device files to files, without a device.

// A failed result's message on standard error; the exit code for it.
int Reported(const TResult& result) {
    // Shared by the conversions: a failed result's message goes to standard error.
    if (!result.ok) std::fprintf(stderr, "%s\n", result.message.c_str());
    return result.ok ? kDone : kFailed;
}

int Convert(Args& a, TIndex&) {
    const std::string what = a.Next("conversion (ecc, fm, ej)");
    // Every conversion takes exactly SOURCE and TARGET. Anything after them is a usage error,
    // checked before the conversion kind is looked at.
    const std::string source = a.Next("SOURCE"), target = a.Next("TARGET");
    if (!a.Empty()) throw UsageError("unexpected " + a.Peek());
    if (what == "ecc") {
        TECCControl ecc;
        ecc.Source = source;
        ecc.Target = target;
        int32_t unrepaired = 0;
        // Each record reported back as unrepairable is counted and named, so the unrepaired total
        // is the number of these calls.
        ecc.OnRecord = [&](int32_t record) {
            ++unrepaired;
            std::fprintf(stderr, "record %d: a block could not be repaired\n",
                         static_cast<int>(record));
        };
        const TResult result = ecc.Convert();
        // The counts are printed before the exit code is decided, so a failed conversion still
        // shows how far it got.
        std::printf("records=%d unrepaired=%d\n", static_cast<int>(ecc.Converted()),
                    static_cast<int>(unrepaired));
        return Reported(result);
    }
    if (what == "fm") {
        TFmTextExport table;
        return Reported(table.Convert(source, target));
    }
    if (what == "ej") {
        TEJTextExport text;
        const TResult result = text.Convert(source, target);
        // As with ecc, the line count is printed even when the conversion failed.
        std::printf("lines=%zu\n", text.Lines());
        return Reported(result);
    }
    throw UsageError("unknown conversion '" + what + "'");
}

} // namespace

int main(int argc, char** argv) {
    // Global options must come before the command. A trailing --home or --code-page with no value
    // is not taken as an option, so it is read as the command and rejected as unknown.
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    std::optional<TCodePage> codePage;
    while (i + 1 < args.size() && (args[i] == "--home" || args[i] == "--code-page")) {
        if (args[i] == "--home") {
            // Setting the variable with overwrite before anything reads the program folder makes
            // it apply to the whole run; a repeated --home wins.
            setenv("TORVAEJ_HOME", args[i + 1].c_str(), 1);
        } else if (!(codePage = CodePageNamed(args[i + 1]))) {
            std::fprintf(stderr, "--code-page takes windows-1250, cp852 or mazovia, not %s\n",
                         args[i + 1].c_str());
            return kUsage;
        }
        i += 2;
    }
    // No command prints the usage on standard error with exit 2. An explicit --help or -h prints
    // it on standard output with exit 0.
    if (i >= args.size() || args[i] == "--help" || args[i] == "-h") {
        PrintUsage(i >= args.size() ? stderr : stdout);
        return i >= args.size() ? kUsage : kDone;
    }
    const std::string command = args[i++];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
    const auto help = kHelp.find(command);
    if (help == kHelp.end()) {
        std::fprintf(stderr, "unknown command '%s'\n", command.c_str());
        PrintUsage(stderr);
        return kUsage;
    }
    // Help for one command is answered before settings are loaded or any file is touched.
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        std::printf("usage: torvaej-cli [--home DIR] %s", help->second.c_str());
        return kDone;
    }

    // Created only once a real command is to run, so the help and usage paths above return without
    // it. The Qt classes the commands use run under this application object.
    QCoreApplication app(argc, argv);
    try {
        try {
            // An unreadable duDezaro.ini is not fatal: the message is printed and the defaults are
            // used.
            LoadSettings();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "duDezaro.ini: %s; using the defaults\n", e.what());
        }
        // The code page is set here, before Language and any command run, so the Journal()
        // converter built later sees the page chosen for this run.
        if (codePage)
            Settings().CodePage = *codePage; // for this run only
        else if (!Settings().CodePageProblem.empty())
            std::fprintf(stderr, "duDezaro.ini: %s\n", Settings().CodePageProblem.c_str());
        if (!Settings().BaudRateProblem.empty())
            std::fprintf(stderr, "duDezaro.ini: %s\n", Settings().BaudRateProblem.c_str());
        Language().Reload(Settings());
        TIndex index;
        Args a(rest);
        // The keys are exactly those of kHelp, and the command was already found there. So at()
        // never misses here, and an exception from a command comes from the command itself.
        static const std::map<std::string, std::function<int(Args&, TIndex&)>> kCommands = {
            {"load", Load},
            {"docs", Docs},
            {"show", Show},
            {"sales", Sales},
            {"sales-lines", SalesLines},
            {"verify", Verify},
            {"raw", Raw},
            {"history", History},
            {"audit", Audit},
            {"device", Device},
            {"convert", Convert}};
        return kCommands.at(command)(a, index);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\nusage: torvaej-cli [--home DIR] %s", command.c_str(),
                     e.what(), help->second.c_str());
        return kUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
        return kFailed;
    }
}
