#pragma once
// UDP sockets for TFTP. One socket, bound to a chosen local address and port,
// sends datagrams to any host:port and receives from any sender, so a reply
// can never arrive while no socket listens. IPv4 only, as the boards speak it.
#include <QString>
#include <QStringList>

#include <cstdint>

// An IPv4 address and port, both in host byte order.
struct UdpAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// Results of udp_receive_from besides a datagram's size.
constexpr int UdpNothing = -1;  // no datagram waiting
constexpr int UdpFailed = -2;   // the socket failed

// The IPv4 address of host (dotted text or a name). A name look-up is given
// up after timeout_ms. False with a reason in *error.
bool udp_resolve(const QString& host, int timeout_ms, uint32_t* ip, QString* error = nullptr);

// A socket bound to local_ip:local_port (empty local_ip: every local
// address; port 0: any free port). Returns the descriptor or -1 with a
// reason in *error.
int udp_open(const QString& local_ip, int local_port, QString* error = nullptr);
// The local port a socket is bound to (0 when unknown).
int udp_local_port(int fd);
// Sends one datagram. False with a reason in *error.
bool udp_send_to(int fd, const UdpAddress& to, const char* data, int count, QString* error = nullptr);
// Waits up to timeout_ms for a datagram: 1 when one is waiting, 0 when none
// came (or a signal cut the wait short), UdpFailed when the socket failed.
int udp_wait(int fd, int timeout_ms);
// Takes one waiting datagram without blocking: its size (0 for an empty
// datagram; a longer one is cut to max), UdpNothing or UdpFailed.
int udp_receive_from(int fd, char* buffer, int max, UdpAddress* from);
void udp_close(int fd);

// Dotted decimal text of an address ("192.168.1.20").
QString net_ip_to_text(uint32_t ip);
// The PC's own IPv4 addresses, as dotted text, of the interfaces that are
// up, in the order the system lists them (loopback included).
QStringList net_local_ip_list();
