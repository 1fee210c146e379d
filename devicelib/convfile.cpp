#include "devicelib/convfile.h"

#include <cerrno>

#include "ejrecords/files.h"

namespace torvaej {

namespace {

// Conversions stream through megabytes; the default buffer would mean a
// system call every few kilobytes.
constexpr size_t kStreamBuffer = 1 << 20;

TFilePtr Buffered(std::FILE* file) {
    if (file != nullptr) std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
    return TFilePtr(file);
}

} // namespace

TFilePtr OpenForReading(const std::string& path) {
    if (path.empty()) return nullptr;
    return Buffered(std::fopen(path.c_str(), "rb"));
}

TFilePtr CreateForWriting(const std::string& path) {
    if (path.empty()) return nullptr;
    return Buffered(std::fopen(path.c_str(), "wb"));
}

bool CloseWritten(TFilePtr& file) {
    if (!file) return true;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    // fclose reports a write that failed only now (a full disk at the last block).
    const bool closed = std::fclose(file.release()) == 0;
    return flushed && closed;
}

size_t ReadSome(std::FILE* in, void* into, size_t count) {
    return count == 0 ? 0 : std::fread(into, 1, count, in);
}

bool WriteAll(std::FILE* out, const void* bytes, size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, out) == count;
}

int64_t StreamSize(std::FILE* in) {
    const long here = std::ftell(in);
    if (here < 0 || std::fseek(in, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(in);
    std::fseek(in, here, SEEK_SET);
    return size;
}

TResult TFileConversion::Answer(bool ok) const {
    TResult result;
    result.ok = ok;
    if (!ok) result.message = error_;
    return result;
}

bool TFileConversion::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool TFileConversion::OnFiles(const std::string& source, const std::string& target, TOrder order,
                              const std::function<bool(std::FILE*, std::FILE*)>& convert) {
    error_.clear();
    if (!target.empty() && SameFile(source, target))
        return Fail(target + " is the source itself: the conversion would destroy it");
    if (!target.empty() && IsFolder(target)) return Fail(FileError(target, EISDIR));
    if (IsFolder(source)) return Fail("cannot read " + FileError(source, EISDIR));
    // The target is written under a temporary name and renamed at the end, so
    // a write that fails (a full disk) leaves the file that was there.
    const std::string temporary = target.empty() ? std::string() : TemporaryBeside(target);
    TFilePtr in, out;
    const auto openSource = [&] {
        in = OpenForReading(source);
        return in != nullptr || Fail("cannot open " + FileError(source, errno));
    };
    const auto createTarget = [&] {
        if (order == TOrder::TargetFirst && target.empty()) return true;
        out = CreateForWriting(temporary);
        return out != nullptr || Fail("cannot create " + FileError(target, errno));
    };
    const auto put = [&] {
        // What was converted stands, damage or not; only a failed write keeps the old file.
        if (temporary.empty() || std::rename(temporary.c_str(), target.c_str()) == 0) return true;
        const int error = errno;
        std::remove(temporary.c_str());
        return Fail("cannot write " + FileError(target, error));
    };
    const bool sourceFirst = order == TOrder::SourceFirst;
    if (sourceFirst ? !openSource() || !createTarget() : !createTarget()) return false;
    if (!sourceFirst && !openSource()) {
        // The target was created first: it is left empty, as an unopened source leaves it.
        const std::string why = error_;
        if (CloseWritten(out))
            put();
        else
            std::remove(temporary.c_str());
        return Fail(why);
    }
    const bool converted = convert(in.get(), out.get());
    // The converters take a failed read for the end of the file; here it is told apart.
    const bool readFailed = std::ferror(in.get()) != 0;
    const bool written = CloseWritten(out);
    const int error = errno;
    // A source that could not be read, or a target not written whole, keeps
    // the target that was there.
    if (!written || readFailed) {
        if (!temporary.empty()) std::remove(temporary.c_str());
        return Fail(readFailed ? "cannot read " + source
                               : "cannot write " + FileError(target, error));
    }
    if (!put()) return false;
    return converted;
}

} // namespace torvaej
