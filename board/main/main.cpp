// sonarray takes no arguments: with none it runs. --help and --version answer and
// end; anything else is refused with the usage and exit code 2, before a file is
// read or a socket opened.
#include <cstdio>
#include <cstring>

#include "main/pipeline.h"

namespace {

const char* const kUsage =
    "usage: sonarray\n"
    "The sonar's board program: sends a chirp per frame, forms the beams and sends one\n"
    "polar frame per chirp to the multicast group (239.0.0.1:6001 unless SONARRAY_GROUP\n"
    "and SONARRAY_PORT say otherwise). It reads sonarray.cfg in the folder it starts in\n"
    "(a default is config/sonarray.cfg) and the SONARRAY_* settings of its environment.\n"
    "Console commands: w (write the next frame's microphone words to test.bin),\n"
    "r (restart, reading sonarray.cfg again), t (terminate; Ctrl-C and SIGTERM too).\n"
    "\n"
    "options:\n"
    "  --help                print this text and exit\n"
    "  --version             print the version and exit\n";

bool given(int argc, char** argv, const char* a, const char* b) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], a) == 0 || (b && std::strcmp(argv[i], b) == 0)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // --help and --version answer wherever they stand.
        if (given(argc, argv, "--help", "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (given(argc, argv, "--version", nullptr)) {
            std::printf("sonarray %s\n", SONAR_VERSION);
            return 0;
        }
        std::fprintf(stderr, "sonarray: unknown argument \"%s\" (sonarray takes none)\n%s", argv[1],
                     kUsage);
        return 2;
    }
    return sonarray_main();
}
