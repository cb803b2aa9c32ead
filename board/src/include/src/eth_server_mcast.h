#pragma once
// The multicast sender: one datagram socket, by default to the group 239.0.0.1
// port 6001.
#include <netinet/in.h>

#include <cstdint>

extern int fd;              // the socket, -1 until set up (or when creation failed)
extern sockaddr_in addr;    // destination (239.0.0.1:6001 unless set up otherwise)

constexpr uint32_t kMcastChunkBytes = 65000;

// Creates the socket and fills the destination. 0 on success, 1 (after perror
// "socket") when the socket cannot be created.
int eth_setup_mcast();
// The same to another group (a dotted-quad address, checked by the caller) and port.
int eth_setup_mcast(const char* group, uint16_t port);
// One datagram of blen bytes. 1 (after perror "sendto") on failure, else 0.
int eth_mcast_tx_old(const uint8_t* frame, uint32_t blen);
// Datagrams of at most 65000 bytes until all blen bytes are sent; 1 on failure.
int eth_mcast_tx(const uint8_t* frame, uint32_t blen);
