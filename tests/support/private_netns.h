#pragma once
// Whether this process runs in a private network namespace like the one
// scripts/netns makes: the loopback is its only interface. getifaddrs() lists
// the interfaces of the calling process's own namespace. Test programs that send
// multicast refuse to run otherwise, so none can send onto a real network.
#include <ifaddrs.h>
#include <net/if.h>

inline bool only_loopback_interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool ok = list != nullptr;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (!(a->ifa_flags & IFF_LOOPBACK)) ok = false;
    freeifaddrs(list);
    return ok;
}
