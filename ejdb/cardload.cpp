#include "ejdb/cardload.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "ejrecords/cardfolders.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"

namespace torvaej {

namespace fs = std::filesystem;

namespace {

std::string SourceFolderName(const std::string& fiscalCode, int32_t carrierNo) {
    std::string name;
    for (char c : fiscalCode) {
        if (c == ' ') continue;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_'; // never a path separator or a dot run
    }
    char carrier[16];
    std::snprintf(carrier, sizeof carrier, "_%04d", carrierNo);
    return name + carrier;
}

char KindLetter(int32_t atype) {
    switch (atype) {
    case 1:
        return 'S';
    case 2:
        return 'Z';
    case 4:
    case 8:
        return 'N';
    case 6:
        return 'T';
    case 7:
        return 'C';
    default:
        return 'X'; // a type with no name of its own: the code follows the letter
    }
}

} // namespace

std::string DocumentTextPath(const std::string& fiscalCode, int32_t carrierNo,
                             const TEJTDIndex& h) {
    char name[96];
    // Z reports are named by their counter, every other document by its number.
    const long long second = h.AType == 2 ? h.Z1Count : static_cast<long long>(h.SNo);
    const char kind = KindLetter(h.AType);
    const std::string code = kind == 'X' ? std::to_string(h.AType) : std::string();
    std::snprintf(name, sizeof name, "%04d%02d%02d_%lld_%c%s.txt", 2000 + h.year, h.month, h.day,
                  second, kind, code.c_str());
    return ProgramPath("temp") + "/" + SourceFolderName(fiscalCode, carrierNo) + "/" + name;
}

bool WriteDocumentText(const std::string& path, const std::vector<std::string>& lines,
                       std::string* joined) {
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += "\r\n";
        if (joined) *joined += line;
    }
    // -1 with errno when the folder is missing: make it once, then retry.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // -1 with errno: disk full or the like
        done += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0; // a failing close can mean lost data
    return done == content.size() && closed;
}

std::vector<std::string> TCardLoader::Reset() {
    std::vector<std::string> errors;
    const std::pair<const char*, void (TSdDb::*)()> steps[] = {
        {"SdDb1.InitfilesData;", &TSdDb::InitfilesData},
        {"SdDb1.InitData;", &TSdDb::InitData},
        {"SdDb1.InitDirectoryDb;", &TSdDb::InitDirectoryDb},
    };
    for (const auto& [label, step] : steps) {
        try {
            (db_.*step)();
        } catch (const std::exception& e) {
            errors.push_back(std::string(label) + e.what());
        }
    }
    return errors;
}

int TCardLoader::RegisterFolder(const std::string& folder) {
    const QDateTime now = QDateTime::currentDateTime();
    int registered = 0;
    auto one = [&](const fs::path& path) {
        if (db_.AddDirectory(path.string(), path.filename().string(), now)) ++registered;
    };
    // A full, normal path: "." or "card/" must name the folder itself, and one
    // folder typed two ways must not be loaded twice.
    std::error_code ec;
    fs::path root = fs::absolute(folder, ec).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    one(root);
    std::vector<fs::path> children;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children)
        one(child);
    return registered;
}

std::vector<TDirectoryRow> TCardLoader::Directories() const {
    std::vector<TDirectoryRow> rows;
    QSqlQuery q(connection_);
    if (!q.exec("select RecID, Directory, FiscalCode, CarrierNo from Directorys order by RecID"))
        throw EDbError(q.lastError().text().toStdString());
    while (q.next())
        rows.push_back({q.value(0).toLongLong(), q.value(1).toString().toStdString(),
                        q.value(2).toString().toLatin1().toStdString(), q.value(3).toInt()});
    return rows;
}

