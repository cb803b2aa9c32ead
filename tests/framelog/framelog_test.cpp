// Frame logs: the IPv4/UDP wrapping of a datagram, the pcap writer and reader, the
// trailer, the summary and CSV lines, and how sonarlog and echoscope --replay
// answer files that are not good frame logs.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "framelog/log_frames.h"
#include "framelog/pcap_log.h"
#include "log_test_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads in network byte order whatever the host uses: bytes 0x12 0x34 give 0x1234. Two bytes must
// be readable at p.
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The one's-complement sum of a region, folded: 0xffff when its checksum is right.
uint16_t folded_sum(const uint8_t* p, std::size_t n, uint32_t sum = 0) {
    // Adds whole 16-bit words; an odd last byte is left for the next line, which pads it with a
    // zero byte. The bytes 12 34 56 (hex) give 0x1234 + 0x5600 = 0x6834. Carries can wait until
    // the end because even 65535 bytes add up to at most 32768 x 65535, which fits in 32 bits.
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += be16(p + i);
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(sum);
}

// The parameter is the length of the UDP payload in bytes.
class Ipv4Udp : public ::testing::TestWithParam<std::size_t> {};

// Every payload length up to the largest: both checksums verify, the lengths and
// addresses are where a reader looks, and parsing gives back the payload.
TEST_P(Ipv4Udp, BuiltPacketParsesBackWithValidChecksums) {
    const std::size_t len = GetParam();
    Bytes payload(len);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a payload copied
    // from a slightly wrong offset does not compare equal.
    for (std::size_t i = 0; i < len; ++i) payload[i] = uint8_t(i * 7 + 3);
    Bytes pkt(len + kIpUdpHeaderBytes + 1, 0xee);  // a guard byte after the packet
    // The 28 bytes are 20 of IPv4 header and 8 of UDP header.
    ASSERT_EQ(build_ipv4_udp(board_to_group(), 77, payload.data(), len, pkt.data()), len + 28);
    EXPECT_EQ(pkt.back(), 0xee);
    // Version 4 and a header of 5 four-byte words, that is 20 bytes without options.
    EXPECT_EQ(pkt[0], 0x45);
    EXPECT_EQ(be16(&pkt[2]), len + 28);
    EXPECT_EQ(pkt[9], 17);
    EXPECT_EQ(folded_sum(pkt.data(), 20), 0xffff);
    // UDP: the pseudo header (addresses, protocol, length) and the whole datagram.
    const uint32_t pseudo = folded_sum(&pkt[12], 8) + 17u + uint32_t(len + 8);
    EXPECT_EQ(folded_sum(&pkt[20], len + 8, pseudo), 0xffff);

    datagram_addr a;
    const uint8_t* p = nullptr;
    std::size_t n = 0;
    std::string why;
    ASSERT_TRUE(parse_ipv4_udp(pkt.data(), len + 28, &a, &p, &n, &why)) << why;
    EXPECT_EQ(Bytes(p, p + n), payload);
    // Addresses come back as numbers with the first octet in the top byte, independent of the
    // host's byte order.
    EXPECT_EQ(a.src_ip, 0x7f000001u);
    EXPECT_EQ(a.dst_ip, 0xef000001u);
    EXPECT_EQ(a.src_port, 40000);
    EXPECT_EQ(a.dst_port, 6001);
}

// 17 is a frame header without an image, 25017 a frame of 25 x 1000 and 25093 the same with its
// 76-byte trailer. Odd lengths exercise the padding in the UDP checksum, and the last value is the
// largest payload that must work.
INSTANTIATE_TEST_SUITE_P(Lengths, Ipv4Udp,
                         ::testing::Values(0, 1, 17, 18, 25017, 25093, 65506, kMaxUdpPayload));

TEST(Ipv4UdpLimits, PayloadBeyondWhatIpv4CarriesIsRefused) {
    // The output buffer has room for the oversized packet, so a builder that failed to refuse it
    // would fail the expectation instead of writing out of bounds.
    Bytes payload(kMaxUdpPayload + 1), pkt(payload.size() + 28);
    EXPECT_EQ(build_ipv4_udp(board_to_group(), 0, payload.data(), payload.size(), pkt.data()), 0u);
}

