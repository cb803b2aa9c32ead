#include "framelog/pcap_log.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) { return (uint32_t{get16(p)} << 16) | get16(p + 2); }

// One's-complement sum of 16-bit big-endian words, an odd last byte padded with
// zero; the carries are folded at the end (the sum of 32767 words cannot overflow
// 32 bits... a 65535-byte packet has 32768 words of at most 0xffff: 2^31 at most).
uint32_t ones_sum(const uint8_t* p, std::size_t n, uint32_t sum) {
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1]) << 8;
    return sum;
}
uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

std::size_t build_ipv4_udp(const datagram_addr& a, uint16_t ip_id, const uint8_t* payload,
                           std::size_t len, uint8_t* out) {
    if (len > kMaxUdpPayload) return 0;
    const std::size_t total = len + kIpUdpHeaderBytes;
    uint8_t* ip = out;
    ip[0] = 0x45;  // version 4, 5 words of header
    ip[1] = 0;     // type of service
    put16(ip + 2, static_cast<uint16_t>(total));
    put16(ip + 4, ip_id);
    put16(ip + 6, 0);  // flags and fragment offset: one whole datagram
    ip[8] = 1;         // time to live, as the board sends
    ip[9] = 17;        // UDP
    put16(ip + 10, 0);
    put32(ip + 12, a.src_ip);
    put32(ip + 16, a.dst_ip);
    put16(ip + 10, fold(ones_sum(ip, 20, 0)));

    uint8_t* udp = out + 20;
    put16(udp + 0, a.src_port);
    put16(udp + 2, a.dst_port);
    put16(udp + 4, static_cast<uint16_t>(len + 8));
    put16(udp + 6, 0);
    if (len) std::memcpy(udp + 8, payload, len);
    // Pseudo header: source, destination, zero and protocol, UDP length.
    uint32_t sum = ones_sum(ip + 12, 8, 0) + 17 + static_cast<uint32_t>(len + 8);
    sum = ones_sum(udp, len + 8, sum);
    uint16_t check = fold(sum);
    if (check == 0) check = 0xffff;  // 0 would mean "no checksum"
    put16(udp + 6, check);
    return total;
}

bool parse_ipv4_udp(const uint8_t* pkt, std::size_t len, datagram_addr* a,
                    const uint8_t** payload, std::size_t* payload_len, std::string* why) {
    auto fail = [&](const char* w) {
        if (why) *why = w;
        return false;
    };
    if (len < 20) return fail("shorter than an IPv4 header");
    if ((pkt[0] >> 4) != 4) return fail("not an IPv4 packet");
    const std::size_t ihl = std::size_t{pkt[0] & 0x0fu} * 4;
    if (ihl < 20 || ihl > len) return fail("bad IPv4 header length");
    const std::size_t total = get16(pkt + 2);
    if (total < ihl || total > len) return fail("IPv4 length does not match the record");
    if (pkt[9] != 17) return fail("not a UDP packet");
    if ((get16(pkt + 6) & 0x3fff) != 0) return fail("a fragment of a datagram");
    if (total - ihl < 8) return fail("shorter than a UDP header");
    const uint8_t* udp = pkt + ihl;
    const std::size_t ulen = get16(udp + 4);
    if (ulen < 8 || ulen > total - ihl) return fail("UDP length does not match the packet");
    if (a) {
        a->src_ip = get32(pkt + 12);
        a->dst_ip = get32(pkt + 16);
        a->src_port = get16(udp);
        a->dst_port = get16(udp + 2);
    }
    *payload = udp + 8;
    *payload_len = ulen - 8;
    return true;
}

// --- writer ---------------------------------------------------------------------

log_writer::~log_writer() { close(); }

bool log_writer::create(const std::string& path, std::string* err) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    return start(f, path, err);
}

bool log_writer::create_new(const std::string& path, std::string* err) {
#ifdef _WIN32
    const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        const int e = errno;
        if (err) *err = path + ": " + std::strerror(e);
        errno = e;
        return false;
    }
#ifdef _WIN32
    std::FILE* f = ::_fdopen(fd, "wb");
#else
    std::FILE* f = ::fdopen(fd, "wb");
#endif
    if (!f) {
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    return start(f, path, err);
}

bool log_writer::start(std::FILE* f, const std::string& path, std::string* err) {
    close();
    // A log whose file header could not be written is no log: the file this call
    // created (or emptied) is removed, so that no 0-byte file is left behind.
    auto give_up = [&](const std::string& why, int e) {
        if (err) *err = path + ": " + why;
        std::remove(path.c_str());
        errno = e;
        return false;
    };
    dead_ = pcap_open_dead(DLT_RAW, 65535);
    if (!dead_) {
        std::fclose(f);
        return give_up("libpcap could not start a log", ENOMEM);
    }
    dumper_ = pcap_dump_fopen(dead_, f);
    if (!dumper_) {
        const int e = errno;
        const std::string why = pcap_geterr(dead_);
        std::fclose(f);
        pcap_close(dead_);
        dead_ = nullptr;
        return give_up(why, e);
    }
    if (pcap_dump_flush(dumper_) != 0 || std::ferror(f)) {
        const int e = errno ? errno : EIO;
        close();
        return give_up(std::strerror(e), e);
    }
    path_ = path;
    records_ = 0;
    bytes_ = 24;  // the file header
    failed_ = false;
    cut_failed_ = false;
    error_ = 0;
    packet_.resize(kMaxUdpPayload + kIpUdpHeaderBytes);
    return true;
}

