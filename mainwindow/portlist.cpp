/*
 * Lists the serial-port device paths to offer. CandidatePorts scans a directory once per family,
 * keeps the entries named as the family plus a decimal number, and sorts each family by that
 * number. ProbePorts then filters those paths, first by the kernel's UART type file and then by a
 * non-blocking open. The no-argument ProbePorts chains the two with the default directories.
 * Nothing is cached, so each call reads the file system again.
 */
#include "mainwindow/portlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace torvaej {

namespace {

constexpr std::string_view kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

// The number after the family's name; -1 when the rest is not a number.
long PortNumber(std::string_view name, std::string_view family) {
    // A name that is only the family, such as "ttyS", has no number and is rejected, as is any
    // name that does not start with the family.
    if (!name.starts_with(family) || name.size() == family.size()) return -1;
    long number = 0;
    for (const char c : name.substr(family.size())) {
        // Stopping once the value passes 100000 keeps the long from overflowing on a long run of
        // digits, and such names count as not a number; for example, "ttyS12" builds 1 and then
        // 12.
        if (c < '0' || c > '9' || number > 100000) return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

std::vector<std::string> CandidatePorts(const std::string& dev) {
    std::vector<std::string> ports;
    for (const std::string_view family : kFamilies) {
        std::vector<std::pair<long, std::string>> found;
        std::error_code ec;
        // A directory that cannot be read sets ec, which gives an empty family instead of an
        // exception; an error while stepping ends the scan.
        for (std::filesystem::directory_iterator it(dev, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (const long number = PortNumber(name, family); number >= 0)
                found.emplace_back(number, it->path().string());
        }
        // Pairs sort by number first, so ttyS2 (2) comes before ttyS10 (10), the reverse of a
        // plain string sort.
        std::sort(found.begin(), found.end());
        for (auto& [number, path] : found)
            ports.push_back(std::move(path));
    }
    return ports;
}

std::vector<std::string> ProbePorts(const std::vector<std::string>& candidates,
                                    const std::string& sysClassTty) {
    std::vector<std::string> present;
    for (const std::string& path : candidates) {
        const std::string name = std::filesystem::path(path).filename().string();
        // Only a type file that can be read and holds 0 skips the port. A missing file, or one
        // that does not parse as a number, goes on to the open test.
        if (std::ifstream type(sysClassTty + "/" + name + "/type"); type) {
            int uart = -1;
            if (type >> uart && uart == 0) continue;
        }
        // Non-blocking: a modem line without carrier must not hold the start-up.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool terminal = ::isatty(fd) != 0;
            ::close(fd);
            if (terminal) present.push_back(path);
        } else if (errno == EBUSY || errno == EACCES || errno == EPERM) {
            present.push_back(path); // there, but in use or not ours to open
        }
    }
    return present;
}

std::vector<std::string> ProbePorts() {
    return ProbePorts(CandidatePorts());
}

} // namespace torvaej
