// echoweb's request rules: what each request line and header set is answered.
#include <gtest/gtest.h>

#include "web/routes.h"

namespace {

using echoweb::route_kind;

// One request and the answer expected of it. The fields from method to upgrade fill the
// request_view, replay and loopback fill the route_policy, and what only labels a failure.
struct request_case {
    const char* what;
    const char* method;
    const char* target;
    const char* host;    // nullptr: no Host header
    const char* origin;  // nullptr: no Origin header
    bool upgrade;
    // Whether a log is being served. With false, a query on /frames is refused with 400, yet
    // /replay.json is still routed.
    bool replay;
    // Whether the server listens on loopback: a Host that is no loopback name is then refused with
    // 403. The one row with false accepts sonar.lan.
    bool loopback;
    route_kind kind;
    unsigned status;
};

// Refusals share this one kind and differ by status: 400 for a bad Host, fragment or query, 403
// for a Host or Origin not allowed, 404 for an unknown target, 405 for the method, 426 for a
// missing upgrade.
constexpr route_kind R = route_kind::refused;

const request_case kCases[] = {
    {"the page", "GET", "/", "127.0.0.1:8080", nullptr, false, false, true, route_kind::page, 200},
    {"the bare page", "GET", "/?bare", "localhost:8080", nullptr, false, false, true, route_kind::page, 200},
    {"the script", "GET", "/echoweb.js", "[::1]:8080", nullptr, false, false, true, route_kind::script, 200},
    {"the style", "GET", "/echoweb.css", "127.1.2.3", nullptr, false, false, true, route_kind::style, 200},
    {"POST", "POST", "/", "127.0.0.1:8080", nullptr, false, false, true, R, 405},
    {"HEAD", "HEAD", "/", "127.0.0.1:8080", nullptr, false, false, true, R, 405},
    {"lower-case get", "get", "/", "127.0.0.1:8080", nullptr, false, false, true, R, 405},
    {"a file path", "GET", "/../etc/passwd", "127.0.0.1:8080", nullptr, false, false, true, R, 404},
    {"an escaped path", "GET", "/%2e%2e/echoweb.js", "127.0.0.1:8080", nullptr, false, false, true, R, 404},
    {"a doubled slash", "GET", "//echoweb.js", "127.0.0.1:8080", nullptr, false, false, true, R, 404},
    {"absolute form", "GET", "http://127.0.0.1/", "127.0.0.1:8080", nullptr, false, false, true, R, 404},
    {"a query on the script", "GET", "/echoweb.js?x", "127.0.0.1:8080", nullptr, false, false, true, R, 404},
    {"a fragment", "GET", "/#x", "127.0.0.1:8080", nullptr, false, false, true, R, 400},
    {"no Host", "GET", "/", nullptr, nullptr, false, false, true, R, 400},
    {"a malformed Host", "GET", "/", "a b", nullptr, false, false, true, R, 400},
    {"a Host with a bad port", "GET", "/", "localhost:80a", nullptr, false, false, true, R, 400},
    {"another name on loopback", "GET", "/", "evil.example:8080", nullptr, false, false, true, R, 403},
    {"127.0.0.256 is no address", "GET", "/", "127.0.0.256", nullptr, false, false, true, R, 403},
    {"another name, network listen", "GET", "/", "sonar.lan:8080", nullptr, false, false, false, route_kind::page, 200},
    {"the stream", "GET", "/frames", "127.0.0.1:8080", "http://127.0.0.1:8080", true, false, true, route_kind::frames, 200},
    {"origin case", "GET", "/frames", "LocalHost:8080", "http://localhost:8080", true, false, true, route_kind::frames, 200},
    {"not an upgrade", "GET", "/frames", "127.0.0.1:8080", "http://127.0.0.1:8080", false, false, true, R, 426},
    {"no Origin", "GET", "/frames", "127.0.0.1:8080", nullptr, true, false, true, R, 403},
    {"another Origin", "GET", "/frames", "127.0.0.1:8080", "http://evil.example", true, false, true, R, 403},
    {"another port", "GET", "/frames", "127.0.0.1:8080", "http://127.0.0.1:9090", true, false, true, R, 403},
    {"https Origin", "GET", "/frames", "127.0.0.1:8080", "https://127.0.0.1:8080", true, false, true, R, 403},
    {"a query live", "GET", "/frames?from=3", "127.0.0.1:8080", "http://127.0.0.1:8080", true, false, true, R, 400},
    {"replay from and speed", "GET", "/frames?from=3&speed=2.5", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, route_kind::frames, 200},
    {"replay speed 0", "GET", "/frames?speed=0", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, route_kind::frames, 200},
    {"replay speed too high", "GET", "/frames?speed=17", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, R, 400},
    {"replay speed nan", "GET", "/frames?speed=nan", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, R, 400},
    {"replay from twice", "GET", "/frames?from=1&from=2", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, R, 400},
    {"replay unknown key", "GET", "/frames?x=1", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true, true, R, 400},
    {"replay index", "GET", "/replay.json", "127.0.0.1:8080", nullptr, false, true, true, route_kind::replay_index, 200},
    {"replay index live", "GET", "/replay.json", "127.0.0.1:8080", nullptr, false, false, true, route_kind::replay_index, 200},
    {"one frame", "GET", "/frame?i=12", "127.0.0.1:8080", nullptr, false, true, true, route_kind::replay_frame, 200},
    {"one frame, no index", "GET", "/frame", "127.0.0.1:8080", nullptr, false, true, true, R, 400},
    {"one frame, huge index", "GET", "/frame?i=12345678901", "127.0.0.1:8080", nullptr, false, true, true, R, 400},
    {"one frame, negative", "GET", "/frame?i=-1", "127.0.0.1:8080", nullptr, false, true, true, R, 400},
};

TEST(EchowebRoutes, EachRequestGetsItsAnswer) {
    // The checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
    for (const request_case& c : kCases) {
        echoweb::request_view v;
        v.method = c.method;
        v.target = c.target;
        // An absent header is not the same as an empty one, so presence has its own flag. The
        // pointer is assigned only when it is set, since a string can't be made from a null
        // pointer.
        v.has_host = c.host != nullptr;
        if (c.host) v.host = c.host;
        v.has_origin = c.origin != nullptr;
        if (c.origin) v.origin = c.origin;
        v.websocket_upgrade = c.upgrade;
        echoweb::route_policy p;
        p.replay = c.replay;
        p.loopback_listen = c.loopback;
        const echoweb::route r = echoweb::route_request(v, p);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.reason;
    }
}

// The table checks only kind and status; this checks the values parsed from the query. speed comes
// before from here, the other way round from the table's row, so the order of the keys must not
// matter.
TEST(EchowebRoutes, ReplayQueryValues) {
    echoweb::request_view v;
    v.method = "GET";
    v.target = "/frames?speed=0.5&from=42";
    v.has_host = true;
    v.host = "localhost:1";
    v.has_origin = true;
    v.origin = "http://localhost:1";
    v.websocket_upgrade = true;
    echoweb::route_policy p;
    p.replay = true;
    const echoweb::route r = echoweb::route_request(v, p);
    // Stops here on a refusal, as frame and speed would then say nothing about the query.
    ASSERT_EQ(r.kind, route_kind::frames);
    EXPECT_EQ(r.frame, 42u);
    // 0.5 has an exact binary form, so plain equality needs no tolerance.
    EXPECT_EQ(r.speed, 0.5);
}

// host_name_of() gives the name in lower case without port or brackets, and "" for an unclosed
// bracket, a port with no name, or a second colon outside brackets. is_loopback_name() needs all
// four parts of a 127 address and matches the whole name, so an added ".example" fails.
TEST(EchowebRoutes, HostNames) {
    EXPECT_EQ(echoweb::host_name_of("LOCALHOST:8080"), "localhost");
    EXPECT_EQ(echoweb::host_name_of("[::1]:8080"), "::1");
    EXPECT_EQ(echoweb::host_name_of("[::1"), "");
    EXPECT_EQ(echoweb::host_name_of(":8080"), "");
    EXPECT_EQ(echoweb::host_name_of("a:1:2"), "");
    EXPECT_TRUE(echoweb::is_loopback_name("127.255.0.1"));
    EXPECT_FALSE(echoweb::is_loopback_name("127.0.0"));
    EXPECT_FALSE(echoweb::is_loopback_name("127.0.0.1.example"));
    EXPECT_FALSE(echoweb::is_loopback_name("localhost.example"));
}

}  // namespace
