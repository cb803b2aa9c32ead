/*
 * Runs the whole service on one io_context thread, so the server and its sessions share state
 * without locks. Each accepted connection becomes an http_session, which reads requests, has
 * route_request judge them and answers; a request for /frames moves its socket into a ws_session
 * instead. Live datagrams go from receive_next into the queue of every open ws_session, while in
 * replay each session reads the log at its own pace. Pending handlers hold the shared_ptr that
 * keeps a session alive, so it is destroyed after its last handler, and its destructor removes it
 * from the server's books.
 */
#include "web/server.h"

#include <unistd.h>

#include <array>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "web/http_request.h"
#include "page_files.h"
#include "web/replay_log.h"
#include "web/routes.h"

namespace echoweb {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// Bounds what a client's message can take up in memory; on_read closes the connection even for a
// shorter one.
constexpr std::size_t kClientMessageMax = 256;
// More than the largest UDP payload, so no datagram is cut short.
constexpr std::size_t kDatagramMax = 65536;
// The 100th request on a connection is still answered, but with keep-alive off.
constexpr int kKeepAliveRequests = 100;
const char* const kServerName = "echoweb";

// The address can no longer be asked for once the connection is gone, which is why ws_session
// stores it when it is built.
std::string peer_of(const tcp::socket& s) {
    error_code ec;
    const tcp::endpoint e = s.remote_endpoint(ec);
    if (ec) return "?";
    return e.address().to_string() + ":" + std::to_string(e.port());
}

class server;

// One WebSocket client of /frames.
class ws_session : public std::enable_shared_from_this<ws_session> {
public:
    ws_session(tcp::socket socket, server& srv, const route& rt);
    ~ws_session();
    void start(http::request<http::empty_body> req);
    void send(const frame_bytes_ptr& f);
    void check_stall(clock::time_point now);
    // Closes the connection at once (the server is stopping).
    void shut();

private:
    void on_accept(error_code ec);
    void read_next();
    void on_read(error_code ec);
    void write_next();
    void on_write(error_code ec);
    void drop(const std::string& why);
    void replay_tick();
    // Empties the queue but for the frame being written, whose buffer the write
    // still reads.
    void clear_queue();

    websocket::stream<beast::tcp_stream> ws_;
    server& srv_;
    std::string peer_;
    // While writing_ is true the front element is the frame being sent. It has to stay there until
    // on_write, because the write reads its bytes in place.
    std::deque<frame_bytes_ptr> queue_;
    beast::flat_buffer in_;
    // open_ is set once the handshake is done, and writing_ while a write is under way, as Beast
    // allows one at a time. closing_ is never taken back: from then on send queues nothing and
    // replay_tick stops.
    bool open_ = false, writing_ = false, closing_ = false;
    clock::time_point write_started_;
    uint64_t sent_ = 0, lost_ = 0;
    // Replay: this client's own player.
    asio::steady_timer timer_;
    std::size_t next_ = 0;
    double speed_ = 1.0;
    // The moment the first frame was sent and that frame's time in the log. Every later frame is
    // timed from this pair, so small timer delays do not add up.
    clock::time_point anchor_at_;
    uint64_t anchor_ns_ = 0;
};

// One HTTP connection, until it is answered and closed or becomes a WebSocket.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, server& srv);
    ~http_session();
    void start() { read_next(); }
    void close() {
        error_code ec;
        stream_.socket().close(ec);
    }
    // This session's own place in the server's pending list, or end() when it has none. A
    // std::list keeps the iterator valid while other sessions come and go.
    std::list<std::weak_ptr<http_session>>::iterator where;

private:
    void read_next();
    void on_read(error_code ec);
    void respond(http::status status, std::string_view type, std::string body, bool keep_alive,
                 bool page_headers = false);
    void on_written(bool keep_alive, error_code ec);

    beast::tcp_stream stream_;
    server& srv_;
    // Belongs to the connection, not to one request: a read may already bring in the start of the
    // next request, which has to be kept.
    beast::flat_buffer buffer_{kRequestHeaderLimit + 1024};
    // A parser handles a single message, so read_next builds a new one for each request.
    std::optional<http::request_parser<http::empty_body>> parser_;
    // A member because the asynchronous write reads it until on_written is called.
    http::response<http::string_body> res_;
    int requests_ = 0;
};

class server {
public:
    server(asio::io_context& io, const server_options& opt, std::ostream& log)
        : io_(io), opt_(opt), log_(log), acceptor_(io), udp_(io), ticker_(io) {}

