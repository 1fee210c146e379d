#pragma once
// The library's UDP socket: bound to port 5011 on all addresses so that a
// device on this machine (127.0.0.2) can hold the same port; one socket
// serves every part of the library that talks to the device, each through a
// subscription that accepts only datagrams from its own device address.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/notify.h"

namespace torvaej {

constexpr uint16_t kDeviceUdpPort = 5011;
// The device never sends or expects more in one datagram.
constexpr size_t kMaxDatagram = 1024;

struct TUdpPeer {
    in_addr Address{};
    uint16_t Port = kDeviceUdpPort; // host byte order

    // A dotted IPv4 address; nothing when the text is not one.
    static std::optional<TUdpPeer> Parse(const std::string& ip, uint16_t port = kDeviceUdpPort);
    bool operator==(const TUdpPeer& other) const {
        return Address.s_addr == other.Address.s_addr && Port == other.Port;
    }
};

class TUdpSocket {
public:
    using Handler = std::function<void(const uint8_t* data, size_t length)>;

    // A datagram receiver; delivery stops when it is reset or destroyed.
    class TSubscription;

    // Binds 0.0.0.0:localPort with SO_REUSEADDR and starts the receiver
    // thread; throws ECommsError when the socket cannot be set up.
    static std::shared_ptr<TUdpSocket> Open(uint16_t localPort = kDeviceUdpPort);
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    uint16_t LocalPort() const { return localPort_; }

    // Datagrams whose source is exactly from are posted to sink and handed to
    // handler on the sink owner's thread (at most kMaxDatagram bytes each).
    std::shared_ptr<TSubscription> Subscribe(TNotificationSink& sink, const TUdpPeer& from,
                                             Handler handler);
    void Unsubscribe(const std::shared_ptr<TSubscription>& subscription);

    // Sends in datagrams of at most kMaxDatagram bytes; false when a send
    // failed (UDP is lossy anyway: callers rely on their own retries).
    bool SendTo(const TUdpPeer& to, const uint8_t* data, size_t length);

private:
    TUdpSocket(int fd, uint16_t localPort);
    void ReceiverLoop();

    int fd_;
    int stopPipe_[2] = {-1, -1};
    uint16_t localPort_;
    std::mutex mutex_; // guards subscribers_; held while posting, so an
                       // unsubscribed sink never receives another notice
    std::vector<std::shared_ptr<TSubscription>> subscribers_;
    std::thread receiver_;
};

} // namespace torvaej
