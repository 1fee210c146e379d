// devsim: the emulated cash register as a program. Prints the pseudo-terminal
// path and the UDP address it serves (a line "ready" follows), then serves
// until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ejrecords/programfolder.h"
#include "tools/devsim/devsim.h"

using namespace torvaej;

namespace {

// Prints the option summary to stderr; every caller then ends the program with status 2.
void Usage() {
    std::fprintf(stderr,
                 "usage: devsim [--card FOLDER] [--udp ADDRESS[:PORT]] [--no-udp] [--no-pty]\n"
                 "              [--header 87|97] [--fiscal CODE13] [--kind N] [--trace FILE]\n"
                 "              [--silent] [--busy] [--refuse] [--corrupt K] [--drop K] [--rcr]\n"
                 "              [--delay MS] [--stop-after K] [--loader FILE]\n"
                 "Serves the journal of the card folder (default: the sample card) to reads,\n"
                 "answers controller commands with \"OK:\" and the command text, and takes\n"
                 "program downloads; --loader FILE gives the first 4096 bytes the device holds\n"
                 "(blocks 0 to 15, never sent; zeros by default), which count in the checksum.\n"
                 "Faults: --silent answers nothing, --busy/--refuse answer frames with 0x05/0x55\n"
                 "(--refuse also refuses the download handshake), --corrupt K and --drop K spoil\n"
                 "data packet K once, --rcr refuses document reads, --delay MS waits before every\n"
                 "answer, --stop-after K answers no frame after program block K of a download.\n");
}

} // namespace

// Parses the options into a TSimOptions, starts the simulator, reports where it serves and waits
// for SIGINT or SIGTERM. A wrong option or a missing value ends with 2, an unreadable loader file
// or a failed Start with 1, and a normal stop with 0.
int main(int argc, char** argv) {
    TSimOptions o;
    // The default card sits beside the program's folder, so it is found wherever the build tree is
    // run from.
    o.cardFolder = ExecutableFolder() + "/../sample-card";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it. An option given last without
        // its value prints the usage and exits with 2 from inside the lambda, since a lambda
        // cannot return from main.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--card") o.cardFolder = next();
        else if (a == "--udp") {
            const std::string v = next();
            const size_t colon = v.find(':');
            o.udpAddress = v.substr(0, colon);
            if (colon != std::string::npos) o.udpPort = static_cast<uint16_t>(std::atoi(v.c_str() + colon + 1));
        } else if (a == "--no-udp") o.udp = false;
        else if (a == "--no-pty") o.pty = false;
        else if (a == "--header") o.headerSize = std::atoi(next().c_str());
        else if (a == "--fiscal") o.fiscalCode = next();
        else if (a == "--kind") o.deviceKind = static_cast<uint8_t>(std::atoi(next().c_str()));
        else if (a == "--trace") o.traceFile = next();
        else if (a == "--silent") o.faults.silent = true;
        else if (a == "--busy") o.faults.frameAnswer = 0x05;
        else if (a == "--refuse") o.faults.frameAnswer = 0x55;
        else if (a == "--corrupt") o.faults.corruptPacket = std::atoi(next().c_str());
        else if (a == "--drop") o.faults.dropPacket = std::atoi(next().c_str());
        else if (a == "--rcr") o.faults.rcr = true;
        else if (a == "--delay") o.faults.delayMs = std::atoi(next().c_str());
        else if (a == "--stop-after") o.faults.stopAfterBlock = std::atoi(next().c_str());
        else if (a == "--loader") {
            const std::string path = next();
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "devsim: cannot read %s\n", path.c_str());
                return 1;
            }
            // At most kLoaderSize bytes are read, and the vector is then cut to what arrived. A
            // 1000-byte file gives a 1000-byte loader, which the simulator zero-fills up to 4096,
            // and bytes past 4096 are ignored.
            o.loader.resize(kLoaderSize);
            in.read(reinterpret_cast<char*>(o.loader.data()), static_cast<std::streamsize>(o.loader.size()));
            o.loader.resize(static_cast<size_t>(in.gcount()));
        }
        else {
            Usage();
            return 2;
        }
    }
    // SIGINT and SIGTERM are blocked before the simulator starts its thread, so no thread takes
    // them asynchronously and sigwait below receives them instead.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // the serving thread inherits the mask
    TDeviceSim sim(o);
    if (!sim.Start()) {
        std::fprintf(stderr, "devsim: %s\n", sim.Error().c_str());
        return 1;
    }
    // The lines come in a fixed order with "ready" last, so a parent process can read the path and
    // address before it knows the device is serving.
    if (o.pty) std::printf("pty=%s\n", sim.PtyPath().c_str());
    if (o.udp) std::printf("udp=%s:%u\n", o.udpAddress.c_str(), o.udpPort);
    std::printf("documents=%zu\nready\n", sim.DocumentCount());
    // When stdout is a pipe it is fully buffered, so without this flush a parent waiting for
    // "ready" could block.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    // Stop runs before returning, so the faces close while the simulator object is still alive.
    sim.Stop();
    return 0;
}