    bool start(std::ostream& out) {
        // The log is opened first, so an unusable file ends the start before any port is taken.
        if (!opt_.replay_path.empty()) {
            replay_.emplace();
            std::string err;
            if (!replay_->open(opt_.replay_path, log_, &err)) {
                log_ << "echoweb: " << err << std::endl;
                return false;
            }
        }
        error_code ec;
        acceptor_.open(opt_.listen.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(opt_.listen, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            log_ << "echoweb: cannot listen on " << opt_.listen << ": " << ec.message() << std::endl;
            return false;
        }
        if (!replay_ && !open_group()) return false;
        // Asked of the socket, not of the options, since for port 0 the system chooses the port
        // only on binding.
        const tcp::endpoint bound = acceptor_.local_endpoint();
        std::string host = bound.address().to_string();
        if (bound.address().is_unspecified()) {
            char name[256] = {0};
            host = ::gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "THIS-HOST";
        } else if (bound.address().is_v6()) {
            host = "[" + host + "]";
        }
        out << "echoweb: open http://" << host << ":" << bound.port() << "/ in a browser";
        if (bound.address().is_unspecified()) out << " (listening on every interface)";
        if (replay_) out << " (replaying " << opt_.replay_path << ", " << replay_->frames() << " frames)";
        out << std::endl;
        // Both fields are settled before the first accept, because every request is routed by
        // them.
        policy_.replay = replay_.has_value();
        policy_.loopback_listen = bound.address().is_loopback();
        accept_next();
        if (!replay_) receive_next();
        tick();
        return true;
    }

    void stop() {
        error_code ec;
        // Closing the sockets ends their waiting operations with operation_aborted, on which
        // accept_next and receive_next do not start again.
        acceptor_.close(ec);
        udp_.close(ec);
        ticker_.cancel();
        for (auto& w : pending_)
            if (auto s = w.lock()) s->close();
        for (ws_session* s : clients_) s->shut();
        // io.run() returns once the sessions' last handlers have run.
    }

    // The sessions' view of the server.
    const server_options& options() const { return opt_; }
    const route_policy& policy() const { return policy_; }
    std::ostream& log() { return log_; }
    asio::io_context& io() { return io_; }
    replay_log* replay() { return replay_ ? &*replay_ : nullptr; }
    // Counts sessions from construction to destruction, handshake included, whereas clients_ holds
    // only those whose handshake succeeded. Checking the limit against this number keeps several
    // simultaneous handshakes from exceeding it.
    int reserved_clients() const { return reserved_; }
    void reserve_client() { ++reserved_; }
    void release_client() { --reserved_; }
    void add_client(ws_session* s) {
        clients_.insert(s);
        // A live newcomer gets the latest datagram at once instead of waiting for the next. The
        // session must have set open_ by now, or send would ignore the frame.
        if (last_frame_ && !replay_) s->send(last_frame_);
    }
    void remove_client(ws_session* s) { clients_.erase(s); }
    std::list<std::weak_ptr<http_session>>& pending() { return pending_; }

private:
    bool open_group() {
        error_code ec;
        udp_.open(udp::v4(), ec);
        // Lets another program on this machine receive the same group on the same port.
        if (!ec) udp_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) udp_.bind(udp::endpoint(asio::ip::address_v4::any(), opt_.port), ec);
        const asio::ip::address_v4 group(opt_.group_host_order);
        if (!ec) udp_.set_option(asio::ip::multicast::join_group(group), ec);
        if (ec) {
            log_ << "echoweb: cannot join " << group << ":" << opt_.port << ": " << ec.message()
                 << std::endl;
            return false;
        }
        error_code ignored;
        // Asks for 4 MiB, so that bursts can wait in the kernel while the thread is busy. The
        // server also works with less, so a refusal is ignored.
        udp_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
        log_ << "echoweb: receiving the frames of " << group << ":" << opt_.port << std::endl;
        return true;
    }

