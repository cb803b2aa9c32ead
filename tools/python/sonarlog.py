#!/usr/bin/env python3
"""Frame logs of the sonar, for analysis in Python (Python 3 and NumPy only).

A frame log is a pcap file (link type RAW, 101): one record per frame, the frame's
UDP datagram inside an IPv4 packet, stamped with its reception time. Written by
`sonarlog record` or by key l in echoscope.

    import sonarlog
    for f in sonarlog.read_log("scene.pcap"):
        f.image                   # numpy uint8 array, height x width (rows: directions)
        f.time_ns, f.time         # reception time (ns since the epoch; seconds, float)
        f.header                  # height, width, fi0, fps, max_val, max_row, max_col
        f.trailer                 # None for a bare frame, else sequence, capture_ns, bin_m, ...
        sonarlog.bin_ranges(f)    # range in metres of every bin (needs the trailer)
        sonarlog.row_angles(f)    # angle in degrees of every row

    python3 sonarlog.py LOG       # the summary `sonarlog info LOG` prints
    python3 sonarlog.py csv LOG   # the lines `sonarlog csv LOG` writes
"""

import os
import struct
import sys
import time

import numpy as np

HEADER_BYTES = 17
TRAILER_BYTES = 76      # the least a trailer holds: version 1
TRAILER_V2_BYTES = 84   # version 2 adds source, conversion, imaging and log_db
LINKTYPE_RAW = 101
LINKTYPE_IPV4 = 228
MAX_RECORD_BYTES = 262144  # no record of a frame log is longer; libpcap's limit too

HEADER_FIELDS = ("height", "width", "fi0", "fps", "max_val", "max_row", "max_col")
_HEADER = struct.Struct("<HHfBIHH")
TRAILER_FIELDS = ("magic", "version", "flags", "trailer_bytes", "sequence", "capture_ns",
                  "bin_m", "range0_m", "sound_mps", "beam_rate_hz", "env_sf", "pcm_length",
                  "angle0_deg", "angle_step_deg", "minval", "maxval", "Y0", "V0", "treshold")
_TRAILER = struct.Struct("<4sBBHQQffffIIffIIfff")
TRAILER_V2_FIELDS = ("source", "conversion", "imaging", "reserved", "log_db")
_TRAILER_V2 = struct.Struct("<BBBBf")
# Names of the version-2 codes; a code a reader does not know is kept as its number.
SOURCES = {0: "not stated", 1: "captured", 2: "simulated", 3: "replayed"}
CONVERSIONS = {0: "linear", 1: "compensated", 2: "decibel"}
IMAGING = {0: "das", 1: "cf", 2: "dmas"}


class LogError(Exception):
    """A file that cannot be read as a frame log (the message names the file)."""


class Record(object):
    """One datagram of a log."""
    __slots__ = ("index", "time_ns", "src", "dst", "payload")

    def __init__(self, index, time_ns, src, dst, payload):
        self.index, self.time_ns, self.src, self.dst, self.payload = index, time_ns, src, dst, payload


class Frame(object):
    """One frame of a log: its image, header fields, trailer fields and time."""
    __slots__ = ("index", "time_ns", "header", "trailer", "image", "src", "dst")

    def __init__(self, index, time_ns, header, trailer, image, src, dst):
        self.index, self.time_ns, self.header, self.trailer = index, time_ns, header, trailer
        self.image, self.src, self.dst = image, src, dst

    @property
    def time(self):
        """Reception time in seconds since the Unix epoch."""
        return self.time_ns / 1e9

    def __repr__(self):
        h = self.header
        seq = "" if self.trailer is None else " sequence %d" % self.trailer["sequence"]
        return "<Frame %d: %d x %d%s, peak row %d bin %d value %d>" % (
            self.index, h["height"], h["width"], seq, h["max_row"], h["max_col"], h["max_val"])


def _ip(b):
    return "%d.%d.%d.%d" % tuple(b)