// Packets that are not one whole IPv4/UDP datagram.
TEST(Ipv4UdpParse, RefusesWhatIsNotOneWholeDatagram) {
    // The unchanged packet is 38 bytes long, with an IP length of 38 and a UDP length of 18. Each
    // case below starts from a copy of it.
    Bytes good(28 + 10);
    const Bytes payload(10, 1);
    build_ipv4_udp(board_to_group(), 1, payload.data(), payload.size(), good.data());
    struct Case {
        const char* name;
        std::size_t offset;  // byte to change, or SIZE_MAX to cut the packet
        uint8_t value;
        std::size_t cut;
    };
    // The values are chosen against those lengths. 0x4f claims 15 words, 60 bytes of header in a
    // 38-byte packet, while 0x44 claims 16 bytes, below the minimum of 20. 0xff in byte 2 is the
    // high half of the IP length and makes it 0xff26. The cuts at 19 and 27 are one byte short of
    // the IP header and of both headers.
    const Case cases[] = {
        {"IPv6 version", 0, 0x65, 0},
        {"header length 4 words", 0, 0x44, 0},
        {"header longer than the packet", 0, 0x4f, 0},
        {"TCP", 9, 6, 0},
        {"more fragments", 6, 0x20, 0},
        {"fragment offset", 7, 0x01, 0},
        {"IP length beyond the record", 2, 0xff, 0},
        {"UDP length beyond the packet", 24, 0xff, 0},
        {"UDP length below its header", 25, 0x07, 0},
        {"shorter than the IP header", SIZE_MAX, 0, 19},
        {"no room for the UDP header", SIZE_MAX, 0, 27},
    };
    for (const Case& c : cases) {
        Bytes pkt = good;
        std::size_t len = pkt.size();
        if (c.offset == SIZE_MAX) {
            // Only the length given to the parser shrinks; the buffer keeps its 38 bytes.
            len = c.cut;
        } else {
            pkt[c.offset] = c.value;
        }
        // The UDP length spans bytes 24 and 25. Clearing the high half makes it exactly 7, one
        // less than the UDP header itself.
        if (c.offset == 25) pkt[24] = 0;
        const uint8_t* p = nullptr;
        std::size_t n = 0;
        std::string why;
        EXPECT_FALSE(parse_ipv4_udp(pkt.data(), len, nullptr, &p, &n, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

class LogFileTest : public ::testing::Test {
protected:
    // gtest constructs the fixture anew for each test, so tests do not see one another's files.
    TempDir dir{"sonar-framelog"};
};

// Records written are read back with their times, addresses and payloads; a
// position taken while reading leads back to the same record.
TEST_F(LogFileTest, WrittenRecordsReadBackAndSeekReturnsToOne) {
    const std::string path = dir.file("a.pcap");
    std::vector<Bytes> frames;
    log_writer w;
    std::string err;
    ASSERT_TRUE(w.create(path, &err)) << err;
    for (int k = 0; k < 5; ++k) {
        // The width grows with k, so the payloads differ in length and a reader that misjudged a
        // record boundary could not return the expected bytes.
        frames.push_back(make_frame(3, uint16_t(10 + k), -50.0f, 30, uint32_t(k), 1, 2, uint8_t(k)));
        datagram_addr a = board_to_group();
        a.src_port = uint16_t(1000 + k);
        // The step is a whole number of microseconds, 33333, which is the resolution of the file;
        // a finer time could not be read back exactly.
        ASSERT_TRUE(w.write(1767170000000000000ull + uint64_t(k) * 33333000u, a, frames[k].data(),
                            frames[k].size()));
    }
    EXPECT_EQ(w.records(), 5u);
    ASSERT_TRUE(w.close());
    // Compared after close, when buffered output has reached the file.
    EXPECT_EQ(read_file(path).size(), w.bytes());

    log_reader r;
    ASSERT_TRUE(r.open(path, &err)) << err;
    long third = -1;
    for (int k = 0; k < 5; ++k) {
        log_record rec;
        std::string why;
        ASSERT_EQ(r.next(&rec, &why), log_reader::status::record) << why;
        EXPECT_EQ(rec.index, uint64_t(k));
        EXPECT_EQ(rec.time_ns, 1767170000000000000ull + uint64_t(k) * 33333000u);
        EXPECT_EQ(rec.addr.src_port, 1000 + k);
        EXPECT_EQ(rec.addr.dst_ip, 0xef000001u);
        EXPECT_EQ(Bytes(rec.payload, rec.payload + rec.len), frames[k]);
        // Remembers where the third record starts, to return to it after the end has been reached.
        if (k == 2) third = rec.offset;
    }
    log_record rec;
    EXPECT_EQ(r.next(&rec, nullptr), log_reader::status::end);
    // The index goes along with the offset because records vary in length, so a file position
    // alone does not tell the record's number.
    ASSERT_TRUE(r.seek(third, 2));
    ASSERT_EQ(r.next(&rec, nullptr), log_reader::status::record);
    EXPECT_EQ(rec.index, 2u);
    EXPECT_EQ(Bytes(rec.payload, rec.payload + rec.len), frames[2]);
}

TEST_F(LogFileTest, CreateNewLeavesAnExistingFileAlone) {
    const std::string path = dir.file("sonar.pcap");
    std::ofstream(path) << "keep me";
    log_writer w;
    std::string err;
    EXPECT_FALSE(w.create_new(path, &err));
    // errno is checked right after the call, before other library calls can overwrite it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_NE(err.find(path), std::string::npos);
    EXPECT_EQ(read_file(path), "keep me");
    // The same writer must still be usable after the refusal.
    EXPECT_TRUE(w.create_new(dir.file("other.pcap"), &err)) << err;
}

// The file is a standard pcap: magic, version 2.4, link type RAW (101).
TEST_F(LogFileTest, FileHeaderIsPcapOfLinkTypeRaw) {
    const std::string path = dir.file("h.pcap");
    log_writer w;
    ASSERT_TRUE(w.create(path, nullptr));
    ASSERT_TRUE(w.close());
    const std::string h = read_file(path);
    ASSERT_EQ(h.size(), 24u);
    // The magic number 0xa1b2c3d4 stored low byte first, which marks microsecond time stamps. The
    // explicit length makes the string exactly these four bytes.
    EXPECT_EQ(h.substr(0, 4), std::string("\xd4\xc3\xb2\xa1", 4));
    // The link type is a four-byte field stored low byte first: 101 here and three zero bytes
    // after it.
    EXPECT_EQ(uint8_t(h[20]), 101);
    EXPECT_EQ(h.substr(21, 3), std::string(3, '\0'));
}

// --- trailer ----------------------------------------------------------------------

TEST(Trailer, ReadWhenPresentAndWholeOtherwiseBare) {
    const Bytes bare = make_frame(2, 5, -50.0f, 30, 9, 1, 3);
    trailer_values v;
    v.sequence = 0x0102030405060708ull;
    v.from_header = false;  // the fields as given, whatever the header says
    const Bytes full = with_trailer(bare, v);
    frame_header h;
    // Fills the header that the read_trailer calls below share. That works because the frames have
    // the same 2 x 5 image, so the trailer is looked for at the same offset, 17 + 10 = 27.
    ASSERT_EQ(check_frame(full.data(), full.size(), &h), frame_fit::ok);
    trailer_fields t;
    ASSERT_TRUE(read_trailer(full.data(), full.size(), h, &t));
    EXPECT_EQ(t.sequence, v.sequence);
    EXPECT_EQ(t.capture_ns, v.capture_ns);
    EXPECT_EQ(t.trailer_bytes, 76);
    EXPECT_EQ(t.bin_m, v.bin_m);
    EXPECT_EQ(t.range0_m, v.range0_m);
    EXPECT_EQ(t.angle_step_deg, v.angle_step_deg);
    EXPECT_EQ(t.maxval, 24000u);

    trailer_values longer = v;
    longer.trailer_bytes = 90;  // a later version: the known fields are read
    const Bytes later = with_trailer(bare, longer);
    ASSERT_TRUE(read_trailer(later.data(), later.size(), h, &t));
    EXPECT_EQ(t.sequence, v.sequence);

    struct Case {
        const char* name;
        Bytes frame;
    };
    Bytes wrong_magic = full;
    // The trailer begins directly after the image, so this is the first byte of its magic.
    wrong_magic[bare.size()] = 'X';
    trailer_values small = v;
    small.trailer_bytes = 75;
    Bytes beyond = full;
    beyond[bare.size() + 6] = 77;  // announces 77 bytes, 76 present
    const Case cases[] = {
        {"bare frame", bare},
        {"seven bytes after the image", Bytes(full.begin(), full.begin() + long(bare.size()) + 7)},
        {"wrong magic", wrong_magic},
        {"length below 76", with_trailer(bare, small)},
        {"length beyond the datagram", beyond},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(read_trailer(c.frame.data(), c.frame.size(), h, &t)) << c.name;
}

// --- summary and CSV ------------------------------------------------------------------

log_frame frame_at(uint64_t t_ns, const Bytes& datagram) {
    log_frame f;
    std::string why;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(decode_log_frame(datagram.data(), datagram.size(), t_ns, &f, &why)) << why;
    return f;
}

// The peak of 1234 sits at row 5, bin 355, the values the CSV test looks for. Widths must be above
// 355 to keep that bin inside the image.
Bytes seq_frame(uint64_t seq, uint16_t width = 1000) {
    trailer_values v;
    v.sequence = seq;
    return with_trailer(make_frame(25, width, -50.0f, 30, 1234, 5, 355), v);
}

TEST(Summary, CountsGeometriesLostFramesAndRate) {
    log_summary s;
    const uint64_t t0 = 1767170000000000000ull;  // 2025-12-31 08:33:20 UTC
    // The step from 111 to 114 loses 112 and 113. The second 115 adds nothing, and the fall from
    // 116 to 3 counts as a new start, not as a loss.
    const uint64_t seqs[] = {110, 111, 114, 115, 115, 116, 3, 4};  // 2 lost, a repeat, a restart
    // Eight frames 50 ms apart span seven intervals, 0.350 s, and the rate is 7 / 0.350 = 20.00
    // rather than 8 / 0.350. The first five frames have width 1000, the other three 500.
    for (int k = 0; k < 8; ++k) s.add(frame_at(t0 + uint64_t(k) * 50000000u, seq_frame(seqs[k], k < 5 ? 1000 : 500)));
    std::ostringstream out;
    s.print(out, "x.pcap");
    EXPECT_EQ(out.str(),
              "log: x.pcap\n"
              "frames: 8\n"
              "start: 2025-12-31 08:33:20.000000 UTC\n"
              "duration: 0.350 s\n"
              "geometry: 25 x 1000, fi0 -50 deg: 5 frames\n"
              "geometry: 25 x 500, fi0 -50 deg: 3 frames\n"
              "lost: 2 (sequence started anew 1 times)\n"
              "mean rate: 20.00 frames/s\n");
}

TEST(Summary, WithoutTrailersLostIsUnknownAndEmptyLogSaysSo) {
    log_summary s;
    std::ostringstream empty;
    s.print(empty, "e.pcap");
    EXPECT_EQ(empty.str(), "log: e.pcap\nframes: 0\n");
    s.add(frame_at(1000000000u, make_frame(2, 4, 0.0f, 30, 0, 0, 0)));
    std::ostringstream one;
    s.print(one, "o.pcap");
    EXPECT_NE(one.str().find("lost: unknown (no trailer)\n"), std::string::npos) << one.str();
    // A single frame spans no time, so the rate is given as 0.00 instead of dividing by a zero
    // duration.
    EXPECT_NE(one.str().find("mean rate: 0.00 frames/s\n"), std::string::npos) << one.str();
}

TEST(Csv, RangeAndAngleOnlyWhenTheTrailerGivesThem) {
    EXPECT_STREQ(csv_columns(), "time_s,sequence,row,bin,value,range_m,angle_deg");
    const uint64_t t0 = 5000000000u;
    // range = -0.0521 + 355 x 0.0017866; angle = -50 + 5 x 100 / 24 (float fields)
    const log_frame f = frame_at(t0 + 1234567, seq_frame(42));
    // The constants pass through float first, as the trailer's fields do, so both sides start from
    // the same rounded values. The result is about 0.5821 m.
    const double range = double(-0.0521f) + 355.0 * double(0.0017866f);
    const double angle = double(-50.0f) + 5.0 * double(100.0f / 24.0f);
    char want[128];
    // The time is relative to t0 and rounded to microseconds: 1234567 ns becomes 0.001235.
    std::snprintf(want, sizeof want, "0.001235,42,5,355,1234,%.4f,%.3f", range, angle);
    EXPECT_EQ(csv_line(f, t0), want);
    // Without a trailer the sequence, range and angle stay empty, but their commas remain, so the
    // line still has seven columns.
    EXPECT_EQ(csv_line(frame_at(t0, make_frame(25, 1000, -50.0f, 30, 77, 3, 4)), t0),
              "0.000000,,3,4,77,,");
    // Row 12 of -50 + r x 4.1666667 lies a hair below 0 degrees: written as 0.000.
    trailer_values v;
    v.angle0_deg = -50.0f;
    v.angle_step_deg = 4.1666667f;
    const log_frame mid = frame_at(t0, with_trailer(make_frame(25, 1000, -50.0f, 30, 5, 12, 0), v));
    // Makes sure the case still tests something: a tiny negative angle is what plain three-decimal
    // formatting would write as -0.000.
    ASSERT_LT(mid.trailer.angle_of_row(12), 0.0);
    EXPECT_EQ(csv_line(mid, t0).substr(csv_line(mid, t0).rfind(',')), ",0.000");
}

TEST(DecodeLogFrame, ReasonsForRecordsThatAreNotFrames) {
    log_frame f;
    std::string why;
    const Bytes tiny(5, 0);
    EXPECT_FALSE(decode_log_frame(tiny.data(), tiny.size(), 0, &f, &why));
    EXPECT_NE(why.find("shorter than a header"), std::string::npos) << why;
    const Bytes empty = make_frame(0, 10, 0.0f, 30, 0, 0, 0);
    EXPECT_FALSE(decode_log_frame(empty.data(), empty.size(), 0, &f, &why));
    EXPECT_NE(why.find("empty image"), std::string::npos) << why;
    Bytes cut = make_frame(25, 1000, 0.0f, 30, 0, 0, 0);
    // 25 x 1000 samples and the 17 header bytes make the announced 25017; only 1000 bytes remain.
    cut.resize(1000);
    EXPECT_FALSE(decode_log_frame(cut.data(), cut.size(), 0, &f, &why));
    EXPECT_NE(why.find("announces 25017"), std::string::npos) << why;
}

}  // namespace

namespace {

// The pcap seconds are unsigned 32-bit: times from 2038 to 2106 read back as
// written (libpcap hands them on as a signed number).
TEST(LogTimes, SecondsPast2038ReadBackAsWritten) {
    TempDir dir("sonar-log-2038");
    const std::string path = dir.file("t.pcap");
    // The first time is 100 s beyond 2^31 seconds, where a signed 32-bit count turns negative. The
    // second is the last microsecond an unsigned count can hold. The third is an ordinary time,
    // earlier than both, so the reader must also accept times that go backwards.
    const uint64_t times[] = {(uint64_t(1) << 31) * 1000000000ull + 100000000000ull + 123456000ull,
                              4294967295ull * 1000000000ull + 999999000ull, 1767170000000000000ull};
    ASSERT_TRUE(write_log_at_times(path, {std::begin(times), std::end(times)}));
    log_reader in;
    ASSERT_TRUE(in.open(path, nullptr));
    for (uint64_t t : times) {
        log_record r;
        ASSERT_EQ(in.next(&r, nullptr), log_reader::status::record);
        EXPECT_EQ(r.time_ns, t);
    }
}

}  // namespace
