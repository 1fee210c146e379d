/*
 * Reads an SD card's journal. TFilesIndex scans INDEX.HEX into entries. TSdCardData frames a data
 * file into records, each a fixed header plus a body whose size the header gives, and passes each
 * body to the list for its record kind. A daily report ends the read, and TReadOutcome says where
 * and why reading stopped. ClearFileLists runs for each new file, while Syssets and AllZ1Reps keep
 * their contents until ResetAccumulated.
 */
#include "ejrecords/sdcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace torvaej {

// ------------------------------------------------------------------- index

bool TFilesItem::Decode(ByteView buf, int32_t start) {
    // The fields take 5 + 4 + 2 + 1 + 5 + 4 + 3 = 24 bytes in this order; each read moves position
    // on.
    return DecodeFields(start, [&] {
        BcdStamp(buf, year, month, day, hour, min);
        SNo = Int(buf, 4);
        Z1Count = static_cast<int32_t>(Int(buf, 2));
        AType = static_cast<int32_t>(Int(buf, 1));
        Skip(buf, 5);
        SNoEnd = Int(buf, 4);
        Skip(buf, 3);
    });
}

std::string IndexFilePath(const std::string& folder) {
    return folder + "/INDEX.HEX";
}

// A z1Count of 12 gives folder + "/12.HEX".
std::string DataFilePath(const std::string& folder, int32_t z1Count) {
    return folder + "/" + std::to_string(z1Count) + ".HEX";
}

bool ReadWholeFile(const std::string& path, Bytes& content, int* error) {
    // Cleared at the start and again on every failure, so content holds bytes only when true is
    // returned; error is written only when it is not null.
    content.clear();
    const auto fail = [&](int number) {
        if (error) *error = number;
        content.clear();
        return false;
    };
    // Non-blocking, so a pipe where a file was expected cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // -1 with errno
    if (fd < 0) return fail(errno);
    struct stat st {};
    const int statError = ::fstat(fd, &st) != 0 ? errno : 0; // -1 with errno
    // Only regular files are read: a folder gives EISDIR, and any other kind of file gives EINVAL.
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(statError != 0 ? statError : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    try {
        // The size from fstat sets how much is read; bytes added to the file after fstat are not
        // read.
        content.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fail(ENOMEM);
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, content.size() - done); // -1 with errno
        // A read cut off by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int number = errno;
            ::close(fd);
            return fail(number);
        }
        if (n == 0) break; // the file shrank under us: what is there is the file
        done += static_cast<size_t>(n);
    }
    // Trims the buffer to what was read when the file shrank.
    content.resize(done);
    ::close(fd);
    return true;
}

bool TFilesIndex::LoadIndexFile(const std::string& path) {
    Clear();
    // A failed read leaves the index empty, because Clear ran first.
    if (!ReadWholeFile(path, content_)) return false;
    Load(content_);
    return true;
}

void TFilesIndex::Load(ByteView bytes) {
    Clear();
    // Each 256-byte block holds four entries at 24..119; the scan walks in
    // entry steps and re-aligns on the next block once it passes the four.
    const int64_t size = static_cast<int64_t>(bytes.size());
    // The scan starts one entry in, so the file's first entry slot is never decoded.
    int64_t pos = kIndexEntrySize;
    int64_t block = 0;
    uint8_t entry[kIndexEntrySize];
    while (pos < size) {
        const int64_t avail = std::min<int64_t>(kIndexEntrySize, size - pos);
        // A tail shorter than an entry is zero-padded, so decoding always gets a full-size buffer.
        std::fill(std::begin(entry), std::end(entry), uint8_t{0});
        std::copy_n(bytes.begin() + pos, avail, entry);
        pos += kIndexEntrySize;
        // All-zero slots are skipped before the block check, so empty slots past the fourth entry
        // do not cause re-alignment.
        if (std::all_of(std::begin(entry), std::end(entry), [](uint8_t b) { return b == 0; }))
            continue;
        // Once pos passes offset 120 of the current block, the entry just copied is dropped and
        // the scan restarts one entry into the next block.
        if (pos > kIndexBlockSize * block + 120) {
            ++block;
            pos = kIndexBlockSize * block + kIndexEntrySize;
            continue;
        }
        TFilesItem item;
        // An entry that does not decode is left out, and the scan goes on.
        if (item.DecodeEntry(ByteView(entry, kIndexEntrySize))) records.push_back(std::move(item));
    }
}