    void receive_next() {
        udp_.async_receive_from(asio::buffer(datagram_), sender_, [this](error_code ec, std::size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                // Copied once, since datagram_ is overwritten by the next receive; all the queues
                // then share this copy.
                auto f = std::make_shared<const std::vector<uint8_t>>(datagram_.begin(),
                                                                      datagram_.begin() + n);
                last_frame_ = f;
                for (ws_session* s : clients_) s->send(f);
            } else {
                log_ << "echoweb: receive: " << ec.message() << std::endl;
            }
            receive_next();
        });
    }

    void accept_next() {
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                // Room for the new connection: the oldest that has not become a
                // WebSocket is closed.
                while (static_cast<int>(pending_.size()) >= opt_.max_pending) {
                    auto oldest = pending_.front().lock();
                    pending_.pop_front();
                    if (oldest) {
                        // The list node is already gone, so the destructor must not erase it a
                        // second time. The session itself lives on until its aborted handler has
                        // run.
                        oldest->where = pending_.end();
                        oldest->close();
                    }
                }
                auto s = std::make_shared<http_session>(std::move(socket), *this);
                // The list holds only a weak reference; what keeps the session alive after this
                // scope is the handler that start sets up.
                pending_.push_back(s);
                s->where = std::prev(pending_.end());
                s->start();
            } else {
                // Out of descriptors and the like: wait a moment rather than spin.
                log_ << "echoweb: accept: " << ec.message() << std::endl;
                auto t = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
                // The handler's copy of t keeps the timer alive until it fires.
                t->async_wait([this, t](error_code) { accept_next(); });
                return;
            }
            accept_next();
        });
    }

    void tick() {
        // Stalls are looked for four times a second, so a client with a 5 s limit is dropped up to
        // about a quarter of a second late.
        ticker_.expires_after(std::chrono::milliseconds(250));
        ticker_.async_wait([this](error_code ec) {
            if (ec) return;
            const auto now = clock::now();
            // check_stall may close a session; the set changes only in destructors,
            // which run later from the handlers.
            for (ws_session* s : clients_) s->check_stall(now);
            tick();
        });
    }

    asio::io_context& io_;
    server_options opt_;
    std::ostream& log_;
    route_policy policy_;
    tcp::acceptor acceptor_;
    udp::socket udp_;
    udp::endpoint sender_;
    std::array<uint8_t, kDatagramMax> datagram_{};
    asio::steady_timer ticker_;
    std::optional<replay_log> replay_;
    frame_bytes_ptr last_frame_;
    // Plain pointers that own nothing: a session enters after its handshake and is erased by its
    // own destructor.
    std::unordered_set<ws_session*> clients_;
    std::list<std::weak_ptr<http_session>> pending_;
    int reserved_ = 0;
};

// ---- http_session ----

http_session::http_session(tcp::socket socket, server& srv) : stream_(std::move(socket)), srv_(srv) {
    where = srv_.pending().end();
}

http_session::~http_session() {
    if (where != srv_.pending().end()) srv_.pending().erase(where);
}

