// echoweb [--listen ADDR:PORT] [--group A] [--port P] [--replay FILE.pcap]
//         [--max-clients N] [--stall-timeout SECONDS] [--help]
// The sonar's live picture in a browser: joins the board's group and port (or
// reads a frame log), serves the viewer page on ADDR:PORT (127.0.0.1:8080 by
// default: only this machine; --listen 0.0.0.0:8080 opens it to the network) and
// sends every datagram, unchanged, to the page over the WebSocket /frames.
// Exit 0 after SIGINT or SIGTERM; 1 when it cannot listen, join the group or read
// the log; 2 for bad arguments.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "core/options.h"
#include "web/server.h"

namespace {

// ADDR:PORT with an IPv4 address, or [IPv6]:PORT; PORT 0 to 65535 (0: any free
// port, which the printed URL names).
bool parse_listen(const std::string& text, boost::asio::ip::tcp::endpoint& out, std::string& why) {
    why = "\"" + text + "\" is not ADDR:PORT (as 127.0.0.1:8080 or [::1]:8080)";
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string addr = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (addr.front() == '[') {
        if (addr.size() < 3 || addr.back() != ']') return false;
        addr = addr.substr(1, addr.size() - 2);
    } else if (addr.find(':') != std::string::npos) {
        return false;
    }
    if (port.empty() || port.size() > 5) return false;
    unsigned long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n > 65535) return false;
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(addr, ec);
    if (ec) return false;
    out = boost::asio::ip::tcp::endpoint(a, static_cast<unsigned short>(n));
    return true;
}

bool parse_int(const std::string& s, long lo, long hi, long* out) {
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    echoweb::server_options opt;
    listen_options group;
    option_parser options("echoweb",
                          "Serves the sonar's live picture to browsers: open the URL it prints.");
    options.value("--listen", "ADDR:PORT",
                  "where to serve (default 127.0.0.1:8080, this machine only; 0.0.0.0:8080 for the network)",
                  [&opt](const std::string& v, std::string& why) { return parse_listen(v, opt.listen, why); });
    add_listen_options(options, group);
    options.value("--replay", "FILE.pcap", "serve a frame log (sonarlog, key l) instead of the group",
                  [&opt](const std::string& v, std::string& why) {
                      why = "the file name is empty";
                      opt.replay_path = v;
                      return !v.empty();
                  });
    options.value("--max-clients", "N", "WebSocket clients at most (default 32, 1 to 1024)",
                  [&opt](const std::string& v, std::string& why) {
                      why = "\"" + v + "\" is not a number of clients 1 to 1024";
                      long n = 0;
                      if (!parse_int(v, 1, 1024, &n)) return false;
                      opt.max_clients = static_cast<int>(n);
                      return true;
                  });
    options.value("--stall-timeout", "SECONDS",
                  "drop a client whose frame has not gone out for this long (default 5, 1 to 600)",
                  [&opt](const std::string& v, std::string& why) {
                      why = "\"" + v + "\" is not a whole number of seconds 1 to 600";
                      long n = 0;
                      if (!parse_int(v, 1, 600, &n)) return false;
                      opt.stall_timeout = std::chrono::seconds(n);
                      return true;
                  });
    const int refused = parse_or_exit_code(options, argc, argv);
    if (refused >= 0) return refused;
    opt.group_host_order = group.group_host_order;
    opt.port = group.port;
    return echoweb::run_server(opt, std::cout, std::cerr);
}