// --------------------------------------------------------------- data file

std::string TReadOutcome::Describe() const {
    // NotFound and Unreadable return their own text; the other cases format their counts and
    // offsets into this buffer.
    char text[160];
    switch (stop) {
    case Stop::EndOfFile:
        std::snprintf(text, sizeof text, "%d records read to the end of the file", records);
        break;
    case Stop::DailyReport:
        std::snprintf(text, sizeof text, "%d records read up to the daily report", records);
        break;
    case Stop::NotFound:
        return "the file is missing";
    case Stop::Unreadable:
        return "the file cannot be read: " + reason;
    case Stop::BadHeader:
        std::snprintf(text, sizeof text,
                      "damaged record header at byte %zu; %d records read before it", offset,
                      records);
        break;
    case Stop::ShortBody:
        std::snprintf(text, sizeof text,
                      "record at byte %zu runs past the end of the file; %d records read "
                      "before it",
                      offset, records);
        break;
    }
    return text;
}

void TSdCardData::ResetAccumulated() {
    Syssets.Clear();
    AllZ1Reps.Clear();
}

void TSdCardData::ClearFileLists() {
    for (TBaseCollectin* list : std::initializer_list<TBaseCollectin*>{
             &TradeStarts, &TradeEnds, &Payments, &FcPayments, &UserDefPayments, &PayChanges,
             &PLUSales, &NipSales, &ItemCorrs, &PLUDiscs, &PLUMrates, &Subtotals, &AllVoids,
             &Raopers, &NoSales, &RcptInfos, &Rcptmd5s, &Z1Reps, &Receipts})
        list->Clear();
}

TReadOutcome TSdCardData::ReadFile(const std::string& path) {
    // Clearing first means a file that cannot be read leaves every per-file list empty.
    ClearFileLists();
    int error = 0;
    if (!ReadWholeFile(path, content_, &error)) {
        TReadOutcome outcome;
        // ENOTDIR counts as missing: a part of the path that is not a folder means the file cannot
        // exist.
        const bool missing = error == ENOENT || error == ENOTDIR;
        outcome.stop = missing ? TReadOutcome::Stop::NotFound : TReadOutcome::Stop::Unreadable;
        if (!missing) outcome.reason = std::strerror(error);
        return outcome;
    }
    return ReadRecords();
}

TReadOutcome TSdCardData::ReadBuffer(Bytes content) {
    ClearFileLists();
    content_ = std::move(content);
    return ReadRecords();
}

TReadOutcome TSdCardData::ReadRecords() {
    TReadOutcome outcome;
    const ByteView file(content_);
    size_t offset = 0;
    while (offset < file.size()) {
        // Set to each record's start, so a BadHeader or ShortBody stop reports the record that
        // ended the read.
        outcome.offset = offset;
        if (file.size() - offset < kRecordHeaderSize) {
            outcome.stop = TReadOutcome::Stop::BadHeader;
            return outcome;
        }
        const ByteView headerBytes = file.subspan(offset, kRecordHeaderSize);
        // The length counts 16 bytes besides the body, so a smaller value cannot frame a record: a
        // len of 56 gives a 40-byte body.
        if (!CurrentHeader.Decode(headerBytes, 0) || CurrentHeader.ejHead.len < 16) {
            outcome.stop = TReadOutcome::Stop::BadHeader;
            return outcome;
        }
        const size_t bodySize = static_cast<size_t>(CurrentHeader.ejHead.len) - 16;
        if (file.size() - offset - kRecordHeaderSize < bodySize) {
            outcome.stop = TReadOutcome::Stop::ShortBody;
            return outcome;
        }
        const ByteView body = file.subspan(offset + kRecordHeaderSize, bodySize);
        ++outcome.records;
        // Called for every framed record, including those PrintTextOnly skips, with the header and
        // body together.
        if (OnRecord) OnRecord(CurrentHeader, file.subspan(offset, kRecordHeaderSize + bodySize));
        const int32_t kind = CurrentHeader.ejHead.ej_type;
        // With PrintTextOnly set, only print text is decoded, but daily reports still pass so they
        // can end the read.
        if (PrintTextOnly && kind != kPrintText && kind != kDailyReport) {
            offset += kRecordHeaderSize + bodySize;
            continue;
        }
        switch (kind) {
        case kPrintText:
            Receipts.header.Assign(CurrentHeader);
            Receipts.LineLength = kPrintLineWidth;
            Receipts.TextLength = static_cast<int32_t>(bodySize);
            Receipts.Load(body);
            break;
        case kDailyReport: {
            const int before = Z1Reps.Count();
            Z1Reps.Load(body);
            // Load may keep no record, so only a newly kept report, found at the old count, is
            // added to AllZ1Reps.
            if (Z1Reps.Count() > before) AllZ1Reps.Append(*Z1Reps.Item(before));
            // On this stop the offset points just past the report, not at its start.
            outcome.offset = offset + kRecordHeaderSize + bodySize;
            outcome.stop = TReadOutcome::Stop::DailyReport;
            return outcome;
        }
        case kNipRecord:
            NipSales.SNo = CurrentHeader.SNo;
            NipSales.Load(body);
            break;
        case kTransactionData:
            ReadTransactions(body);
            break;
        case kConfigBlock:
            ReadConfiguration(body);
            break;
        default:
            break;
        }
        offset += kRecordHeaderSize + bodySize;
    }
    // After a full walk, the offset equals the file size.
    outcome.offset = offset;
    return outcome;
}

