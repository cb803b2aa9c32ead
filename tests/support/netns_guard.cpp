// Linked into every test binary that talks over multicast. Such a binary starts the
// board program, a frame sender or a group member, and it must never do so on a
// real network: it refuses to run unless its only network interface is the
// loopback, as inside scripts/netns (which CTest puts in front of it). A test run
// by hand without the launcher then stops here with a message instead of sending.
//
// /proc/self/net/dev lists the interfaces of the calling process's own network
// namespace (unlike /sys/class/net, which shows the namespace sysfs was mounted in).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool only_loopback() {
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    bool any = false;
    for (int n = 0; std::getline(dev, line); ++n) {
        if (n < 2) continue;  // two lines of column titles
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t start = line.find_first_not_of(' ');
        if (line.compare(start, colon - start, "lo") != 0) return false;
        any = true;
    }
    return any;
}

const bool in_private_namespace = [] {
    if (only_loopback()) return true;
    std::fputs("this test talks over multicast and runs only inside the private network "
               "namespace: start it through ctest, or as scripts/netns TEST-BINARY\n",
               stderr);
    std::exit(1);
}();

}  // namespace