bool log_writer::write(uint64_t time_ns, const datagram_addr& a, const uint8_t* payload,
                       std::size_t len) {
    if (!dumper_ || failed_) return false;
    const std::size_t n = build_ipv4_udp(a, ip_id_, payload, len, packet_.data());
    if (n == 0) return false;
    ++ip_id_;
    pcap_pkthdr h;
    std::memset(&h, 0, sizeof h);
    h.ts.tv_sec = static_cast<time_t>(time_ns / 1000000000u);
    h.ts.tv_usec = static_cast<suseconds_t>((time_ns % 1000000000u) / 1000u);
    h.caplen = h.len = static_cast<bpf_u_int32>(n);
    errno = 0;
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &h, packet_.data());
    // pcap_dump says nothing of a failed write, and a flush of an empty buffer
    // succeeds after one: the stream's error flag is what tells.
    std::FILE* f = pcap_dump_file(dumper_);
    if (pcap_dump_flush(dumper_) != 0 || (f && std::ferror(f))) {
        error_ = errno ? errno : EIO;
        failed_ = true;
        // Cut what reached the file of this record, so that it holds records_ whole
        // records: a valid log of the frames counted.
        if (f) {
            std::clearerr(f);
#ifdef _WIN32
            if (_chsize_s(_fileno(f), static_cast<long long>(bytes_)) != 0) cut_failed_ = true;
#else
            if (::ftruncate(::fileno(f), static_cast<off_t>(bytes_)) != 0) cut_failed_ = true;
#endif
            std::fseek(f, 0, SEEK_END);
        }
        errno = error_;
        return false;
    }
    ++records_;
    bytes_ += 16 + n;
    return true;
}

bool log_writer::close() {
    // After a failed record the file was cut back to its whole records: it is a
    // good log of fewer frames, unless the cut failed.
    bool ok = !cut_failed_;
    if (dumper_) {
        std::FILE* f = pcap_dump_file(dumper_);
        if (!failed_ && (pcap_dump_flush(dumper_) != 0 || (f && std::ferror(f)))) {
            ok = false;
            error_ = errno ? errno : EIO;
        }
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
        // The stream may have held bytes of the failed record that its close wrote
        // after the cut: cut again.
        if (failed_ && !cut_failed_) {
#ifdef _WIN32
            const int fd = ::_open(path_.c_str(), _O_WRONLY | _O_BINARY);
            if (fd < 0 || _chsize_s(fd, static_cast<long long>(bytes_)) != 0) ok = false;
            if (fd >= 0) ::_close(fd);
#else
            if (::truncate(path_.c_str(), static_cast<off_t>(bytes_)) != 0) ok = false;
#endif
        }
    }
    if (dead_) {
        pcap_close(dead_);
        dead_ = nullptr;
    }
    return ok;
}

// --- reader ---------------------------------------------------------------------

