/*
 * A fake device end for the link tests, over a pseudo-terminal or a UDP socket. The constructor
 * opens the wire, and Start runs Loop on a thread of its own. Loop polls the wire and a stop pipe,
 * stores each block, its units and the line speed under mutex_, wakes heardChanged_, then calls
 * the hooks. Read, Heard and WaitForRaw wait on that condition from the test's thread. Stop wakes
 * the loop through the pipe and joins it, and the destructor stops before closing descriptors.
 * Held output lives in two process-wide atomics, so only one terminal can be held at a time.
 */
#include "tests/support/fakepeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace torvaej::ejw {
namespace {

// Output held on a terminal, released by the link's own waits once the time
// has come: the idle hook runs on the link's thread and takes no argument.
std::atomic<int> heldTerminal{-1};
// Steady-clock time after which ReleaseHeldOutput resumes the held terminal; it is only read while
// heldTerminal is not -1.
std::atomic<int64_t> releaseAtNs{0};

// A monotonic clock, so hold intervals are unaffected by changes to the wall clock.
int64_t NowNs() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

// For a pty, the master end is the peer's wire and the link opens path_. For UDP, the wire is
// bound at the given place, and a second socket on port 0 takes any free port for replies.
TFakePeer::TFakePeer(Wire wire, TUdpPlace udp) : wire_(wire), udp_(std::move(udp)) {
    if (wire == Wire::Pty) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        wireFd_ = master;
        // ptsname returns a shared buffer, so the name is copied into path_ at once.
        path_ = ptsname(master);
        // Held open so the master never sees a hang-up between conversations
        // and the line speed can be read here; raw so nothing is echoed before
        // the link opens.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave_, 0);
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    } else {
        wireFd_ = BindUdp(udp_.address, udp_.port);
        if (udp_.answerFromElsewhere) elsewhere_ = BindUdp(udp_.address, 0);
    }
    // Stop writes one byte into stop_[1], which makes stop_[0] readable and wakes the loop's poll.
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
}

