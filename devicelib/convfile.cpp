#include "devicelib/convfile.h"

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

bool TFileConversion::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool TFileConversion::OnFiles(const std::string& source, const std::string& target, TOrder order,
                              const std::function<bool(std::FILE*, std::FILE*)>& convert) {
    error_.clear();
    TFilePtr in, out;
    const auto openSource = [&] {
        in = OpenForReading(source);
        return in != nullptr || Fail("cannot open " + source);
    };
    const auto createTarget = [&] {
        if (order == TOrder::TargetFirst && target.empty()) return true;
        out = CreateForWriting(target);
        return out != nullptr || Fail("cannot create " + target);
    };
    const bool opened = order == TOrder::SourceFirst ? openSource() && createTarget()
                                                     : createTarget() && openSource();
    if (!opened) return false;
    const bool converted = convert(in.get(), out.get());
    // The converters take a failed read for the end of the file; here it is told apart.
    const bool readFailed = std::ferror(in.get()) != 0;
    if (!CloseWritten(out) && converted) return Fail("cannot write " + target);
    if (readFailed) return Fail("cannot read " + source);
    return converted;
}

} // namespace torvaej
