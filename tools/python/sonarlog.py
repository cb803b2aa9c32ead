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
        f.trailer_ignored         # why a trailer that disagrees with the header was ignored
        sonarlog.bin_ranges(f)    # range in metres of every bin (needs the trailer)
        sonarlog.row_angles(f)    # angle in degrees of every row

    python3 sonarlog.py LOG       # the summary `sonarlog info LOG` prints
    python3 sonarlog.py csv LOG   # the lines `sonarlog csv LOG` writes
"""

import math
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
    """One frame of a log: its image, header fields, trailer fields and time.
    trailer_ignored is the reason when the frame's trailer disagrees with its header
    (then trailer is None, as for a bare frame)."""
    __slots__ = ("index", "time_ns", "header", "trailer", "image", "src", "dst", "trailer_ignored")

    def __init__(self, index, time_ns, header, trailer, image, src, dst, trailer_ignored=None):
        self.index, self.time_ns, self.header, self.trailer = index, time_ns, header, trailer
        self.image, self.src, self.dst = image, src, dst
        self.trailer_ignored = trailer_ignored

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


# The checks of protocol/sonar/trailer_check.h, in its order and with its reasons.
MAX_RANGE_M = 10000.0


def _finite_positive(v):
    return math.isfinite(v) and v > 0.0


def trailer_disagreement(header, trailer):
    """Why the trailer cannot be trusted with the header, or None when it agrees."""
    h, t = header, trailer
    if t["version"] == 0:
        return "version 0"
    if t["version"] >= 2 and t["trailer_bytes"] < TRAILER_V2_BYTES:
        return "shorter than its version"
    bin_m, range0 = t["bin_m"], t["range0_m"]
    if not _finite_positive(bin_m):
        return "bin_m not a positive number"
    far_end = range0 + bin_m * (h["width"] - 1 if h["width"] > 0 else 0) if math.isfinite(range0) else range0
    if (not math.isfinite(range0) or abs(range0) > MAX_RANGE_M
            or not (abs(far_end) <= MAX_RANGE_M)):
        return "range0_m out of range"
    if not _finite_positive(t["sound_mps"]):
        return "sound_mps not a positive number"
    if not _finite_positive(t["beam_rate_hz"]):
        return "beam_rate_hz not a positive number"
    expected = t["sound_mps"] * t["env_sf"] / (2.0 * t["beam_rate_hz"])
    if not (abs(bin_m - expected) <= 1e-3 * expected):
        return "bin_m disagrees with sound_mps, env_sf and beam_rate_hz"
    if t["env_sf"] == 0 or t["pcm_length"] // t["env_sf"] != h["width"]:
        return "width disagrees with pcm_length / env_sf"
    fi0 = h["fi0"]
    if not math.isfinite(fi0) or not (abs(t["angle0_deg"] - fi0) <= 1e-3):
        return "angle0_deg disagrees with the header's fi0"
    step = -2.0 * fi0 / (h["height"] - 1) if h["height"] > 1 else 0.0
    if not (abs(t["angle_step_deg"] - step) <= 1e-3):
        return "angle_step_deg disagrees with fi0 and height"
    if bool(t["flags"] & 1) != (t["conversion"] == 1):
        return "the compensation flag disagrees with the conversion"
    if t["conversion"] == 0 and t["minval"] >= t["maxval"]:
        return "minval not below maxval"
    if t["conversion"] == 1 and not all(math.isfinite(t[k]) for k in ("Y0", "V0", "treshold")):
        return "compensation curve not finite"
    if t["conversion"] == 2 and not _finite_positive(t["log_db"]):
        return "log_db not a positive number"
    return None


def decode_frame(payload):
    """(header dict, trailer dict or None, image) of a datagram; raises ValueError
    when it is not a frame. A trailer that disagrees with the header is None here
    (decode_frame_checked says why)."""
    header, trailer, image, _ = decode_frame_checked(payload)
    return header, trailer, image


def decode_frame_checked(payload):
    """(header, trailer or None, image, reason the trailer was ignored or None)."""
    header, trailer, image = _decode_frame(payload)
    why = None
    if trailer is not None:
        why = trailer_disagreement(header, trailer)
        if why is not None:
            trailer = None
    return header, trailer, image, why


def _decode_frame(payload):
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
            header, trailer, image, ignored = decode_frame_checked(r.payload)
        except ValueError as e:
            warn("%s: record %d: %s" % (path, r.index + 1, e))
            continue
        yield Frame(r.index, r.time_ns, header, trailer, image, r.src, r.dst, ignored)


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


# The counting of protocol/sonar/sequence_count.h.
SEQUENCE_LATE_WINDOW = 64
SEQUENCE_MAX_GAP = 10000
_ALL = (1 << 64) - 1


class SequenceCount(object):
    """Frames lost from one sender's sequence numbers: a few skipped are lost, a
    late one that was counted lost is not, a step far back or far ahead starts a
    new sequence."""

    def __init__(self):
        self.have = self.have_before = False
        self.highest = self.seen = self.before_highest = self.before_seen = 0
        self.lost = self.late = self.repeated = self.restarts = self.strays = 0

    def _start(self, seq):
        self.have, self.highest, self.seen = True, seq, _ALL

    def _restart(self, seq):
        self.restarts += 1
        self.have_before, self.before_highest, self.before_seen = True, self.highest, self.seen
        self._start(seq)

    def add(self, seq):
        if not self.have:
            self._start(seq)
            return
        fits = self.highest < seq <= self.highest + SEQUENCE_LATE_WINDOW
        if (self.have_before and not fits and self.before_highest < seq
                <= self.before_highest + SEQUENCE_LATE_WINDOW):
            # The new sequence was one stray number: back to the one before.
            self.highest, self.seen = self.before_highest, self.before_seen
            self.restarts -= 1
            self.strays += 1
        self.have_before = False
        if seq > self.highest:
            gap = seq - self.highest - 1
            if gap > SEQUENCE_MAX_GAP:
                self._restart(seq)
                return
            self.lost += gap
            self.seen = 0 if gap + 1 >= SEQUENCE_LATE_WINDOW else (self.seen << (gap + 1)) & _ALL
            self.seen |= 1
            self.highest = seq
        else:
            back = self.highest - seq
            if back >= SEQUENCE_LATE_WINDOW:
                self._restart(seq)
            elif back == 0 or self.seen & (1 << back):
                self.repeated += 1
            else:
                self.seen |= 1 << back
                self.late += 1
                self.lost -= 1

    def break_run(self):
        self.have = self.have_before = False

    def text(self):
        line = "%d" % self.lost
        if self.late:
            line += " (%d frames came late)" % self.late
        if self.restarts:
            line += " (sequence started anew %d times)" % self.restarts
        if self.strays:
            line += " (%d stray numbers)" % self.strays
        return line


def summary(path, frames):
    """The lines `sonarlog info` prints for these frames."""
    lines = ["log: %s" % path]
    n = 0
    first = last = lo = hi = 0
    back_steps = leaps = largest_back = largest_leap = 0
    geometries = []  # [height, width, fi0 bytes, fi0, frames]
    senders = []     # [src, frames, with_trailer, SequenceCount]
    with_trailer = ignored = 0
    first_ignored = None
    for f in frames:
        if n == 0:
            first = lo = hi = f.time_ns
        elif f.time_ns < last:
            back_steps += 1
            largest_back = max(largest_back, last - f.time_ns)
        elif f.time_ns - last > 1000000000:
            leaps += 1
            largest_leap = max(largest_leap, f.time_ns - last)
        last = f.time_ns
        lo, hi = min(lo, f.time_ns), max(hi, f.time_ns)
        n += 1
        h = f.header
        key = (h["height"], h["width"], struct.pack("<f", h["fi0"]))
        for g in geometries:
            if g[0] == key:
                g[1] += 1
                break
        else:
            geometries.append([key, 1, h["fi0"]])
        for s in senders:
            if s[0] == f.src:
                break
        else:
            s = [f.src, 0, 0, SequenceCount()]
            senders.append(s)
        s[1] += 1
        if f.trailer_ignored is not None:
            ignored += 1
            if first_ignored is None:
                first_ignored = (n, f.trailer_ignored)
        if f.trailer is not None:
            with_trailer += 1
            s[2] += 1
            s[3].add(f.trailer["sequence"])
    lines.append("frames: %d" % n)
    if n == 0:
        return lines
    when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(first // 1000000000))
    lines.append("start: %s.%06d UTC" % (when, first % 1000000000 // 1000))
    duration = (hi - lo) / 1e9
    lines.append("duration: %.3f s" % duration)
    if back_steps or leaps:
        line = "clock:"
        if back_steps:
            line += " went back %d times (at most %.3f s)" % (back_steps, largest_back / 1e9)
        if back_steps and leaps:
            line += ","
        if leaps:
            line += " leapt over 1 s %d times (at most %.3f s)" % (leaps, largest_leap / 1e9)
        lines.append(line)
    for key, count, fi0 in geometries:
        lines.append("geometry: %d x %d, fi0 %.6g deg: %d frames" % (key[0], key[1], fi0, count))
    if ignored:
        lines.append("trailers ignored: %d (the first, frame %d: %s)" % (ignored, first_ignored[0],
                                                                        first_ignored[1]))
    if with_trailer == 0:
        lines.append("lost: unknown (no trailer)")
    elif len(senders) == 1:
        line = "lost: " + senders[0][3].text()
        if with_trailer < n:
            line += " (%d frames without trailer)" % (n - with_trailer)
        lines.append(line)
    else:
        lines.append("lost: %d (%d senders, each counted alone)"
                     % (sum(s[3].lost for s in senders), len(senders)))
        for src, count, trailers, seq in senders:
            lines.append("sender %s:%d: %d frames, lost %s" % (
                src[0], src[1], count, seq.text() if trailers else "unknown (no trailer)"))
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
