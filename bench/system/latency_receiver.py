#!/usr/bin/python3
"""Joins the sonar's group on loopback and, for each frame with a trailer, takes the
time from the frame's last captured word (the trailer's capture_ns) to the datagram's
arrival: the kernel's receive stamp (SO_TIMESTAMPNS) and the moment this program
holds it. After FRAMES frames (the first SKIP left out) it prints p50, p90, p99 and
max of both in milliseconds, and the frames lost on the way (gaps in the sequence).
Run it inside scripts/netns, as bench/system/latency.sh does.
    latency_receiver.py [--frames N] [--skip N] [--timeout S]"""
import argparse
import math
import socket
import struct
import sys
import time

GROUP, PORT = "239.0.0.1", 6001
HEADER = 17
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value


def percentile(sorted_values, q):
    """The nearest-rank percentile q (0..100) of sorted values."""
    i = max(0, min(len(sorted_values) - 1, math.ceil(q / 100 * len(sorted_values)) - 1))
    return sorted_values[i]


def summary(name, ms):
    ms = sorted(ms)
    p = [percentile(ms, q) for q in (50, 90, 99)]
    return f"{name:<26} p50 {p[0]:6.3f}  p90 {p[1]:6.3f}  p99 {p[2]:6.3f}  max {ms[-1]:6.3f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--frames", type=int, default=600)
    ap.add_argument("--skip", type=int, default=30, help="first frames left out (warm-up)")
    ap.add_argument("--timeout", type=float, default=5.0, help="seconds to wait for a frame")
    a = ap.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("", PORT))
    mreq = socket.inet_aton(GROUP) + socket.inet_aton("127.0.0.1")
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    s.settimeout(a.timeout)

    kernel, held = [], []
    seen, lost, last_seq = 0, 0, None
    while len(kernel) < a.frames:
        try:
            data, anc, _, _ = s.recvmsg(65536, socket.CMSG_SPACE(16))
        except socket.timeout:
            print(f"no frame within {a.timeout} s", file=sys.stderr)
            return 1
        now = time.time_ns()
        stamp = None
        for level, kind, value in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", value[:16])
                stamp = sec * 1_000_000_000 + nsec
        if len(data) < HEADER:
            continue
        height, width = struct.unpack_from("<HH", data, 0)
        end = HEADER + height * width
        if len(data) < end + 24 or data[end:end + 4] != b"SNRT":
            print("a frame without a trailer: the latency needs its capture time", file=sys.stderr)
            return 1
        seq, capture_ns = struct.unpack_from("<QQ", data, end + 8)
        if last_seq is not None and seq > last_seq + 1:
            lost += seq - last_seq - 1
        last_seq = seq
        seen += 1
        if seen <= a.skip:
            continue
        kernel.append(((stamp if stamp is not None else now) - capture_ns) / 1e6)
        held.append((now - capture_ns) / 1e6)

    print(f"{len(kernel)} frames after {a.skip} left out, {lost} lost on the way")
    print(summary("last word to kernel receive", kernel))
    print(summary("last word to receiver", held))
    return 0


if __name__ == "__main__":
    sys.exit(main())
