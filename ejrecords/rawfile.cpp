/*
 * Turns a raw journal file into print lines. DecodeRawBytes skips the machine-type header, takes
 * the fiscal code from the first bytes, then walks length-prefixed records and cuts each into
 * fixed-width lines. DecodeRawFile adds the file checks, deletes the old Receipt.txt and writes
 * the lines there. Decoding stops at the first record whose length is negative or runs past the
 * end, and the records before it are kept.
 */
#include "ejrecords/rawfile.h"

#include <algorithm>
#include <filesystem>

#include "ejrecords/files.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/receipt.h"
#include "ejrecords/sdcard.h"

namespace torvaej {

namespace {

constexpr int kFiscalCodeSize = 13;
constexpr size_t kLengthFieldEnd = 4; // record bytes 1-3 hold the length
constexpr size_t kTextStart = 20;
constexpr size_t kLineSize = 40;
constexpr int kLinesAfterRecord = 4;

// Wording for how many records were decoded before the stop; it ends each stop message.
std::string RecordsKept(int records) {
    if (records == 0) return "no record came before it";
    if (records == 1) return "the record before it was kept";
    return "the " + std::to_string(records) + " records before it were kept";
}

// record is exactly the record's bytes, so no line can reach past its end.
void AppendRecordLines(ByteView record, std::vector<std::string>& lines) {
    // The count uses the whole record size, not the text after kTextStart. A 90-byte record gives
    // 2 lines: the first at bytes 20-59, and the second at 60 with only 30 bytes left, so it is 30
    // bytes long.
    const size_t count = record.size() / kLineSize;
    size_t pos = kTextStart;
    for (size_t i = 0; i < count; ++i) {
        // Skipping an attribute byte shifts this line and every later line of the record by one,
        // because pos keeps the shift when it steps on.
        if (pos < record.size() && IsLineAttribute(record[pos])) ++pos;
        // A line that starts at or past the record's end becomes an empty string, so each record
        // still gives its full count of lines.
        const size_t n = pos < record.size() ? std::min(kLineSize, record.size() - pos) : 0;
        lines.push_back(
            n == 0 ? std::string()
                   : TTorvaencode::Text(record, static_cast<int32_t>(pos), static_cast<int>(n)));
        pos += kLineSize;
    }
    lines.insert(lines.end(), kLinesAfterRecord, std::string());
}

} // namespace

int RawHeaderSize(int machineType) {
    return machineType == 0 ? 87 : 97;
}

std::string ReceiptTextPath() {
    return ProgramPath("Receipt.txt");
}

TRawDecodeResult DecodeRawBytes(ByteView bytes, int machineType) {
    TRawDecodeResult r;
    if (bytes.empty()) {
        r.status = TRawDecodeResult::Status::FileEmpty;
        r.message = "the file is empty";
        return r;
    }
    const size_t header = static_cast<size_t>(RawHeaderSize(machineType));
    // A file exactly as long as its header counts as header only: at least one byte past the
    // header is needed to try a record.
    if (bytes.size() <= header) {
        r.status = TRawDecodeResult::Status::HeaderOnly;
        r.message = "the file holds " + std::to_string(bytes.size()) + " bytes, no more than its " +
                    std::to_string(header) + "-byte header";
        return r;
    }
    r.status = TRawDecodeResult::Status::Ok;
    r.ok = true;
    // Set only in the Ok case, so the fiscal code stays empty for empty and header-only files.
    r.fiscalCode = TTorvaencode::Text(bytes, 0, kFiscalCodeSize);

    size_t at = header;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        // Records the stop at the current record's offset and adds its message to problems; each
        // call is followed by a break.
        const auto stopHere = [&](TRawDecodeResult::Stop stop, const std::string& what) {
            r.stop = stop;
            r.stopOffset = at;
            r.message =
                "record at byte " + std::to_string(at) + " " + what + "; " + RecordsKept(r.records);
            r.problems.push_back(r.message);
        };
        if (left < kLengthFieldEnd) {
            stopHere(TRawDecodeResult::Stop::CutRecord, "is cut after " + std::to_string(left) +
                                                            (left == 1 ? " byte" : " bytes") +
                                                            ", inside its length");
            break;
        }
        // The signed big-endian value of bytes 1-3 of the four-byte field; byte 0 is not part of
        // the length.
        const int64_t n = TTorvaencode::SignedBE(bytes.subspan(at, kLengthFieldEnd), 1, 3);
        if (n < 0) {
            stopHere(TRawDecodeResult::Stop::NegativeLength, "has a negative length (" +
                                                                 std::to_string(n) +
                                                                 "), so decoding stopped there");
            break;
        }
        // The length leaves out its own four bytes: a field of 36 gives a 40-byte record, which
        // makes one print line. Since size is at least four, at always advances and the loop ends.
        const size_t size = static_cast<size_t>(n) + kLengthFieldEnd;
        if (size > left) {
            stopHere(TRawDecodeResult::Stop::CutRecord, "claims " + std::to_string(size) +
                                                            " bytes but only " +
                                                            std::to_string(left) + " remain");
            break;
        }
        AppendRecordLines(bytes.subspan(at, size), r.lines);
        ++r.records;
        at += size;
    }
    return r;
}

TRawDecodeResult DecodeRawFile(const std::string& path, int machineType) {
    TRawDecodeResult r;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        r.status = TRawDecodeResult::Status::FileMissing;
        r.message = "the file " + path + " does not exist";
        return r;
    }
    const std::string receipt = ReceiptTextPath();
    // Checked before the removal below, so decoding Receipt.txt itself cannot delete the file
    // being read.
    if (SameFile(path, receipt)) {
        r.status = TRawDecodeResult::Status::IsTarget;
        r.message = "the file " + path + " is where the decoded text goes; copy it elsewhere first";
        return r;
    }
    // The text of an earlier read must not pass for this file's.
    std::filesystem::remove(receipt, ec);

    Bytes content;
    int error = 0;
    if (!ReadWholeFile(path, content, &error)) {
        r.status = TRawDecodeResult::Status::FileUnreadable;
        r.message = "the file " + path + " cannot be read: " + ErrorText(error);
        return r;
    }
    // Replaces the whole result, so the status, lines and messages all come from the decoding.
    r = DecodeRawBytes(content, machineType);
    // Header-only files go on and write an empty Receipt.txt; an empty file leaves none, because
    // it was already removed.
    if (r.status == TRawDecodeResult::Status::FileEmpty) return r;

    error = WriteCrLfLines(receipt, r.lines);
    r.receiptWritten = error == 0;
    if (!r.receiptWritten) {
        r.ok = false;
        r.problems.push_back(FileError(receipt, error));
        // The write error is joined to any stop message with "; ", so one message carries both.
        r.message += (r.message.empty() ? "" : "; ") + r.problems.back();
    }
    return r;
}

int WriteCrLfLines(const std::string& path, const std::vector<std::string>& lines) {
    return ReplaceWithLines(path, lines);
}

} // namespace torvaej