namespace {

#ifndef _WIN32
// A classic pcap file whose header states a snapshot length below what its records
// hold (a file written or edited by another tool): libpcap would cut every longer
// record to it, although the records are whole in the file. The file is read
// through a stream that shows the header with the largest snapshot length a RAW
// record may have, so that the records are read whole, as Wireshark and the
// Python reader read them. Nothing else of the file is changed.
struct patched_file {
    std::FILE* f;
    uint8_t snaplen[4];  // in the file's byte order
};

ssize_t patched_read(void* cookie, char* buf, size_t n) {
    auto* p = static_cast<patched_file*>(cookie);
    const long at = std::ftell(p->f);
    const size_t got = std::fread(buf, 1, n, p->f);
    for (size_t i = 0; i < got; ++i) {
        const long pos = at + long(i);
        if (pos >= 16 && pos < 20) buf[i] = static_cast<char>(p->snaplen[pos - 16]);
    }
    if (got == 0 && std::ferror(p->f)) return -1;
    return static_cast<ssize_t>(got);
}
int patched_seek(void* cookie, off64_t* offset, int whence) {
    auto* p = static_cast<patched_file*>(cookie);
    if (fseeko(p->f, *offset, whence) != 0) return -1;
    *offset = ftello(p->f);
    return 0;
}
int patched_close(void* cookie) {
    auto* p = static_cast<patched_file*>(cookie);
    const int rc = std::fclose(p->f);
    delete p;
    return rc;
}

// The file opened for libpcap: patched as above when its header needs it, else null
// (libpcap then opens the file itself).
std::FILE* open_with_whole_records(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    uint8_t h[24];
    if (std::fread(h, 1, sizeof h, f) != sizeof h) {
        std::fclose(f);
        return nullptr;
    }
    const bool little = (h[0] == 0xd4 && h[1] == 0xc3 && h[2] == 0xb2 && h[3] == 0xa1) ||
                        (h[0] == 0x4d && h[1] == 0x3c && h[2] == 0xb2 && h[3] == 0xa1);
    const bool big = (h[3] == 0xd4 && h[2] == 0xc3 && h[1] == 0xb2 && h[0] == 0xa1) ||
                     (h[3] == 0x4d && h[2] == 0x3c && h[1] == 0xb2 && h[0] == 0xa1);
    const uint32_t snaplen = little ? uint32_t{h[16]} | uint32_t{h[17]} << 8 | uint32_t{h[18]} << 16 | uint32_t{h[19]} << 24
                                    : get32(h + 16);
    constexpr uint32_t kWhole = 65535;  // the longest IPv4 packet: any frame's record
    if ((!little && !big) || snaplen == 0 || snaplen >= kWhole) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    auto* p = new patched_file{f, {}};
    for (int i = 0; i < 4; ++i)
        p->snaplen[i] = static_cast<uint8_t>(kWhole >> (8 * (little ? i : 3 - i)));
    cookie_io_functions_t io{patched_read, nullptr, patched_seek, patched_close};
    std::FILE* view = fopencookie(p, "rb", io);
    if (!view) {
        std::fclose(f);
        delete p;
    }
    return view;
}
#endif

}  // namespace

log_reader::~log_reader() {
    if (pcap_) pcap_close(pcap_);
}

bool log_reader::open(const std::string& path, std::string* err) {
    if (pcap_) {
        pcap_close(pcap_);
        pcap_ = nullptr;
    }
    path_ = path;
    index_ = 0;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (err) *err = path + ": not a regular file";
        return false;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
#ifndef _WIN32
    if (std::FILE* view = open_with_whole_records(path)) {
        pcap_ = pcap_fopen_offline_with_tstamp_precision(view, PCAP_TSTAMP_PRECISION_NANO, errbuf);
        if (!pcap_) std::fclose(view);
    } else
#endif
    {
        pcap_ = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO,
                                                        errbuf);
    }
    if (!pcap_) {
        std::string why = errbuf;
        if (why.find("unknown file format") != std::string::npos)
            why = "not a pcap file";
        else if (why.find("truncated dump file") != std::string::npos)
            why = "too short for a pcap file (" + why + ")";
        if (err) *err = path + ": " + why;
        return false;
    }
    const int link = pcap_datalink(pcap_);
    if (link != DLT_RAW && link != DLT_IPV4) {
        const char* name = pcap_datalink_val_to_name(link);
        if (err)
            *err = path + ": link type " + (name ? name : std::to_string(link)) +
                   ", not RAW (IPv4 packets): not a frame log";
        pcap_close(pcap_);
        pcap_ = nullptr;
        return false;
    }
    return true;
}

log_reader::status log_reader::next(log_record* r, std::string* why) {
    if (!pcap_) return status::end;
    std::FILE* f = pcap_file(pcap_);
    const long offset = f ? std::ftell(f) : -1;
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    const int rc = pcap_next_ex(pcap_, &h, &data);
    if (rc == PCAP_ERROR_BREAK) return status::end;
    if (rc != 1) {
        const std::string e = pcap_geterr(pcap_);
        if (why) *why = "record " + std::to_string(index_ + 1) + ": " + e;
        return e.find("truncated") != std::string::npos ? status::truncated : status::error;
    }
    r->index = index_++;
    r->offset = offset;
    // The file holds the seconds as an unsigned 32-bit number (up to 2106); libpcap
    // hands them on as a signed one, negative from 2038 on.
    r->time_ns = uint64_t{static_cast<uint32_t>(h->ts.tv_sec)} * 1000000000u +
                 static_cast<uint64_t>(static_cast<uint32_t>(h->ts.tv_usec));  // ns: opened at that precision
    if (h->caplen < h->len) {
        if (why) *why = "record " + std::to_string(r->index + 1) + ": packet cut to " +
                        std::to_string(h->caplen) + " of " + std::to_string(h->len) + " bytes";
        return status::bad_record;
    }
    std::string w;
    if (!parse_ipv4_udp(data, h->caplen, &r->addr, &r->payload, &r->len, &w)) {
        if (why) *why = "record " + std::to_string(r->index + 1) + ": " + w;
        return status::bad_record;
    }
    return status::record;
}

bool log_reader::seek(long offset, uint64_t index) {
    if (!pcap_) return false;
    std::FILE* f = pcap_file(pcap_);
    if (!f || offset < 0 || std::fseek(f, offset, SEEK_SET) != 0) return false;
    index_ = index;
    return true;
}