void http_session::read_next() {
    parser_.emplace();
    limit_parser(*parser_);
    // One deadline covers both the wait for a request and the reading of its whole header, so a
    // client that sends a byte now and then gains no extra time.
    stream_.expires_after(srv_.options().request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void http_session::on_read(error_code ec) {
    if (!stream_.socket().is_open()) return;  // closed to make room, or stopping
    // The peer has gone or its time is up, so there is nobody to answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::eof) {
        close();
        return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        respond(http::status::request_header_fields_too_large, "text/plain",
                "431 request header fields too large\n", false);
        return;
    }
    if (ec == http::error::body_limit) {
        respond(http::status::payload_too_large, "text/plain", "413 no request body is accepted\n",
                false);
        return;
    }
    if (ec) {
        respond(http::status::bad_request, "text/plain", "400 bad request\n", false);
        return;
    }
    const auto& req = parser_->get();
    // The view points into this string and into the parser's request, so both have to outlive the
    // call to route_request. The route owns its text and depends on neither.
    std::string method;
    const request_view v = view_of(req, method);
    const route rt = route_request(v, srv_.policy());
    // The count goes up only for requests that ask for keep-alive; any other ends the connection
    // anyway.
    const bool keep_alive = req.keep_alive() && ++requests_ < kKeepAliveRequests;
    switch (rt.kind) {
        case route_kind::page:
            respond(http::status::ok, "text/html; charset=utf-8", std::string(kPageHtml), keep_alive, true);
            return;
        case route_kind::script:
            respond(http::status::ok, "text/javascript; charset=utf-8", std::string(kPageScript), keep_alive);
            return;
        case route_kind::style:
            respond(http::status::ok, "text/css; charset=utf-8", std::string(kPageStyle), keep_alive);
            return;
        case route_kind::replay_index:
            respond(http::status::ok, "application/json",
                    srv_.replay() ? srv_.replay()->index_json() : std::string("{\"frames\":0}"),
                    keep_alive);
            return;
        case route_kind::replay_frame: {
            replay_log* log = srv_.replay();
            // The log is present here, because route_request yields replay_frame only under a
            // replay policy, and start sets that only with a log open.
            const frame_bytes_ptr f = rt.frame < log->frames() ? log->read(rt.frame) : nullptr;
            if (!f) {
                respond(http::status::not_found, "text/plain", "404 no such frame\n", keep_alive);
                return;
            }
            respond(http::status::ok, "application/octet-stream", std::string(f->begin(), f->end()),
                    keep_alive);
            return;
        }
        case route_kind::frames: {
            if (srv_.reserved_clients() >= srv_.options().max_clients) {
                srv_.log() << "echoweb: refused " << peer_of(stream_.socket()) << ": "
                           << srv_.options().max_clients << " clients already" << std::endl;
                respond(http::status::service_unavailable, "text/plain",
                        "503 too many clients\n", false);
                return;
            }
            // The request's deadline ends with the handover; ws_session::start sets the
            // WebSocket's own timeouts.
            stream_.expires_never();
            // The constructor takes the client's slot at once, before the handshake. This
            // http_session has no socket left and ends with the current handler, which also frees
            // its pending place.
            auto ws = std::make_shared<ws_session>(stream_.release_socket(), srv_, rt);
            ws->start(parser_->release());
            return;
        }
        case route_kind::refused:
            break;
    }
    const auto status = static_cast<http::status>(rt.status);
    // Gives a line such as "405 Method Not Allowed: only GET is served", then closes the
    // connection.
    respond(status, "text/plain",
            std::to_string(rt.status) + " " + std::string(http::obsolete_reason(status)) + ": " +
                rt.reason + "\n",
            false);
}

void http_session::respond(http::status status, std::string_view type, std::string body,
                           bool keep_alive, bool page_headers) {
    // Clears the previous answer, whose page headers or Allow would otherwise show up in this one.
    res_ = {};
    res_.version(11);
    res_.result(status);
    res_.set(http::field::server, kServerName);
    res_.set(http::field::content_type, type);
    res_.set(http::field::cache_control, "no-store");
    res_.set("X-Content-Type-Options", "nosniff");
    res_.set("Referrer-Policy", "no-referrer");
    if (status == http::status::method_not_allowed) res_.set(http::field::allow, "GET");
    if (status == http::status::upgrade_required) {
        res_.set(http::field::upgrade, "websocket");
        res_.set(http::field::connection, "Upgrade");
    }
    if (page_headers) {
        res_.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                 "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        res_.set("X-Frame-Options", "DENY");
    }
    res_.body() = std::move(body);
    res_.keep_alive(keep_alive);
    // Works out Content-Length from the body, so it has to follow the body's assignment.
    res_.prepare_payload();
    stream_.expires_after(srv_.options().request_timeout);
    http::async_write(stream_, res_, [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
        self->on_written(keep_alive, ec);
    });
}

void http_session::on_written(bool keep_alive, error_code ec) {
    if (ec || !keep_alive) {
        error_code ignored;
        // Ends the sending side first, so the client sees the end of the stream after the
        // response.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        close();
        return;
    }
    read_next();
}

// ---- ws_session ----

ws_session::ws_session(tcp::socket socket, server& srv, const route& rt)
    : ws_(std::move(socket)), srv_(srv), timer_(srv.io()), next_(rt.frame), speed_(rt.speed) {
    peer_ = peer_of(beast::get_lowest_layer(ws_).socket());
    srv_.reserve_client();
}

ws_session::~ws_session() {
    // Does nothing for a session whose handshake failed, as that one was never added; its slot
    // still has to be given back.
    srv_.remove_client(this);
    srv_.release_client();
    // Only a client that was reported as connected is reported as leaving.
    if (open_)
        srv_.log() << "echoweb: client " << peer_ << " left (" << sent_ << " frames sent, " << lost_
                   << " dropped for it)" << std::endl;
}

void ws_session::start(http::request<http::empty_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = std::chrono::seconds(20);
    // Beast pings a quiet client and counts its pong as activity, so a page that rightly sends
    // nothing stays connected while a vanished one times out after 20 s.
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.read_message_max(kClientMessageMax);
    ws_.binary(true);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
}

void ws_session::on_accept(error_code ec) {
    if (ec) return;
    open_ = true;
    srv_.log() << "echoweb: client " << peer_ << " connected (" << srv_.reserved_clients() << " of "
               << srv_.options().max_clients << ")" << std::endl;
    srv_.add_client(this);
    if (replay_log* log = srv_.replay()) {
        // A start beyond the end shows the last frame: from=500 in a log of 120 frames begins at
        // index 119. There is at least one frame, or the server would not have started.
        if (next_ >= log->frames()) next_ = log->frames() - 1;
        anchor_at_ = clock::now();
        anchor_ns_ = log->offset_ns(next_);
        replay_tick();
    }
    // A read stays pending although no message is expected: Beast handles pings, pongs and the
    // client's close frame only while reading.
    read_next();
}

void ws_session::read_next() {
    ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

void ws_session::on_read(error_code ec) {
    if (ec) {
        // Closed by the client, timed out, or a message beyond the limit (Beast
        // has sent its close frame): the session ends with its handlers.
        closing_ = true;
        // A replay wait still running would otherwise keep the session, and its client slot, until
        // the next frame was due.
        timer_.cancel();
        return;
    }
    // The stream flows one way: a message from the client ends the connection.
    srv_.log() << "echoweb: client " << peer_ << " sent a message: closing its connection" << std::endl;
    in_.clear();
    closing_ = true;
    clear_queue();
    ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "clients send nothing"),
                    [self = shared_from_this()](error_code) {});
    // The client is not waited for: its close frame or not, the connection ends.
    timer_.expires_after(std::chrono::seconds(1));
    // One timer serves both uses: setting the new expiry has cancelled any waiting replay_tick, so
    // only this handler is left on it.
    timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->shut();
    });
}

