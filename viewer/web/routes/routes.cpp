/*
 * Turns one parsed request into a route, with no I/O and nothing kept between calls. route_request
 * checks the method, the target's form, the Host header and then the path with its query, and the
 * first check that fails decides the status. host_name_of and is_loopback_name carry the Host
 * rule, while for_each_pair cuts the query into pairs whose values go to parse_index and
 * parse_speed.
 */
#include "web/routes.h"

#include <cmath>
#include <cstdlib>

namespace echoweb {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length limit also keeps the callers' arithmetic in range; an empty text does not count as
// digits.
bool all_digits(std::string_view s, std::size_t max_len) {
    if (s.empty() || s.size() > max_len) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

route refuse(unsigned status, std::string reason) {
    route r;
    r.kind = route_kind::refused;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

route resource(route_kind k) {
    route r;
    r.kind = k;
    return r;
}

// A whole number of at most 9 digits (the frame logs hold far fewer frames).
bool parse_index(std::string_view s, uint64_t* out) {
    if (!all_digits(s, 9)) return false;
    uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
    *out = v;
    return true;
}

// A speed: digits with at most one point, 0 or 0.1 to 16.
bool parse_speed(std::string_view s, double* out) {
    if (s.empty() || s.size() > 8) return false;
    int points = 0;
    for (char c : s) {
        if (c == '.') ++points;
        else if (!is_digit(c)) return false;
    }
    // A point needs a digit on both sides: "1.5" passes, ".5" and "5." do not. The loop has
    // already turned away signs, exponents and words such as "inf", which strtod would accept.
    if (points > 1 || s.front() == '.' || s.back() == '.') return false;
    const std::string text(s);
    const double v = std::strtod(text.c_str(), nullptr);
    // Zero is exempt from the lower bound because it asks for a single frame: "0.0" passes, "0.05"
    // does not.
    if (!std::isfinite(v) || (v != 0.0 && (v < 0.1 || v > 16.0))) return false;
    *out = v;
    return true;
}

// Splits "a=1&b=2" into its pairs; false for a pair without "=" or a key twice.
template <typename Take>
bool for_each_pair(std::string_view query, Take take) {
    // Holds the keys met so far as "&key=". A key can contain neither "&" nor "=", so the marker
    // matches whole keys only, and "from" is not found inside "xfrom".
    std::string seen;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // One "&" at the very end is accepted, since "a=1&" leaves an empty rest and the loop
        // stops; "a=1&&b=2" leaves an empty pair, which fails for want of "=".
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = pair.substr(0, eq);
        const std::string marker = "&" + std::string(key) + "=";
        if (seen.find(marker) != std::string::npos) return false;
        seen += marker;
        if (!take(key, pair.substr(eq + 1))) return false;
    }
    return true;
}

}  // namespace

// In brackets the colons belong to the name; without them the first colon starts the port.
// "LocalHost:8080" gives "localhost" and "[::1]:8080" gives "::1", but a bare "::1" is malformed
// because ":1" is no port.
std::string host_name_of(std::string_view host) {
    if (host.empty() || host.size() > 255) return {};
    std::string_view name, port;
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return {};
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            port = rest.substr(1);
            if (!all_digits(port, 5)) return {};
        }
        if (name.empty()) return {};
        for (char c : name)
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
                return {};
        return lowered(name);
    }
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        if (!all_digits(port, 5)) return {};
    }
    if (name.empty()) return {};
    for (char c : name) {
        const char l = lower(c);
        if (!(is_digit(c) || (l >= 'a' && l <= 'z') || c == '-' || c == '.')) return {};
    }
    return lowered(name);
}

bool is_loopback_name(std::string_view name) {
    if (name == "localhost" || name == "::1") return true;
    // 127.0.0.0/8 as a dotted quad.
    if (name.substr(0, 4) != "127.") return false;
    int parts = 0;
    std::size_t i = 0;
    // The bound includes the end of the name so that a trailing dot is noticed: "127.0.0.1." has
    // an empty fifth part and fails. "127.1" runs through but counts two parts, not four.
    while (i <= name.size()) {
        const std::size_t dot = name.find('.', i);
        const std::string_view part =
            name.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        // At most three digits reach atoi, so it cannot overflow.
        if (!all_digits(part, 3) || std::atoi(std::string(part).c_str()) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

route route_request(const request_view& r, const route_policy& p) {
    if (r.method != "GET") return refuse(405, "only GET is served");
    const std::string_view target = r.target;
    if (target.empty() || target.front() != '/') return refuse(404, "not an absolute path");
    if (target.size() > 512) return refuse(404, "target too long");
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '#')
            return refuse(400, "bad character in the target");
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    const bool has_query = q != std::string_view::npos;

    // Host is checked before the path is looked up, so a foreign host name gets the same 403 for a
    // path that exists and one that does not.
    if (!r.has_host) return refuse(400, "no Host header");
    const std::string host = host_name_of(r.host);
    if (host.empty()) return refuse(400, "malformed Host header");
    if (p.loopback_listen && !is_loopback_name(host))
        return refuse(403, "this server answers to loopback host names only");

    if (path == "/") return resource(route_kind::page);  // the query is the page's own
    if (path == "/echoweb.js" && !has_query) return resource(route_kind::script);
    if (path == "/echoweb.css" && !has_query) return resource(route_kind::style);
    if (path == "/frames") {
        if (!r.websocket_upgrade) return refuse(426, "/frames is a WebSocket");
        if (!r.has_origin) return refuse(403, "a WebSocket upgrade without Origin");
        if (lowered(r.origin) != "http://" + lowered(r.host))
            return refuse(403, "Origin is not the host that served the page");
        route out = resource(route_kind::frames);
        if (!has_query) return out;
        if (!p.replay) return refuse(400, "the live stream takes no query");
        // Values are written straight into the route, which is thrown away if a later pair fails.
        // Either key may be left out: "from=40" alone keeps speed 1.
        const bool ok = for_each_pair(query, [&out](std::string_view k, std::string_view v) {
            if (k == "from") return parse_index(v, &out.frame);
            if (k == "speed") return parse_speed(v, &out.speed);
            return false;
        });
        if (!ok) return refuse(400, "bad query: from=N and speed=X (0 or 0.1 to 16) only");
        return out;
    }
    if (path == "/replay.json" && !has_query) return resource(route_kind::replay_index);
    if (p.replay && path == "/frame") {
        route out = resource(route_kind::replay_frame);
        // An empty query passes for_each_pair without a single call, so this flag is what refuses
        // "/frame" without i.
        bool have = false;
        const bool ok = for_each_pair(query, [&](std::string_view k, std::string_view v) {
            if (k != "i") return false;
            have = true;
            return parse_index(v, &out.frame);
        });
        if (!ok || !have) return refuse(400, "bad query: i=N only");
        return out;
    }
    return refuse(404, "no such resource");
}

}  // namespace echoweb