TLoadSummary TCardLoader::Load(const std::vector<TDirectoryRow>& selected,
                               const TLoadProgress& progress) {
    TLoadSummary summary;
    db_.InitfilesData();
    db_.InitData();
    if (selected.empty()) return summary;

    TSharedState& state = SharedState();
    TFilesIndex index;
    const auto lost = [&](const std::string& what) {
        summary.problems.push_back(what + ": " + db_.LastError());
        summary.indexComplete = false;
    };
    if (!db_.Begin()) {
        lost("the list of data files could not be stored");
        return summary;
    }
    for (const TDirectoryRow& row : selected) {
        state.CurrentFiscalCode = row.fiscalCode;
        state.CurrentCarrierNo = row.carrierNo;
        db_.SetSource(row.fiscalCode, row.carrierNo);
        ++summary.folders;
        if (!index.LoadIndexFile(IndexFilePath(row.directory))) continue;
        for (const TFilesItem& entry : index) {
            const std::string dataFile = DataFilePath(row.directory, entry.Z1Count);
            std::error_code ec;
            if (fs::exists(dataFile, ec) && !db_.AddFileIndex(entry, dataFile))
                lost(dataFile + ": the file list row could not be stored");
        }
    }
    if (!db_.Commit()) {
        lost("the list of data files could not be stored");
        return summary;
    }

    struct FileRow {
        std::string fileName, fiscalCode;
        int32_t carrierNo;
    };
    std::vector<FileRow> files;
    {
        // The distinct data files, in the order they were listed.
        QSqlQuery q(connection_);
        if (!q.exec("select fileName, CarrierNo, FiscalCode from FilesIndex "
                    "group by fileName, CarrierNo, FiscalCode order by min(rowid)"))
            throw EDbError(q.lastError().text().toStdString());
        while (q.next())
            files.push_back({q.value(0).toString().toStdString(),
                             q.value(2).toString().toLatin1().toStdString(), q.value(1).toInt()});
    }

    card_.ResetAccumulated();
    const int total = static_cast<int>(files.size());
    if (progress && !progress(0, total)) summary.cancelled = true;
    // Several data files share a transaction: fewer commits, and what was
    // imported before a failure or a cancel is kept.
    constexpr int kFilesPerTransaction = 16;
    bool inTransaction = false;
    for (int i = 0; i < total && !summary.cancelled; ++i) {
        const FileRow& file = files[static_cast<size_t>(i)];
        state.CurrentFiscalCode = file.fiscalCode;
        state.CurrentCarrierNo = file.carrierNo;
        db_.SetSource(file.fiscalCode, file.carrierNo);
        if (!inTransaction) inTransaction = db_.Begin();
        ImportFile(file.fileName, summary);
        if (inTransaction && ((i + 1) % kFilesPerTransaction == 0 || i + 1 == total)) {
            if (!db_.Commit()) lost(file.fileName + ": the rows could not be committed");
            inTransaction = false;
        }
        if (progress && !progress(i + 1, total)) summary.cancelled = true;
    }
    if (inTransaction && !db_.Commit()) lost("the rows of the last files could not be committed");
    return summary;
}

void TCardLoader::ImportFile(const std::string& fileName, TLoadSummary& summary) {
    const TReadOutcome outcome = card_.ReadFile(fileName);
    if (outcome.stop == TReadOutcome::Stop::NotFound) {
        ++summary.missingFiles;
        return;
    }
    if (outcome.stop == TReadOutcome::Stop::Unreadable) {
        summary.problems.push_back(fileName + ": " + outcome.Describe());
        return;
    }
    ++summary.files;
    if (outcome.Damaged()) summary.problems.push_back(fileName + ": " + outcome.Describe());
    const TSharedState& state = SharedState();
    for (const TReceipt& receipt : card_.Receipts) {
        const std::string path =
            DocumentTextPath(state.CurrentFiscalCode, state.CurrentCarrierNo, receipt.EJHeadInfo);
        std::string joined;
        if (!WriteDocumentText(path, receipt.Strings, &joined)) {
            summary.problems.push_back(path + ": the text file could not be written");
            continue;
        }
        db_.CurrentDocument = &receipt;
        if (db_.AddDocument(path, std::to_string(receipt.EJHeadInfo.Z1Count), &joined) ==
            TSdDb::TAdded::Stored)
            ++summary.documents;
        db_.CurrentDocument = nullptr;
    }
    for (const TEpromZ1rep& report : card_.Z1Reps)
        if (db_.AddZReport(report)) ++summary.zreports;
    for (const TPLUSalefmt& line : card_.PLUSales)
        if (db_.AddPluSale(line)) ++summary.sales;
    for (const TNipSalefmt& nip : card_.NipSales)
        if (db_.AddNipSale(nip) && !nip.CustomerNip.empty()) ++summary.nips;
}

} // namespace torvaej
