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
    // A search that looks for a holder takes a shared lock for a moment:
    // that is no load, so a refusal waits that moment out first.
    int error = 0;
    for (int tries = 1;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        error = errno;
        if (error != EWOULDBLOCK || tries == 25) break;
        error = 0;
        ::usleep(10000);
    }
    if (error != 0) {
        const int holder = WrittenProcess(fd);
        ::close(fd);
        refusal = error == EWOULDBLOCK
                      ? "another load is running in this program folder (process " +
                            (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ")"
                      : "the load lock cannot be taken: " + FileError(path, error);
        return nullptr;
    }
    const std::string process = std::to_string(::getpid()) + "\n";
    // Written over the last holder's number, then cut to length, so a reader
    // never finds the file empty; a holder that cannot name itself still holds the lock.
    if (::pwrite(fd, process.data(), process.size(), 0) == static_cast<ssize_t>(process.size()))
        (void)!::ftruncate(fd, static_cast<off_t>(process.size()));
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
    // The number stays: it is read only while the lock is held, by then a new holder's.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

} // namespace torvaej
