#include "ejdb/loadlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ejrecords/files.h"

namespace torvaej {

namespace {

// The process number written into the lock file by its holder; -1 when unknown.
int WrittenProcess(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0); // -1 with errno
    if (n <= 0) return -1;
    try {
        return std::stoi(std::string(text, static_cast<size_t>(n)));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

std::unique_ptr<TLoadLock> TLoadLock::Take(const std::string& path, std::string& refusal) {
    // -1 with errno for each call.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        refusal = "the load lock cannot be made: " + FileError(path, errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const int holder = WrittenProcess(fd);
        ::close(fd);
        refusal = error == EWOULDBLOCK
                      ? "another load is running in this program folder (process " +
                            (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ")"
                      : "the load lock cannot be taken: " + FileError(path, error);
        return nullptr;
    }
    const std::string process = std::to_string(::getpid()) + "\n";
    // A holder that cannot name itself still holds the lock.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, process.data(), process.size(), 0);
    return std::unique_ptr<TLoadLock>(new TLoadLock(fd));
}

int TLoadLock::Holder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0; // never locked here
    int holder = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        holder = WrittenProcess(fd);
        if (holder <= 0) holder = -1;
    }
    ::close(fd);
    return holder;
}

TLoadLock::~TLoadLock() {
    // The number of a process that no longer holds the lock must not be named later.
    (void)!::ftruncate(fd_, 0);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

} // namespace torvaej