TFakePeer::~TFakePeer() {
    Stop();
    int mine = slave_;
    // The hold is cleared only if it is this peer's terminal, so another peer's hold is left alone
    // and ReleaseHeldOutput never calls tcflow on a descriptor closed here.
    heldTerminal.compare_exchange_strong(mine, -1); // never released on a closed terminal
    // wireFd_ is -1 after Hangup and is skipped then.
    for (int fd : {wireFd_.load(), slave_, elsewhere_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

void TFakePeer::Start(THooks hooks) {
    ASSERT_FALSE(thread_.joinable()) << "started twice";
    hooks_ = std::move(hooks);
    // The thread uses this object, so it must be joined before the peer goes; the destructor does
    // that through Stop.
    thread_ = std::thread([this] { Loop(); });
}

// Each unit is passed to the script, and a reply is written only when the script returns a value.
void TFakePeer::Answer(Script script, Cutter cut) {
    Start({.cut = std::move(cut),
           .onUnit = [script = std::move(script)](TFakePeer& peer, size_t index,
                                                  const PeerBytes& unit) {
               if (const auto reply = script(index, unit)) peer.Write(*reply);
           }});
}

void TFakePeer::Stop() {
    if (!thread_.joinable()) return;
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
}

void TFakePeer::Loop() {
    uint8_t buffer[8192];
    while (true) {
        pollfd fds[2] = {{wireFd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // poll waits with no timeout. An interrupted call is retried, and any other error ends the
        // thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked first, so wire data pending after Stop is not read.
        if (fds[1].revents) return;
        const ssize_t n = ReadWire(buffer, sizeof buffer);
        if (n <= 0) continue;
        const PeerBytes block(buffer, buffer + n);
        // The speed is sampled once per block after the read, and every unit cut from that block
        // gets the same value.
        const speed_t speed = LineSpeed();
        const std::vector<PeerBytes> units =
            hooks_.cut ? hooks_.cut(block) : std::vector<PeerBytes>{block};
        // first is the index of the block's first unit, so onUnit indices run on across blocks:
        // with 3 units already heard and a block cut into 2, the hook sees 3 and 4.
        size_t first;
        {
            std::lock_guard lock(mutex_);
            raw_.insert(raw_.end(), block.begin(), block.end());
            blockSpeeds_.push_back(speed);
            first = units_.size();
            units_.insert(units_.end(), units.begin(), units.end());
            unitSpeeds_.insert(unitSpeeds_.end(), units.size(), speed);
        }
        heardChanged_.notify_all();
        // Hooks run after storing, so a hook calling Heard or Raw already sees this block.
        if (hooks_.onBlock) hooks_.onBlock(*this, block);
        // Units stop being handed out as soon as a hook hangs up.
        for (size_t i = 0; i < units.size() && hooks_.onUnit && wireFd_ >= 0; ++i)
            hooks_.onUnit(*this, first + i, units[i]);
        if (wireFd_ < 0) return; // hung up by a hook
    }
}

ssize_t TFakePeer::ReadWire(uint8_t* buffer, size_t size) {
    if (wire_ == Wire::Pty) return ::read(wireFd_, buffer, size);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(wireFd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n >= 0) {
        std::lock_guard lock(mutex_);
        // The sender is kept for Write and LastSourcePort, which run on other threads, hence the
        // lock.
        replyTo_ = from;
    }
    return n;
}

void TFakePeer::Write(const PeerBytes& bytes) {
    ssize_t written;
    if (wire_ == Wire::Pty) {
        written = ::write(wireFd_, bytes.data(), bytes.size());
    } else {
        sockaddr_in to{};
        {
            std::lock_guard lock(mutex_);
            to = replyTo_;
        }
        // When the place asks for it, replies leave from the second socket, so the link sees a
        // different source port.
        written = ::sendto(elsewhere_ >= 0 ? elsewhere_ : wireFd_.load(), bytes.data(),
                           bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    EXPECT_EQ(written, static_cast<ssize_t>(bytes.size()));
}

PeerBytes TFakePeer::Read(size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The wait ends at the timeout too, so fewer than count bytes may come back. With 10 bytes
    // heard and readAt_ at 4, Read(3) returns the 6 newer bytes and moves readAt_ to 10.
    heardChanged_.wait_for(lock, wait, [&] { return raw_.size() - readAt_ >= count; });
    PeerBytes got(raw_.begin() + static_cast<ptrdiff_t>(readAt_), raw_.end());
    readAt_ = raw_.size();
    return got;
}

// exchange makes the loop see -1 and keeps the destructor from closing the descriptor a second
// time.
void TFakePeer::Hangup() {
    ::close(wireFd_.exchange(-1));
}

std::vector<PeerBytes> TFakePeer::Heard(size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Every unit heard so far is returned, not only the new ones.
    heardChanged_.wait_for(lock, wait, [&] { return units_.size() >= count; });
    return units_;
}

size_t TFakePeer::HeardCount() {
    std::lock_guard lock(mutex_);
    return units_.size();
}

PeerBytes TFakePeer::Raw() {
    std::lock_guard lock(mutex_);
    return raw_;
}

bool TFakePeer::WaitForRaw(size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return heardChanged_.wait_for(lock, wait, [&] { return raw_.size() >= count; });
}

std::vector<speed_t> TFakePeer::BlockSpeeds() {
    std::lock_guard lock(mutex_);
    return blockSpeeds_;
}

std::vector<speed_t> TFakePeer::UnitSpeeds() {
    std::lock_guard lock(mutex_);
    return unitSpeeds_;
}

speed_t TFakePeer::LineSpeed() const {
    termios tio{};
    // B0 for a UDP peer, which has no terminal, and when the terminal can no longer be read.
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) return B0;
    return cfgetospeed(&tio);
}

uint16_t TFakePeer::LastSourcePort() {
    std::lock_guard lock(mutex_);
    // Converted from network order; 0 before any datagram arrives.
    return ntohs(replyTo_.sin_port);
}

void TFakePeer::HoldLinkOutput(std::chrono::milliseconds interval) {
    ASSERT_EQ(tcflow(slave_, TCOOFF), 0);
    // The release time is stored before heldTerminal is published, so ReleaseHeldOutput cannot
    // pair this terminal with an older time.
    releaseAtNs = NowNs() + std::chrono::nanoseconds(interval).count();
    heldTerminal = slave_;
}

void TFakePeer::ReleaseHeldOutput() {
    // exchange lets only one caller resume the terminal, even if the hook runs again at once.
    if (heldTerminal >= 0 && NowNs() >= releaseAtNs) tcflow(heldTerminal.exchange(-1), TCOON);
}

bool TFakePeer::LinkOutputHeld() {
    return heldTerminal >= 0;
}

int TFakePeer::BindUdp(const std::string& address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    const int on = 1;
    // SO_REUSEADDR lets the next test bind the same address and port right away.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &local.sin_addr), 1) << address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
        << address << ":" << port;
    return fd;
}

void TFakePeer::SendDatagram(const std::string& fromAddress, uint16_t fromPort,
                             const std::string& toAddress, uint16_t toPort,
                             const PeerBytes& bytes) {
    // Each datagram goes out from a fresh socket bound at the foreign address and port, which is
    // closed afterwards.
    const int fd = BindUdp(fromAddress, fromPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    EXPECT_EQ(inet_pton(AF_INET, toAddress.c_str(), &to.sin_addr), 1) << toAddress;
    EXPECT_EQ(
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace torvaej::ejw
