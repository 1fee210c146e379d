#pragma once
// Raw journal files read from the device: a header with the fiscal code, then
// journal records whose print lines become the text of "Receipt.txt".

#include <cstddef>
#include <string>
#include <vector>

#include "ejrecords/codec.h"
#include "ejrecords/result.h"

namespace torvaej {

// Header bytes before the first record: 87 for machine type 0, 97 for any other.
int RawHeaderSize(int machineType);

// Where the decoded lines are written: "Receipt.txt" in the program folder.
std::string ReceiptTextPath();

// ok once the file decoded (Ok) and, for a file, Receipt.txt was written;
// message says why not, or why decoding stopped early (each such stop and
// write failure also in problems).
struct TRawDecodeResult : TResult {
    enum class Status {
        FileMissing,    // nothing was touched
        IsTarget,       // the file is Receipt.txt itself: nothing was touched
        FileUnreadable, // exists but cannot be read (a folder, no permission)
        FileEmpty,      // no bytes at all: no documents
        HeaderOnly,     // not longer than its header: no documents
        Ok,             // longer than its header; see stop for how far it decoded
    };
    // Why decoding of the records ended.
    enum class Stop {
        End,            // every record decoded to the end of the file
        NegativeLength, // a record's length field reads as negative
        CutRecord,      // a record claims more bytes than the file still holds
    };

    Status status = Status::FileMissing;
    Stop stop = Stop::End;
    size_t stopOffset = 0; // file offset of the record that ended decoding (Stop != End)
    int records = 0;       // records decoded
    // Up to 13 bytes, cleared unless the status is Ok.
    std::string fiscalCode;
    // Each record's print lines (at most 40 bytes each, any byte but zero,
    // CR and LF included) followed by 4 empty lines.
    std::vector<std::string> lines;
    bool receiptWritten = false;

    // The two statuses the user is told "no documents" for.
    bool NoDocuments() const { return status == Status::FileEmpty || status == Status::HeaderOnly; }
};

// Decodes a raw file already in memory; touches no file. The status is
// FileEmpty, HeaderOnly or Ok.
TRawDecodeResult DecodeRawBytes(ByteView bytes, int machineType);

// Decodes the raw file at path. Unless the file is missing or is Receipt.txt
// itself, "Receipt.txt" is deleted first; it is then written (CR LF line
// ends) with the decoded lines unless the file is empty or unreadable. A
// record cut by the end of the file keeps the records before it.
TRawDecodeResult DecodeRawFile(const std::string& path, int machineType);

// Writes lines with CR LF ends, replacing the file whole or not at all; 0 or
// the errno of the failure.
int WriteCrLfLines(const std::string& path, const std::vector<std::string>& lines);

} // namespace torvaej
