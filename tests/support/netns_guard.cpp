// Linked into every test binary that talks over multicast. Such a binary starts the
// board program, a frame sender or a group member, and it must never do so on a
// real network: it refuses to run unless its only network interface is the
// loopback, as inside scripts/netns (which CTest puts in front of it). A test run
// by hand without the launcher then stops here with a message instead of sending.
#include <cstdio>
#include <cstdlib>

#include "private_netns.h"

namespace {

const bool in_private_namespace = [] {
    if (only_loopback_interfaces()) return true;
    std::fputs("this test talks over multicast and runs only inside the private network "
               "namespace: start it through ctest, or as scripts/netns TEST-BINARY\n",
               stderr);
    std::exit(1);
}();

}  // namespace
