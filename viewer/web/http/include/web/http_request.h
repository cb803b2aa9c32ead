#pragma once
// The bridge between Boost.Beast's parsed request and echoweb's request rules
// (web/routes.h): the parser's limits and the few fields the rules read.
#include <cstddef>
#include <string>

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "web/routes.h"

namespace echoweb {

// A request's whole header, at most; no request has a body.
constexpr std::size_t kRequestHeaderLimit = 8192;

// A parser set to those limits.
inline void limit_parser(boost::beast::http::request_parser<boost::beast::http::empty_body>& p) {
    p.header_limit(kRequestHeaderLimit);
    p.body_limit(0);
}

// The view of a parsed request the rules take; `method` holds the method's text
// (the view points into it and into req). A header given twice counts as
// malformed (Host) or absent (Origin).
inline request_view view_of(const boost::beast::http::request<boost::beast::http::empty_body>& req,
                            std::string& method) {
    namespace http = boost::beast::http;
    request_view v;
    method = std::string(req.method_string());
    v.method = method;
    v.target = req.target();
    const std::size_t hosts = req.count(http::field::host);
    v.has_host = hosts > 0;
    if (hosts == 1) v.host = req[http::field::host];
    if (req.count(http::field::origin) == 1) {
        v.has_origin = true;
        v.origin = req[http::field::origin];
    }
    v.websocket_upgrade = boost::beast::websocket::is_upgrade(req);
    return v;
}

}  // namespace echoweb
