#pragma once
// Command-line options of the viewer programs: a small table-driven parser (each
// option a flag or one value, "--name VALUE" or "--name=VALUE") that writes its
// usage text from the same table, and the options every viewer shares.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sonar/protocol.h"

class option_parser {
public:
    // `program` and `summary` head the usage text.
    option_parser(std::string program, std::string summary);

    // Sets *on when the option is given.
    void flag(const std::string& name, const std::string& help, bool* on);
    // Hands the value to `take`, which returns false with `why` set to refuse it.
    using taker = std::function<bool(const std::string& value, std::string& why)>;
    void value(const std::string& name, const std::string& meta, const std::string& help,
               taker take);

    enum class outcome { run, help, version, refused };
    // Parses argv[1..argc-1]. --help (or -h) gives outcome::help, --version
    // outcome::version; an unknown option, an argument that is not an option, a
    // missing or refused value gives outcome::refused with `error` set to one line
    // naming it.
    outcome parse(int argc, const char* const* argv, std::string& error) const;

    std::string usage() const;
    // "PROGRAM VERSION", the project's version.
    std::string version() const;

private:
    struct entry {
        std::string name, meta, help;
        bool* on = nullptr;
        taker take;
    };
    const entry* find(const std::string& name) const;
    std::string program_, summary_;
    std::vector<entry> entries_;
};

// Where a viewer listens: --group A.B.C.D (a multicast group) and --port P.
struct listen_options {
    std::string group = sonar::kGroupAddress;
    uint32_t group_host_order = 0xEF000001u;  // 239.0.0.1
    uint16_t port = sonar::kGroupPort;
};
void add_listen_options(option_parser& parser, listen_options& out);

// A file name given on the command line: refused when empty or when it starts with
// '-' (an option given where a name belongs: "./-x" names such a file).
bool file_name_ok(const std::string& name, std::string& why);

// Runs the parser the way the programs do: usage (or the version) on standard output
// and exit code 0 for --help (--version); the error and the usage on standard error and exit code 2 for a
// refused command line. Returns -1 when the program should run.
int parse_or_exit_code(const option_parser& parser, int argc, const char* const* argv);
