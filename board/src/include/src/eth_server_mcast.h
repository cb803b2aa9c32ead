#pragma once
// The multicast sender: one datagram socket and the destination, by default the
// group and port of "sonar/protocol.h".
#include <netinet/in.h>

#include <cstdint>

#include "sonar/protocol.h"

struct mcast_sender {
    int socket_fd = -1;        // -1 until set up (or when creation failed)
    sockaddr_in destination{}; // the group and port
};

constexpr uint32_t kMcastChunkBytes = 65000;

// Creates the socket and fills the destination: `group` (a dotted-quad address,
// checked by the caller) and `port`. 0 on success, 1 (after perror "socket") when
// the socket cannot be created.
int eth_setup_mcast(mcast_sender& sender, const char* group = sonar::kGroupAddress,
                    uint16_t port = sonar::kGroupPort);
// Sends a whole packet of `bytes` bytes as one datagram: what the frame path uses.
// 1 (after perror "sendto") on failure, else 0.
int eth_mcast_send_datagram(const mcast_sender& sender, const uint8_t* packet, uint32_t bytes);
// Sends `bytes` bytes as datagrams of at most 65000 bytes until all are sent; 1 on
// failure (or when the system sends nothing). Not used by the frame path, whose
// receivers take one datagram as one frame.
int eth_mcast_send_chunks(const mcast_sender& sender, const uint8_t* data, uint32_t bytes);
