#pragma once
// What echoweb answers to one HTTP request, decided from the request line and the
// few headers that matter, after Boost.Beast has parsed them. Nothing here reads
// the network: the server hands in what the parser found, and this function says
// which resource it is or why it is refused. The rules:
//   - GET only; any other method is 405 (Allow: GET).
//   - The target is an origin-form path, optionally with a query; exactly these
//     paths exist: / (the page; ?bare and other queries are the page's own),
//     /echoweb.js, /echoweb.css, /frames (the WebSocket), /replay.json (the log's
//     timeline; {"frames":0} when live) and, when replaying a log, /frame?i=N. Anything else is 404: no path is ever mapped
//     onto files, so dots, slashes and escapes in it only make it unknown.
//   - Host is required. A server listening on a loopback address answers only to
//     loopback names (localhost, 127.x.x.x, [::1]), so that a page of another site
//     whose name was made to point at 127.0.0.1 cannot read the stream.
//   - /frames must be a WebSocket upgrade (426 otherwise) whose Origin is
//     http://HOST with the request's own Host, the host that served the page
//     (403 otherwise, also when Origin is missing).
//   - /frames in replay takes from=N (first frame, default 0) and speed=X (0.1 to
//     16, default 1; 0 sends the one frame and stops); live takes no query.
#include <cstdint>
#include <string>
#include <string_view>

namespace echoweb {

struct request_view {
    std::string_view method;
    std::string_view target;
    std::string_view host;    // the Host header, empty when absent
    std::string_view origin;  // the Origin header, empty when absent
    bool has_host = false;
    bool has_origin = false;
    bool websocket_upgrade = false;  // Connection: upgrade and Upgrade: websocket
};

struct route_policy {
    bool replay = false;          // serving a frame log: /replay.json and /frame exist
    bool loopback_listen = true;  // listening on a loopback address
};

enum class route_kind { page, script, style, frames, replay_index, replay_frame, refused };

struct route {
    route_kind kind = route_kind::refused;
    unsigned status = 200;  // the refusal's status code (200 for a resource)
    std::string reason;     // one line: why it was refused
    uint64_t frame = 0;     // replay_frame: the frame; frames: the first frame
    double speed = 1.0;     // frames in replay: the speed (0: one frame only)
};

route route_request(const request_view& r, const route_policy& p);

// The host part of a Host header value ("localhost" of "localhost:8080", "::1"
// of "[::1]:8080"), lower case; empty when the value is malformed.
std::string host_name_of(std::string_view host);

// Whether a host name names this machine's loopback.
bool is_loopback_name(std::string_view name);

}  // namespace echoweb
