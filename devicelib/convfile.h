#pragma once
// Files of the conversions: C streams with large buffers, closed on every way
// out. The converters work on streams so that tests and fuzz targets can hand
// them memory instead of files.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ejrecords/result.h"

namespace torvaej {

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// Null when the file cannot be opened (errno tells why).
TFilePtr OpenForReading(const std::string& path);
// Created or emptied; null when that fails.
TFilePtr CreateForWriting(const std::string& path);
// Flushes and closes; false when anything written did not reach the file.
bool CloseWritten(TFilePtr& file);

// Up to count bytes from the current position; fewer at the end of the stream.
size_t ReadSome(std::FILE* in, void* into, size_t count);
bool WriteAll(std::FILE* out, const void* bytes, size_t count);
// Size of a seekable stream, the position left unchanged; -1 when unknown.
int64_t StreamSize(std::FILE* in);

// A conversion from one file to another. Each Convert answers a TResult
// whose message says why the conversion failed.
class TFileConversion {
protected:
    enum class TOrder {
        SourceFirst, // a missing source leaves the target untouched
        TargetFirst, // the target is created first; an empty name means no target (null stream)
    };
    // Opens both files in that order, runs convert on them and closes them;
    // a target that could not be written fails the conversion.
    bool OnFiles(const std::string& source, const std::string& target, TOrder order,
                 const std::function<bool(std::FILE* in, std::FILE* out)>& convert);
    bool Fail(std::string why);
    void Clear() { error_.clear(); }
    // ok, or the reason the conversion failed.
    TResult Answer(bool ok) const;

private:
    std::string error_;
};

} // namespace torvaej
