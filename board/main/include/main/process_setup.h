#pragma once
// What the board program settles about its process before it opens anything.

// Descriptors 0, 1 and 2 are standard input, output and error only when something
// holds them: a program started with one of them closed hands that number to the
// next descriptor it opens (the multicast socket, say), and the console would read
// commands from the network, the reports go to a socket. Every one of them that is
// closed at start is opened on /dev/null. SIGPIPE is ignored, so that a log reader
// that goes away (`sonarray | tee`, a closed terminal pipe) fails that write
// instead of ending the board in the middle of its work (a raw dump half written).
// False, with `why` set, when /dev/null cannot be opened; the caller then cannot
// trust any output channel and ends.
#include <string>

bool settle_process(std::string& why);
