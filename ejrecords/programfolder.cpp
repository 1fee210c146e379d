/*
 * Resolves where the program keeps its files, TORVAEJ_HOME when set or else the executable's
 * folder read through /proc/self/exe, and builds paths inside it. ShippedFilePath tries the
 * program folder first, then the executable's folder, and returns the program-folder path when
 * neither copy exists.
 */
#include "ejrecords/programfolder.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace torvaej {

namespace {

// "/data//" becomes "/data", while "/" stays "/" because one character is always kept.
std::string StripTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string ExecutablePath() {
    // readlink does not say how long the target is, so grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // A result as long as the buffer may be cut, so only a shorter one is final; readlink
        // writes no terminator, hence the resize to n.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::string ProgramFolder() {
    if (const char* home = std::getenv("TORVAEJ_HOME"); home != nullptr && *home != '\0')
        return StripTrailingSlashes(home);
    return ExecutableFolder();
}

std::string ShippedFilePath(std::string_view name) {
    std::string path = ProgramPath(name);
    if (access(path.c_str(), F_OK) == 0) return path;
    std::string beside = ExecutableFolder();
    if (beside.empty() || beside.back() != '/') beside += '/';
    beside += name;
    return access(beside.c_str(), F_OK) == 0 ? beside : path;
}

std::string ExecutableFolder() {
    std::string exe = ExecutablePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return "."; // no /proc: fall back to the working folder rather than fail
    // "/usr/bin/ej" gives "/usr/bin", but "/ej" would shrink to an empty string without this case.
    if (slash == 0) return "/";
    exe.resize(slash);
    return exe;
}

std::string ProgramPath(std::string_view name) {
    std::string path = ProgramFolder();
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

} // namespace torvaej
