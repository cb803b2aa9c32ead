/*
 * Keeps a table of command-line options and turns argv into settings. flag and value fill the
 * table; parse then walks the arguments, looks each one up with find and writes the result through
 * the bool pointer or callback stored in the entry, so the targets must outlive the parse.
 * parse_or_exit_code runs that and turns the outcome into printed text and an exit code.
 */
#include "core/options.h"

#include <iostream>
#include <sstream>

#include "sonar/endpoint.h"

option_parser::option_parser(std::string program, std::string summary)
    : program_(std::move(program)), summary_(std::move(summary)) {}

// Stores the address, not a copy. A non-null `on` is also how parse and usage tell a flag from an
// option with a value.
void option_parser::flag(const std::string& name, const std::string& help, bool* on) {
    entry e;
    e.name = name;
    e.help = help;
    e.on = on;
    entries_.push_back(e);
}

void option_parser::value(const std::string& name, const std::string& meta,
                          const std::string& help, taker take) {
    entry e;
    e.name = name;
    e.meta = meta;
    e.help = help;
    e.take = std::move(take);
    entries_.push_back(e);
}

// If two entries share a name, the first one registered is found.
const option_parser::entry* option_parser::find(const std::string& name) const {
    for (const entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

// Options take effect as they are read, so a refusal leaves the earlier ones applied: with "--port
// 5000 --bogus" the port is already stored when the outcome is refused.
option_parser::outcome option_parser::parse(int argc, const char* const* argv,
                                            std::string& error) const {
    // --help and --version answer wherever they stand, whatever else is wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") return outcome::help;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::string(argv[i]) == "--version") return outcome::version;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string inline_value;
        bool has_inline = false;
        const std::size_t eq = arg.find('=');
        // The split is at the first '=', so "--name=a=b" gives the value "a=b". "--name=" counts
        // as an empty value, and the next argument is not consumed.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
            has_inline = true;
        }
        const entry* e = find(arg);
        if (!e) {
            error = arg.compare(0, 1, "-") == 0 ? "unknown option \"" + arg + "\""
                                                : "unexpected argument \"" + arg + "\"";
            return outcome::refused;
        }
        if (e->on) {
            if (has_inline) {
                error = arg + " takes no value";
                return outcome::refused;
            }
            *e->on = true;
            continue;
        }
        if (!has_inline) {
            if (i + 1 >= argc) {
                error = arg + " needs a value (" + e->meta + ")";
                return outcome::refused;
            }
            // The next argument is taken whatever it looks like, even another option's name; it is
            // up to the taker to refuse it.
            inline_value = argv[++i];
        }
        std::string why;
        if (!e->take(inline_value, why)) {
            error = arg + ": " + why;
            return outcome::refused;
        }
    }
    return outcome::run;
}

std::string option_parser::usage() const {
    std::ostringstream s;
    s << "usage: " << program_;
    for (const entry& e : entries_) s << " [" << e.name << (e.on ? "" : " " + e.meta) << "]";
    s << "\n" << summary_ << "\n\noptions:\n";
    for (const entry& e : entries_) {
        std::string left = "  " + e.name + (e.on ? "" : " " + e.meta);
        // Help texts start at column 24: "  --group A.B.C.D" has 17 characters and gets 7 spaces.
        // A longer left part gets two spaces instead.
        if (left.size() < 24) left.resize(24, ' ');
        else left += "  ";
        s << left << e.help << "\n";
    }
    s << "  --help                print this text and exit\n"
         "  --version             print the version and exit\n";
    return s.str();
}

std::string option_parser::version() const { return program_ + " " + SONAR_VERSION; }

// Looks at the text alone and does not touch the disk. The dash test catches a forgotten name,
// where parse would hand over the following option as the value.
bool file_name_ok(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "the file name is empty";
        return false;
    }
    if (name[0] == '-') {
        why = "\"" + name + "\" looks like an option, not a file name (./" + name +
              " names such a file)";
        return false;
    }
    return true;
}

void add_listen_options(option_parser& parser, listen_options& out) {
    parser.value("--group", "A.B.C.D",
                 std::string("multicast group to join (default ") + sonar::kGroupAddress + ")",
                 [&out](const std::string& v, std::string& why) {
                     // The text is kept only after it has parsed, so a refused value leaves
                     // out.group unchanged.
                     if (!sonar::parse_multicast_group(v, out.group_host_order, why)) return false;
                     out.group = v;
                     return true;
                 });
    parser.value("--port", "P",
                 "UDP port to listen on (default " + std::to_string(sonar::kGroupPort) + ")",
                 [&out](const std::string& v, std::string& why) {
                     return sonar::parse_port(v, out.port, why);
                 });
}

// -1 means carry on; any other result is the exit code: 0 after help or version on stdout, 2 after
// an error on stderr.
int parse_or_exit_code(const option_parser& parser, int argc, const char* const* argv) {
    std::string error;
    switch (parser.parse(argc, argv, error)) {
        case option_parser::outcome::run: return -1;
        case option_parser::outcome::help: std::cout << parser.usage() << std::flush; return 0;
        case option_parser::outcome::version:
            std::cout << parser.version() << std::endl;
            return 0;
        case option_parser::outcome::refused: break;
    }
    std::cerr << "error: " << error << "\n" << parser.usage() << std::flush;
    return 2;
}