// The body is a run of entries, each led by a code byte that picks the list and, except for PLU
// sales, the entry length. For example, a body holding 0x02 and then 0x0E decodes a TradeEnds
// entry at 0 and a PayChanges entry at 8.
void TSdCardData::ReadTransactions(ByteView body) {
    size_t p = 0;
    while (p < body.size()) {
        const uint8_t code = body[p];
        if (code >= 0x20 && code <= 0x22) {
            PLUSales.SNo = CurrentHeader.SNo;
            // 0x21 and 0x22 are read as negated sales, 0x20 as a plain one.
            PLUSales.Negate = code != 0x20;
            PLUSales.position = static_cast<int32_t>(p);
            if (!PLUSales.LoadLine(body)) return; // its length is unknown
            // LoadLine moved PLUSales.position past the line it read, and the walk resumes there.
            p = static_cast<size_t>(PLUSales.position);
            continue;
        }
        TBaseCollectin* list = nullptr;
        size_t length = 0;
        switch (code) {
        case 0x01:
            // Trade starts take the current record header with them.
            TradeStarts.header.Assign(CurrentHeader);
            list = &TradeStarts, length = 18;
            break;
        case 0x02:
            list = &TradeEnds, length = 8;
            break;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
            list = &Payments, length = 8;
            break;
        case 0x0C:
            list = &FcPayments, length = 14;
            break;
        case 0x0D:
            list = &UserDefPayments, length = 8;
            break;
        case 0x0E:
            list = &PayChanges, length = 8;
            break;
        case 0x23:
            list = &ItemCorrs, length = 2;
            break;
        case 0x24:
        case 0x28:
            list = &PLUDiscs, length = 8;
            break;
        case 0x25:
        case 0x26:
        case 0x29:
        case 0x2A:
            list = &PLUMrates, length = 10;
            break;
        case 0x27:
        case 0x2B:
        case 0x2C:
            list = &Subtotals, length = 8;
            break;
        case 0x2D:
            list = &AllVoids, length = 2;
            break;
        case 0x2E:
            list = &Raopers, length = 8;
            break;
        case 0x2F:
        case 0x30:
            list = &NoSales, length = 2;
            break;
        case 0x31:
            list = &RcptInfos, length = 6;
            break;
        case 0x32:
            list = &Rcptmd5s, length = 18;
            break;
        default:
            return; // unknown code: the rest of the body cannot be framed
        }
        // An entry cut off by the end of the body stops the walk, so nothing is read past the
        // body.
        if (body.size() - p < length) return;
        // Each list reads its entry at its own position field, so that field must be set before
        // Load.
        list->position = static_cast<int32_t>(p);
        list->Load(body);
        p += length;
    }
}

void TSdCardData::ReadConfiguration(ByteView body) {
    if (body.empty()) return;
    // The first body byte selects which configuration list reads the body.
    switch (body[0]) {
    case 1:
        Departments.Load(body);
        break;
    case 2:
        Recycles.Load(body);
        break;
    case 3:
        // Set before Load so the settings carry the record header's Z1Count.
        Syssets.Z1Count = CurrentHeader.Z1Count;
        Syssets.Load(body);
        break;
    default:
        break;
    }
}

} // namespace torvaej
