// One HTTP request as echoweb reads it: Boost.Beast's parser with the server's
// limits, then the request rules beside it, for a loopback and a network listener,
// live and replaying. The bytes lie in a buffer of exactly their length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/http_request.h"
#include "web/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    const std::vector<uint8_t> bytes(data, data + size);
    http::request_parser<http::empty_body> parser;
    echoweb::limit_parser(parser);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (used < bytes.size() && !parser.is_done()) {
        const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return 0;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_header_done()) return 0;
    std::string method;
    const echoweb::request_view v = echoweb::view_of(parser.get(), method);
    for (int k = 0; k < 4; ++k) {
        echoweb::route_policy p;
        p.replay = (k & 1) != 0;
        p.loopback_listen = (k & 2) != 0;
        const echoweb::route r = echoweb::route_request(v, p);
        if (r.kind == echoweb::route_kind::refused && (r.status < 400 || r.status > 499)) __builtin_trap();
        if (r.kind != echoweb::route_kind::refused && r.status != 200) __builtin_trap();
    }
    return 0;
}