def read_records(path, warn=None):
    """Yields every record of a pcap file of link type RAW as a Record.

    Raises LogError for a file that is missing, not pcap or of another link type.
    A record that is not one whole IPv4/UDP datagram, and a truncated last record,
    are passed to warn(message) (by default printed on standard error)."""
    if warn is None:
        warn = _warn
    try:
        st = os.stat(path)
    except OSError as e:
        raise LogError("%s: %s" % (path, e.strerror))
    if not os.path.isfile(path):
        raise LogError("%s: not a regular file" % path)
    with open(path, "rb") as f:
        head = f.read(24)
        if len(head) < 4:
            raise LogError("%s: too short for a pcap file (%d bytes)" % (path, st.st_size))
        magic = head[:4]
        formats = {b"\xd4\xc3\xb2\xa1": ("<", 1000), b"\xa1\xb2\xc3\xd4": (">", 1000),
                   b"\x4d\x3c\xb2\xa1": ("<", 1), b"\xa1\xb2\x3c\x4d": (">", 1)}
        if magic not in formats:
            if magic == b"\x0a\x0d\x0d\x0a":
                raise LogError("%s: a pcapng file; save it as pcap to read it here" % path)
            raise LogError("%s: not a pcap file" % path)
        if len(head) < 24:
            raise LogError("%s: too short for a pcap file (%d bytes)" % (path, st.st_size))
        order, unit_ns = formats[magic]
        linktype = struct.unpack(order + "I", head[20:24])[0] & 0x0fffffff
        if linktype not in (LINKTYPE_RAW, LINKTYPE_IPV4):
            raise LogError("%s: link type %d, not RAW (IPv4 packets): not a frame log" % (path, linktype))
        rec = struct.Struct(order + "IIII")
        index = 0
        while True:
            h = f.read(16)
            if not h:
                return
            if len(h) < 16:
                warn("%s: record %d: truncated (%d of 16 header bytes)" % (path, index + 1, len(h)))
                return
            sec, frac, caplen, length = rec.unpack(h)
            if caplen > MAX_RECORD_BYTES:
                warn("%s: record %d: invalid packet capture length %d, bigger than %d"
                     % (path, index + 1, caplen, MAX_RECORD_BYTES))
                return
            data = f.read(caplen)
            if len(data) < caplen:
                warn("%s: record %d: truncated (%d of %d bytes)" % (path, index + 1, len(data), caplen))
                return
            index += 1
            why, src, dst, payload = _udp_payload(data)
            if caplen < length:
                why = "packet cut to %d of %d bytes" % (caplen, length)
            if why:
                warn("%s: record %d: %s" % (path, index, why))
                continue
            yield Record(index - 1, sec * 1000000000 + frac * unit_ns, src, dst, payload)


def _udp_payload(pkt):
    """(reason or None, (src ip, port), (dst ip, port), payload) of an IPv4/UDP packet."""
    none = (None, None, None)
    if len(pkt) < 20:
        return ("shorter than an IPv4 header",) + none
    if pkt[0] >> 4 != 4:
        return ("not an IPv4 packet",) + none
    ihl = (pkt[0] & 15) * 4
    if ihl < 20 or ihl > len(pkt):
        return ("bad IPv4 header length",) + none
    total = struct.unpack(">H", pkt[2:4])[0]
    if total < ihl or total > len(pkt):
        return ("IPv4 length does not match the record",) + none
    if pkt[9] != 17:
        return ("not a UDP packet",) + none
    if struct.unpack(">H", pkt[6:8])[0] & 0x3fff:
        return ("a fragment of a datagram",) + none
    if total - ihl < 8:
        return ("shorter than a UDP header",) + none
    sport, dport, ulen = struct.unpack(">HHH", pkt[ihl:ihl + 6])
    if ulen < 8 or ulen > total - ihl:
        return ("UDP length does not match the packet",) + none
    return (None, (_ip(pkt[12:16]), sport), (_ip(pkt[16:20]), dport),
            pkt[ihl + 8:ihl + ulen])


def decode_frame(payload):
    """(header dict, trailer dict or None, image) of a datagram; raises ValueError
    when it is not a frame."""
    if len(payload) < HEADER_BYTES:
        raise ValueError("not a frame: %d bytes, shorter than a header" % len(payload))
    header = dict(zip(HEADER_FIELDS, _HEADER.unpack_from(payload)))
    h, w = header["height"], header["width"]
    if h == 0 or w == 0:
        raise ValueError("not a frame: its header announces an empty image")
    end = HEADER_BYTES + h * w
    if len(payload) < end:
        raise ValueError("not a frame: %d bytes, its header announces %d" % (len(payload), end))
    image = np.frombuffer(payload, dtype=np.uint8, count=h * w, offset=HEADER_BYTES).reshape(h, w)
    trailer = None
    rest = len(payload) - end
    if rest >= 8 and payload[end:end + 4] == b"SNRT":
        n = struct.unpack_from("<H", payload, end + 6)[0]
        if TRAILER_BYTES <= n <= rest:
            trailer = dict(zip(TRAILER_FIELDS, _TRAILER.unpack_from(payload, end)))
            del trailer["magic"]
            if trailer["version"] >= 2 and n >= TRAILER_V2_BYTES:
                trailer.update(zip(TRAILER_V2_FIELDS,
                                   _TRAILER_V2.unpack_from(payload, end + TRAILER_BYTES)))
                del trailer["reserved"]
            else:  # a version-1 trailer: the source is not stated
                trailer.update(source=0, conversion=1 if trailer["flags"] & 1 else 0,
                               imaging=0, log_db=0.0)
    return header, trailer, image


def read_log(path, warn=None):
    """Yields every frame of a log as a Frame; records that are not frames are
    passed to warn(message) and left out."""
    if warn is None:
        warn = _warn
    for r in read_records(path, warn):
        try:
            header, trailer, image = decode_frame(r.payload)
        except ValueError as e:
            warn("%s: record %d: %s" % (path, r.index + 1, e))
            continue
        yield Frame(r.index, r.time_ns, header, trailer, image, r.src, r.dst)


