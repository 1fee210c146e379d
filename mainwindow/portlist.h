#pragma once
// The serial ports offered on the System Set page: the device paths among
// /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that a device could be on.

#include <string>
#include <vector>

namespace torvaej {

// The candidate paths in dev, each family in number order (ttyS2 before
// ttyS10), ttyS first, then ttyUSB, then ttyACM.
std::vector<std::string> CandidatePorts(const std::string& dev = "/dev");

// The candidates that pass the probing rule: the port opens for reading and
// writing and is a terminal, or the open fails only because the port is in
// use or access is denied. Every port opened is closed again at once. A
// port the kernel lists in sysClassTty with UART type 0 has no hardware
// behind it and is left out: to a user outside the dialout group every one
// of the 32 ttyS slots would otherwise look present.
std::vector<std::string> ProbePorts(const std::vector<std::string>& candidates,
                                    const std::string& sysClassTty = "/sys/class/tty");
std::vector<std::string> ProbePorts();

} // namespace torvaej
