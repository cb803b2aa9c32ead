// The viewers' command lines: the table-driven parser and the listen options.
#include <gtest/gtest.h>

#include <vector>

#include "core/options.h"

namespace {

// Everything one parse leaves behind, held by value so that a test can look at it after the parser
// is gone.
struct Parsed {
    option_parser::outcome outcome;
    std::string error;
    listen_options listen;
    bool bare = false;
    std::string out;
};

// Builds a parser with one flag, one value option and the listen options, then runs it on the
// arguments. The parser writes through pointers and references into p, so both must live until
// parse returns.
Parsed parse(std::vector<const char*> args) {
    Parsed p;
    option_parser parser("prog", "What it does.");
    parser.flag("--bare", "no overlay", &p.bare);
    // The reason is set even for a good value; it reaches the error text only when the handler
    // returns false, as "--out: empty".
    parser.value("--out", "FILE", "where to write", [&p](const std::string& v, std::string& why) {
        why = "empty";
        p.out = v;
        return !v.empty();
    });
    add_listen_options(parser, p.listen);
    // The parser expects an argv, whose first entry is the program name.
    args.insert(args.begin(), "prog");
    p.outcome = parser.parse(int(args.size()), args.data(), p.error);
    return p;
}

TEST(Options, NoneGiveTheDefaults) {
    const Parsed p = parse({});
    EXPECT_EQ(p.outcome, option_parser::outcome::run);
    EXPECT_EQ(p.listen.group, "239.0.0.1");
    // The first number of the address is the top byte: 239 is 0xEF and the final 1 the lowest
    // byte.
    EXPECT_EQ(p.listen.group_host_order, 0xEF000001u);
    EXPECT_EQ(p.listen.port, 6001);
    EXPECT_FALSE(p.bare);
}

// A value may follow as the next argument or after an equals sign, and both forms can be mixed on
// one line.
TEST(Options, ValuesInBothSpellingsAndFlags) {
    const Parsed p = parse({"--group", "239.1.2.3", "--port=7001", "--bare", "--out=x.png"});
    ASSERT_EQ(p.outcome, option_parser::outcome::run) << p.error;
    EXPECT_EQ(p.listen.group, "239.1.2.3");
    EXPECT_EQ(p.listen.group_host_order, 0xEF010203u);
    EXPECT_EQ(p.listen.port, 7001);
    EXPECT_TRUE(p.bare);
    EXPECT_EQ(p.out, "x.png");
}

// Help and version win over an unknown option before them, and even where --out would otherwise
// take "--version" as its value.
TEST(Options, HelpAndVersionWinWhereverTheyStand) {
    EXPECT_EQ(parse({"--help"}).outcome, option_parser::outcome::help);
    EXPECT_EQ(parse({"--port", "7001", "-h"}).outcome, option_parser::outcome::help);
    EXPECT_EQ(parse({"--bare", "--version"}).outcome, option_parser::outcome::version);
    EXPECT_EQ(parse({"--what", "--help"}).outcome, option_parser::outcome::help);
    EXPECT_EQ(parse({"--out", "--version"}).outcome, option_parser::outcome::version);
}

TEST(Options, FileNamesThatLookLikeOptionsAreRefused) {
    struct Case {
        const char* name;
        bool ok;
        const char* why;
    };
    // Only a leading dash is refused, so a dash inside a name or after "./" passes. The reason
    // stays empty for an accepted name.
    const Case cases[] = {
        {"log.pcap", true, ""},
        {"./-x.pcap", true, ""},
        {"a-b.png", true, ""},
        {"", false, "the file name is empty"},
        {"-", false, "\"-\" looks like an option, not a file name (./- names such a file)"},
        {"--help", false,
         "\"--help\" looks like an option, not a file name (./--help names such a file)"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(file_name_ok(c.name, why), c.ok) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(Options, RefusalsNameTheOptionAndWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--what"}, "unknown option \"--what\""},
        {{"extra"}, "unexpected argument \"extra\""},
        {{"--group"}, "--group needs a value (A.B.C.D)"},
        {{"--group", "10.1.1.1"},
         "--group: \"10.1.1.1\" is not a multicast group (224.0.0.0 to 239.255.255.255)"},
        {{"--group=239.0.0"},
         "--group: \"239.0.0\" is not an IPv4 address (four numbers 0 to 255, as 239.0.0.1)"},
        {{"--port", "0"}, "--port: \"0\" is not a UDP port (1 to 65535)"},
        {{"--port", "65536"}, "--port: \"65536\" is not a UDP port (1 to 65535)"},
        {{"--port", "-5"}, "--port: \"-5\" is not a UDP port (1 to 65535)"},
        {{"--bare=yes"}, "--bare takes no value"},
        {{"--out", ""}, "--out: empty"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, option_parser::outcome::refused) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

// Options appear in the order they were added, with --help and --version last and left out of the
// first line. The text is compared whole, so a changed description or column width fails here too.
TEST(Options, UsageListsEveryOption) {
    listen_options l;
    bool bare = false;
    option_parser parser("prog", "What it does.");
    parser.flag("--bare", "no overlay", &bare);
    add_listen_options(parser, l);
    EXPECT_EQ(parser.usage(),
              "usage: prog [--bare] [--group A.B.C.D] [--port P]\n"
              "What it does.\n"
              "\n"
              "options:\n"
              "  --bare                no overlay\n"
              "  --group A.B.C.D       multicast group to join (default 239.0.0.1)\n"
              "  --port P              UDP port to listen on (default 6001)\n"
              "  --help                print this text and exit\n"
              "  --version             print the version and exit\n");
}

}  // namespace