def bin_ranges(frame):
    """Range in metres of every range bin (column) of the frame: range0_m + c x bin_m.
    Needs the trailer, which gives the scale."""
    t = frame.trailer
    if t is None:
        raise ValueError("a bare frame (no trailer) does not say its range scale")
    return float(t["range0_m"]) + np.arange(frame.header["width"], dtype=np.float64) * float(t["bin_m"])


def row_angles(frame):
    """Angle in degrees of every row (direction) of the frame, positive on the right
    of the picture: angle0_deg + r x angle_step_deg from the trailer; for a bare frame
    the angle the viewer draws the row at, fi0 - r x 2 fi0 / (height - 1)."""
    h = frame.header["height"]
    r = np.arange(h, dtype=np.float64)
    t = frame.trailer
    if t is not None:
        return float(t["angle0_deg"]) + r * float(t["angle_step_deg"])
    fi0 = float(np.float32(frame.header["fi0"]))
    return fi0 - r * 2.0 * fi0 / (h - 1) if h > 1 else np.full(h, fi0)


def summary(path, frames):
    """The lines `sonarlog info` prints for these frames."""
    lines = ["log: %s" % path]
    n = 0
    first = last = 0
    geometries = []  # [height, width, fi0 bytes, fi0, frames]
    with_trailer = lost = went_back = 0
    last_seq = None
    for f in frames:
        if n == 0:
            first = f.time_ns
        last = f.time_ns
        n += 1
        h = f.header
        key = (h["height"], h["width"], struct.pack("<f", h["fi0"]))
        for g in geometries:
            if g[0] == key:
                g[1] += 1
                break
        else:
            geometries.append([key, 1, h["fi0"]])
        if f.trailer is not None:
            with_trailer += 1
            s = f.trailer["sequence"]
            if last_seq is not None:
                if s > last_seq:
                    lost += s - last_seq - 1
                elif s < last_seq:
                    went_back += 1
            last_seq = s
    lines.append("frames: %d" % n)
    if n == 0:
        return lines
    when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(first // 1000000000))
    lines.append("start: %s.%06d UTC" % (when, first % 1000000000 // 1000))
    duration = (last - first) / 1e9
    lines.append("duration: %.3f s" % duration)
    for key, count, fi0 in geometries:
        lines.append("geometry: %d x %d, fi0 %.6g deg: %d frames" % (key[0], key[1], fi0, count))
    if with_trailer == 0:
        lines.append("lost: unknown (no trailer)")
    else:
        line = "lost: %d" % lost
        if with_trailer < n:
            line += " (%d frames without trailer)" % (n - with_trailer)
        if went_back:
            line += " (sequence went back %d times)" % went_back
        lines.append(line)
    lines.append("mean rate: %.2f frames/s" % ((n - 1) / duration if duration > 0 else 0.0))
    return lines


CSV_COLUMNS = "time_s,sequence,row,bin,value,range_m,angle_deg"


def csv_line(frame, t0_ns):
    """The line `sonarlog csv` writes for a frame; time in seconds from t0_ns."""
    h, t = frame.header, frame.trailer
    dt = frame.time_ns - t0_ns
    line = "%.6f," % (dt / 1e9 if dt >= 0 else -((-dt) / 1e9))
    if t is not None:
        line += "%d" % t["sequence"]
    line += ",%d,%d,%d," % (h["max_row"], h["max_col"], h["max_val"])
    if t is not None:
        rng = float(t["range0_m"]) + float(h["max_col"]) * float(t["bin_m"])
        ang = float(t["angle0_deg"]) + float(h["max_row"]) * float(t["angle_step_deg"])
        # A value that rounds to zero is written without a sign ("0.000", not "-0.000").
        if abs(rng) < 0.00005:
            rng = 0.0
        if abs(ang) < 0.0005:
            ang = 0.0
        line += "%.4f,%.3f" % (rng, ang)
    else:
        line += ","
    return line


class _Warnings(object):
    def __init__(self):
        self.count = 0

    def __call__(self, message):
        self.count += 1
        if self.count <= 10:
            sys.stderr.write("sonarlog.py: %s\n" % message)


def _warn(message):
    sys.stderr.write("sonarlog.py: %s\n" % message)


def main(argv):
    if len(argv) == 2 and argv[1] not in ("-h", "--help"):
        command, path = "info", argv[1]
    elif len(argv) == 3 and argv[1] in ("info", "csv"):
        command, path = argv[1], argv[2]
    else:
        sys.stderr.write("usage: sonarlog.py [info] LOG | sonarlog.py csv LOG\n")
        return 0 if len(argv) == 2 else 2
    warnings = _Warnings()
    try:
        frames = read_log(path, warnings)
        if command == "info":
            lines = summary(path, frames)
        else:
            lines = [CSV_COLUMNS]
            t0 = None
            for f in frames:
                if t0 is None:
                    t0 = f.time_ns
                lines.append(csv_line(f, t0))
    except LogError as e:
        sys.stderr.write("sonarlog.py: %s\n" % e)
        return 1
    sys.stdout.write("\n".join(lines) + "\n")
    if warnings.count > 10:
        sys.stderr.write("sonarlog.py: %s: %d records are not frames or cut short\n" % (path, warnings.count))
    return 1 if warnings.count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