void ws_session::send(const frame_bytes_ptr& f) {
    if (!open_ || closing_ || !f) return;
    if (queue_.size() >= srv_.options().queue_frames) {
        // The oldest frame that is not being written makes room.
        queue_.erase(queue_.begin() + (writing_ ? 1 : 0));
        ++lost_;
    }
    queue_.push_back(f);
    if (!writing_) write_next();
}

// Call only with a frame queued and no write under way. The start time noted here is what
// check_stall measures against.
void ws_session::write_next() {
    writing_ = true;
    write_started_ = clock::now();
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
}

void ws_session::on_write(error_code ec) {
    writing_ = false;
    if (ec) {
        closing_ = true;
        timer_.cancel();
        queue_.clear();
        return;
    }
    // Only now may the front frame's buffer be released.
    queue_.pop_front();
    ++sent_;
    // Each finished write starts the next, so the queue drains in order without a second write
    // overlapping the first.
    if (!queue_.empty() && !closing_) write_next();
}

void ws_session::check_stall(clock::time_point now) {
    // Times the current write alone, so a slow client stays as long as each frame goes out within
    // the limit. closing_ keeps a client from being dropped twice.
    if (writing_ && !closing_ && now - write_started_ > srv_.options().stall_timeout) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - write_started_);
        drop("not reading for " + std::to_string(ms.count()) + " ms");
    }
}

void ws_session::drop(const std::string& why) {
    srv_.log() << "echoweb: dropped client " << peer_ << ": " << why << std::endl;
    // Reset, not closed: what the kernel still holds for a client that does not
    // read is thrown away at once instead of trickling out after the close.
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::linger(true, 0), ignored);
    shut();
}

void ws_session::clear_queue() {
    queue_.erase(queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0), queue_.end());
}

void ws_session::shut() {
    closing_ = true;
    timer_.cancel();
    clear_queue();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Closing the socket makes the pending read and write complete with an error, and their
    // handlers then let go of the session.
    beast::get_lowest_layer(ws_).close();
}

void ws_session::replay_tick() {
    replay_log* log = srv_.replay();
    if (closing_ || !log || next_ >= log->frames()) return;  // held at the last frame
    // An unreadable frame comes back as null, which send ignores; the replay skips it and keeps
    // its pace.
    send(log->read(next_));
    ++next_;
    // Speed 0 has to leave here, before the division below.
    if (speed_ == 0.0 || next_ >= log->frames()) return;
    // Due at the recorded spacing, scaled by the speed, from the first frame sent.
    const double due_s = double(log->offset_ns(next_) - anchor_ns_) * 1e-9 / speed_;
    // At speed 2, a frame recorded 3 s after the anchor is due 1.5 s after it. A moment already
    // past fires at once, so a late replay catches up.
    timer_.expires_at(anchor_at_ + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(due_s)));
    timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->replay_tick();
    });
}

}  // namespace

int run_server(const server_options& opt, std::ostream& out, std::ostream& log) {
    // Declared before the server, which keeps a reference to it and builds its sockets on it.
    asio::io_context io(1);
    server srv(io, opt, log);
    if (!srv.start(out)) return 1;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Waits for one signal only and is not renewed, so after stop it does not keep io.run() from
    // returning.
    signals.async_wait([&](error_code ec, int sig) {
        if (ec) return;
        log << "echoweb: signal " << sig << ": stopping" << std::endl;
        srv.stop();
    });
    io.run();
    return 0;
}

}  // namespace echoweb
