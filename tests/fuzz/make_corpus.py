#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is a small input in the target's own format (see the comment at the
top of each *_fuzz.cc). Run it from anywhere; it replaces the seeds it names.
"""
import datetime
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EPOCH = datetime.datetime(1980, 1, 1)
SOB_MAGIC = 0x01E9A587


def moment(*fields):
    return int((datetime.datetime(*fields) - EPOCH).total_seconds())


def identity(end, country=0, letter=0, tdd=4):
    # kind, complete, moment, country, letter, reserved 16+16, tdd, 19 reserved
    return struct.pack("<BBiBBHHB19x", 0, 1, end, country, letter, 0, 0, tdd)


def bgl_file(start, end, payload=b"", one=False, **chain):
    header = struct.pack("<Ihi", SOB_MAGIC, 0, start) + identity(end, **chain) + bytes(8)
    marker = b"1" if one else b"\xe2" + bytes(13)
    return b"\xe1" + header + payload + marker


def audit(switches, days, records):
    return bytes([switches, days]) + b"".join(records)


def bgl_record(kind, chain, end_minutes, span_minutes, payload, seed=0, defect=0):
    return struct.pack("<BBHHBBB", kind, chain, end_minutes, span_minutes, payload, seed, defect)


def raw_record(name, content, add_extension=True):
    return bytes([3 | (4 if add_extension else 0), len(name)]) + name + bytes([len(content)]) + content


def merge_source(end_steps, back_steps, flags, payload):
    return struct.pack("<HHBH", end_steps, back_steps, flags, len(payload)) + payload


DAY = 24 * 60
SEEDS = {
    "bgl_name_fuzz": {
        "standard": b"BRA420111206235959L.BGL",
        "no_tdd_digit": b"BRA20111206235959L.BGL",
        "tdd_digit_7": b"ARG720111206235959G.bgl",
        "bad_month": b"BRA420111306235959L.BGL",
        "unknown_country": b"---420111206235959X.BGL",
    },
    "bgl_file_fuzz": {
        "trailer": bgl_file(moment(2011, 12, 6), moment(2011, 12, 6, 23, 59, 59), b"payload"),
        "end_one": bgl_file(moment(2011, 12, 6), moment(2011, 12, 6, 23, 59, 59), b"x" * 20, one=True),
        "tdd_0_letter_g": bgl_file(moment(2011, 12, 5), moment(2011, 12, 6), b"", letter=1, tdd=0),
        "header_only": bgl_file(moment(2011, 12, 6), moment(2011, 12, 7))[:51],
    },
    "settings_fuzz": {
        "merge_per_day": b"/data/bgl\0-A\0-MERGE_PER_DAY:10\0-MERGE_PATH:/data/merged\0-MX",
        "merge_all_quoted": b"'/data/bgl dir'\0-merge_all=\"45\"\0-merge_path:\"/m\"\0-DX\0-LI",
        "default_directory": b"-MERGE_PER_DAY\0-MERGE_PATH=/m\0-MERGE_ALL:x",
        # Day counts at the ends of the range: the cut-off must wrap, not overflow.
        "extreme_day_counts": b"/d\0-MERGE_PER_DAY:-2147483648\0-MERGE_PATH:/m\0-MERGE_ALL=99999",
    },
    "audit_fuzz": {
        # Two contiguous chains of 6-hour files, then one file 40 days later:
        # merge per day (2 days back) and -MX.
        "two_chains_merge_move": audit(
            0b101101, 2,
            [bgl_record(4, c, 6 * 60, 0, 40, seed=i) for i in range(5) for c in (0, 17)]
            + [bgl_record(4, 0, 40 * DAY, 0, 10)]),
        # A gap, a defect, a file covered by a later one, an unknown name; -A -DX.
        "defects_and_gap": audit(
            0b000011, 0,
            [bgl_record(4, 5, 60, 0, 8), bgl_record(0, 5, 120, 30, 8),
             bgl_record(4 | 16, 5, 60, 0, 8, defect=5), bgl_record(0, 5, 60, 600, 8),
             raw_record(b"NOTABGL", b"\xe1abc"), bgl_record(8 | 32, 6, 30 * DAY, 60, 3)]),
        "merge_all": audit(
            0b110100, 3,
            [bgl_record(4, 2, 6 * 60, 0, 16, seed=i) for i in range(8)] + [bgl_record(4, 2, 40 * DAY, 0, 1)]),
    },
    "merged_writer_fuzz": {
        # Three contiguous sources, trailer and "1" ends, a good end moment.
        "three_sources": bytes([0, 2]) + merge_source(100, 100, 0, b"first")
        + merge_source(100, 100, 2, b"second") + merge_source(100, 100, 1, b"third") + bytes([4, 0]),
        # A source covering the two before it; end moment not later.
        "covered_and_end_not_later": bytes([17, 2]) + merge_source(10, 5, 0, b"a")
        + merge_source(10, 5, 0, b"b") + merge_source(10, 9000, 0, b"c") + bytes([3, 0]),
        # Size of the second source changed after it was recorded.
        "size_changed": bytes([35, 1]) + merge_source(50, 50, 0, b"12345")
        + merge_source(50, 50, 2, b"678") + bytes([8, 2 + 5 * 1]),
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
