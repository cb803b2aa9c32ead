#pragma once
// Frame logs: pcap files of link type RAW (101), one record per frame, each record
// the frame's datagram as an IPv4/UDP packet from its sender to the group and port
// it was sent to, stamped with its time of reception. Written and read through
// libpcap, so that Wireshark, tshark and tcpdump read them too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

// The addresses of one datagram, host byte order.
struct datagram_addr {
    uint32_t src_ip = 0;
    uint32_t dst_ip = 0;
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
};

// Largest UDP payload an IPv4 packet carries: 65535 - 20 (IP) - 8 (UDP).
constexpr std::size_t kMaxUdpPayload = 65507;
constexpr std::size_t kIpUdpHeaderBytes = 28;

// Builds the IPv4/UDP packet of a datagram into out (room for len + 28 bytes):
// IPv4 without options, the given identification, TTL 1, don't-fragment clear,
// header checksum; UDP with its checksum over the pseudo header. Returns the
// packet length, or 0 when len exceeds kMaxUdpPayload.
std::size_t build_ipv4_udp(const datagram_addr& a, uint16_t ip_id, const uint8_t* payload,
                           std::size_t len, uint8_t* out);

// Finds the UDP payload of an IPv4 packet of len bytes. False, with a short reason,
// for anything that is not one whole unfragmented IPv4/UDP datagram.
bool parse_ipv4_udp(const uint8_t* pkt, std::size_t len, datagram_addr* a,
                    const uint8_t** payload, std::size_t* payload_len, std::string* why);

// Writes a frame log. Every record is flushed to the file as it is written, so a
// log cut short by a crash loses at most its last record. A record that cannot be
// written whole (a full disk) ends the log: the file is cut back to the records
// before it, so that it stays a valid log of records() frames, and write() returns
// false from then on.
class log_writer {
public:
    log_writer() = default;
    ~log_writer();
    log_writer(const log_writer&) = delete;
    log_writer& operator=(const log_writer&) = delete;

    // Creates path, replacing a file of that name; false with a message on failure
    // (then no file is left: not even the header could be written).
    bool create(const std::string& path, std::string* err);
    // Creates path only when no file of that name exists (errno EEXIST otherwise).
    bool create_new(const std::string& path, std::string* err);

    // One record; false when the datagram is too long or the file cannot be written.
    bool write(uint64_t time_ns, const datagram_addr& a, const uint8_t* payload, std::size_t len);
    // False when the file may not hold records() whole frames.
    bool close();

    bool failed() const { return failed_; }
    int error() const { return error_; }  // errno of the failed write (or flush at close)

    bool is_open() const { return dumper_ != nullptr; }
    uint64_t records() const { return records_; }
    uint64_t bytes() const { return bytes_; }  // file size so far
    const std::string& path() const { return path_; }

private:
    bool start(std::FILE* f, const std::string& path, std::string* err);

    pcap_t* dead_ = nullptr;
    pcap_dumper_t* dumper_ = nullptr;
    std::vector<uint8_t> packet_;
    std::string path_;
    uint64_t records_ = 0;
    uint64_t bytes_ = 0;
    uint16_t ip_id_ = 0;
    bool failed_ = false;
    bool cut_failed_ = false;
    int error_ = 0;
};

// One record as read back.
struct log_record {
    uint64_t index = 0;     // records before it in the file
    uint64_t time_ns = 0;   // reception time, nanoseconds since the Unix epoch
    long offset = 0;        // file position of the record, for seek()
    datagram_addr addr;
    const uint8_t* payload = nullptr;  // the UDP payload, valid until the next read
    std::size_t len = 0;
};

// Reads a frame log record by record.
class log_reader {
public:
    log_reader() = default;
    ~log_reader();
    log_reader(const log_reader&) = delete;
    log_reader& operator=(const log_reader&) = delete;

    // Opens a pcap (or pcapng) file of link type RAW; false with a message naming
    // the file when it is missing, unreadable, not pcap or of another link type.
    bool open(const std::string& path, std::string* err);

    enum class status {
        record,     // *r holds the next datagram
        bad_record, // a record that holds no IPv4/UDP datagram; *why says why; reading goes on
        end,        // no more records
        truncated,  // the last record is cut short; *why says so; nothing follows
        error,      // the file cannot be read further; *why says why
    };
    status next(log_record* r, std::string* why);

    // Goes back to a record position taken from log_record::offset.
    bool seek(long offset, uint64_t index);

    const std::string& path() const { return path_; }

private:
    pcap_t* pcap_ = nullptr;
    std::string path_;
    uint64_t index_ = 0;
};
