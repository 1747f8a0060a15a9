#!/usr/bin/env python3
"""Seeds of the fuzz targets in tests/fuzz, written into <target>_seeds directories there.

miniSEED: records of every encoding, blockette chains and record lengths, written from the
format's definition (SEED 2.4: fixed header, blockettes 100, 1000 and 1001, Steim-1 and
Steim-2 frames); each seed is the target's 8 parameter bytes (wfdisc sample count / 4, first
sample, sample count, time shift, rate index) followed by the volume. The other targets get
the project's own files (parameter files, response files of the tests) and texts of each
format's features. The index files are written by the index target itself (its
VORN_FUZZ_SEEDS mode), from the engine's own key layouts.

    tools/fuzzseeds/make_seeds.py [tests/fuzz]
"""
import math
import os
import shutil
import struct
import sys

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

RATES = [1.0, 20.0, 40.0, 100.0, 0.1, 200.0]  # the target's rate table (indexes 0-5)


def header(nsamp, nblockettes, data_offset, first_blockette, seq=1, sta=b"FZ", chan=b"BHZ",
           year=2010, doy=1, hour=12, minute=0, sec=0, frac=0, factor=40, mult=1):
    h = b"%06dD " % seq
    h += sta.ljust(5) + b"00" + chan.ljust(3) + b"XX"
    h += struct.pack(">HHBBBBH", year, doy, hour, minute, sec, 0, frac)
    h += struct.pack(">Hhh", nsamp, factor, mult)
    h += struct.pack(">BBBBiHH", 0, 0, 0, nblockettes, 0, data_offset, first_blockette)
    assert len(h) == 48
    return h


def b1000(nxt, encoding, exponent, word_order=1):
    return struct.pack(">HHBBBB", 1000, nxt, encoding, word_order, exponent, 0)


def b100(nxt, rate):
    return struct.pack(">HHfB3x", 100, nxt, rate, 0)


def b1001(nxt, frames):
    return struct.pack(">HHBbBB", 1001, nxt, 50, 0, 0, frames)


def fits(v, bits):
    return -(1 << (bits - 1)) <= v < (1 << (bits - 1))


def pack_bits(values, bits):
    w = 0
    for v in values:
        w = (w << bits) | (v & ((1 << bits) - 1))
    return w


# Word layouts: (nibble, dnib or None, count, bits).
STEIM1 = [(1, None, 4, 8), (2, None, 2, 16), (3, None, 1, 32)]
STEIM2 = [(1, None, 4, 8), (2, 1, 1, 30), (2, 2, 2, 15), (2, 3, 3, 10),
          (3, 0, 5, 6), (3, 1, 6, 5), (3, 2, 7, 4)]


def steim_frames(samples, level, nframes, prev=None, bad_last=False):
    """Frames for the samples; every word layout the differences allow is used in turn."""
    diffs = [samples[0] - (samples[0] if prev is None else prev)]
    diffs += [samples[i] - samples[i - 1] for i in range(1, len(samples))]
    layouts = STEIM1 if level == 1 else STEIM2
    words = []  # (nibble, word)
    i, turn = 0, 0
    while i < len(diffs):
        for k in range(len(layouts)):
            nib, dnib, count, bits = layouts[(turn + k) % len(layouts)]
            chunk = diffs[i:i + count]
            chunk += [0] * (count - len(chunk))
            if all(fits(d, bits) for d in chunk):
                w = pack_bits(chunk, bits)
                if dnib is not None:
                    w |= dnib << 30
                words.append((nib, w & 0xFFFFFFFF))
                i += count
                break
        else:
            raise ValueError("difference too large")
        turn += 1
    frames = b""
    pos = 0
    last = samples[-1] + (7 if bad_last else 0)
    for f in range(nframes):
        codes = [0] * 16
        body = []
        start = 1
        if f == 0:
            body = [samples[0] & 0xFFFFFFFF, last & 0xFFFFFFFF]
            start = 3
        for slot in range(start, 16):
            if pos < len(words):
                codes[slot], w = words[pos]
                pos += 1
            else:
                w = 0
            body.append(w)
        w0 = 0
        for c in codes:
            w0 = (w0 << 2) | c
        frames += struct.pack(">16I", w0, *body)
    if pos < len(words):
        raise ValueError("frames too few")
    return frames


def samples(n, seed=1):
    out = []
    for i in range(n):
        v = int(800 * math.sin(i / 5.0 + seed) + 30 * math.sin(i * 1.7))
        if i % 37 == 5:
            v += 40000 * (1 if (i // 37) % 2 else -1)  # a jump that needs a wide word
        if i % 53 == 9:
            v += 300000
        out.append(v)
    return out


def steim_record(x, level, exponent, prev=None, seq=1, blockettes="1000", bad_last=False, nsamp=None,
                 **kw):
    reclen = 1 << exponent
    chain = blockettes.split(",")
    sizes = {"100": 12, "1000": 8, "1001": 8}
    offsets = [48]
    for name in chain:
        offsets.append(offsets[-1] + sizes[name])
    blk = b""
    for k, name in enumerate(chain):
        nxt = 0 if k + 1 == len(chain) else offsets[k + 1]
        if name == "1000":
            blk += b1000(nxt, 10 if level == 1 else 11, exponent)
        elif name == "100":
            blk += b100(nxt, 40.0)
        else:
            blk += b1001(nxt, (reclen - 64) // 64)
    doff = 64 if 48 + len(blk) <= 64 else 128
    nframes = (reclen - doff) // 64
    frames = steim_frames(x, level, nframes, prev, bad_last)
    h = header(len(x) if nsamp is None else nsamp, len(chain), doff, 48, seq=seq, **kw)
    rec = h + blk
    rec += b"\0" * (doff - len(rec))
    return rec + frames


def raw_record(encoding, exponent, payload, nsamp):
    reclen = 1 << exponent
    rec = header(nsamp, 1, 64, 48) + b1000(0, encoding, exponent) + b"\0" * 8
    return (rec + payload)[:reclen].ljust(reclen, b"\0")


def params(nsamp, first=0, count=None, shift=0, rate=2):
    count = nsamp if count is None else count
    return struct.pack(">HHHbB", (nsamp + 3) // 4, first, count % 8192, shift, rate)


def continuous(level, exponent, n_records, per_record, **kw):
    x = samples(n_records * per_record)
    vol = b""
    prev = None
    t = 0
    for r in range(n_records):
        part = x[r * per_record:(r + 1) * per_record]
        secs = t / 40.0
        vol += steim_record(part, level, exponent, prev, seq=r + 1, sec=int(secs) % 60,
                            minute=int(secs) // 60, frac=int((secs % 1) * 10000), **kw)
        prev = part[-1]
        t += len(part)
    return x, vol


def write_all(out, seeds):
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def copy_files(out, paths):
    os.makedirs(out, exist_ok=True)
    for p in paths:
        shutil.copyfile(os.path.join(SOURCE, p), os.path.join(out, os.path.basename(p)))


def mseed_seeds(out):
    seeds = {}
    x = samples(100)
    seeds["steim1_512_every_word"] = params(100) + steim_record(x, 1, 9)
    seeds["steim2_512_every_word"] = params(100) + steim_record(x, 2, 9)
    xs, vol = continuous(2, 12, 3, 600)
    seeds["steim2_4096_three"] = params(len(xs), first=250, count=1200) + vol
    xs, vol = continuous(1, 8, 4, 40, blockettes="100,1000,1001")
    seeds["steim1_256_chain_100_1000_1001"] = params(len(xs), first=10, count=100, shift=3) + vol
    xs, vol = continuous(2, 10, 2, 300, blockettes="1001,1000")
    seeds["steim2_1024_b1001_first"] = params(len(xs), rate=2) + vol
    seeds["steim2_512_wrong_last"] = params(100) + steim_record(x, 2, 9, bad_last=True)
    seeds["steim2_512_claims_more"] = params(100) + steim_record(x[:50], 2, 9, nsamp=400)
    seeds["steim1_512_rate_20"] = params(100, rate=1) + steim_record(x, 1, 9, factor=20)
    seeds["steim2_512_negative_factor"] = params(100, rate=4) + steim_record(x, 2, 9, factor=-10, mult=1)
    # Other encodings: refused, each with its own message.
    for enc, name, payload in [
        (0, "ascii", b"1 2 3 4 5 6 7 8\n" * 8),
        (1, "int16", b"".join(struct.pack(">h", v % 30000) for v in x)),
        (3, "int32", b"".join(struct.pack(">i", v) for v in x)),
        (4, "float32", b"".join(struct.pack(">f", v) for v in x)),
        (5, "float64", b"".join(struct.pack(">d", v) for v in x)),
        (19, "steim3", bytes(448)),
        (30, "sro", bytes(448)),
    ]:
        seeds["encoding_%d_%s" % (enc, name)] = params(100) + raw_record(enc, 9, payload, 100)
    # Blockette chains that end the walk: back, to itself, past the record, unknown types.
    base = bytearray(steim_record(x, 2, 9))
    loop = bytearray(base)
    loop[48 + 2:48 + 4] = struct.pack(">H", 48)
    seeds["chain_to_itself"] = params(100) + bytes(loop)
    far = bytearray(base)
    far[48 + 2:48 + 4] = struct.pack(">H", 500)
    seeds["chain_past_the_record"] = params(100) + bytes(far)
    odd = bytearray(base)
    odd[46:48] = struct.pack(">H", 56)
    odd[56:64] = struct.pack(">HHI", 2000, 48, 0)
    seeds["chain_unknown_then_back"] = params(100) + bytes(odd)
    none = bytearray(base)
    none[46:48] = b"\0\0"
    seeds["no_blockettes"] = params(100) + bytes(none)
    # Record lengths the blockette gives that the volume does not hold, or out of range.
    for e in (7, 8, 13, 16, 17):
        r = bytearray(base)
        r[48 + 6] = e
        seeds["exponent_%d" % e] = params(100) + bytes(r)
    wo = bytearray(base)
    wo[48 + 5] = 0
    seeds["word_order_0"] = params(100) + bytes(wo)
    # Two channels in one volume, and a gap in time between records.
    a = steim_record(x, 2, 9, seq=1)
    b = steim_record(x, 2, 9, seq=2, chan=b"BHN")
    c = steim_record(x, 2, 9, seq=3, sec=30)
    seeds["two_channels_512"] = params(200, first=50, count=100) + a + b
    seeds["gap_between_records"] = params(200, count=200) + a + c
    seeds["truncated_second_record"] = params(200) + a + c[:300]
    write_all(out, seeds)


PF_TEXTS = {
    "containers": "sta BPAW\nchan &Tbl{\nBHZ\n\n  # not a comment\n#comment\nBHN\n}\n"
                  "grid &Arr{\n rows &Tbl{\n  &Tbl{\n   1 2\n  }\n  &Arr{\n   k v\n  }\n }\n}\n"
                  "grid{rows}[1]{k}\n",
    "literal": "text &Literal{\n  kept # as it is {inner}\n}\nafter 1\n",
    "quoting": "\"a key\" value\n'other key' v # comment\nesc a \\# b \\\ncontinued\n\"q\"x y\n",
    "prompts": "sta &ask Station code\nmin &ask\nl &Tbl{\n&ask Depth\n}\n",
    "end": "a 1\n__END__\nb 2\n",
    "errors": "a 1\n}\nb &Tbl{\n" + "&Tbl{\n" * 12,
    "long": "k " + "v" * 9000 + "\n",
}

DATES = ["2000-366", "2000366:00:00:00", "12/31/1999 23:59:59.5", "1999-12-31 11:59:59.5 pm",
         "Jan 5, 2000", "5 Jan 2000", "12 am", "3/1/00", "now", "945.5", "2000-01-01 00:00:00 US/Pacific",
         "2000-01-01 #", "2001:123:10:11:12.345", "1999:Dec:31:23:59:59.9", "2000 (366) 1:2", "-86400",
         "2000-13-45", "2000-01-01 EST5EDT,M3.2.0,M11.1.0", "1998274", "12:30:45.25 xyzzy"]
TEMPLATES = ["%Y-%j %H:%M:%S %z", "%B %b %D %d %e %E %G %g %H %k %I %l %j %M %m %S %s %T %p %Y %y %n%t%%",
             "%", "%q %"]
ZONES = ["", "UTC", "US/Pacific", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "Nowhere/City", "../../etc"]


def time_seeds(out):
    seeds = {}
    epochs = [0.0, 946684800.0, -1e10, 978220800.5, 1e15, 59.9996, -0.0005]
    for i, d in enumerate(DATES):
        e = epochs[i % len(epochs)]
        t = TEMPLATES[i % len(TEMPLATES)]
        z = ZONES[i % len(ZONES)]
        seeds["date%02d" % i] = struct.pack("<d", e) + ("%s\0%s\0%s" % (d, t, z)).encode()
    write_all(out, seeds)


# The codec target's types, in its order.
CODEC_TYPES = {"boolean": 0, "integer": 1, "real": 2, "time": 3, "yearday": 4, "string": 5,
               "waveform": 6, "response": 7, "bfloat": 8, "bdouble": 9, "bshort": 10, "bint": 11,
               "dbptr": 12, "offdate": 13}


def codec_seeds(out):
    cases = [
        ("integer", 8, "%8d", b"  144000"), ("integer", 8, "%-8d", b"-1"), ("integer", 4, "%4d", b"12ab"),
        ("real", 11, "%11.7f", b" 40.0000000"), ("real", 9, "%9.4f", b"1e400"), ("real", 6, "%e", b"-"),
        ("time", 17, "%17.5f", b"  907200000.00000"), ("time", 17, "%17.5f", b"1998-10-01 12:00"),
        ("time", 17, "%17.5f", b"-"), ("time", 17, "%17.5f", b"not a time"), ("yearday", 8, "%8d", b" 1998274"),
        ("offdate", 8, "%8d", b" 2002100"), ("string", 6, "%-6s", b"  AB  "), ("string", 15, "", b"A B"),
        ("bfloat", 4, "", struct.pack("<f", 1.5)), ("bdouble", 8, "%g", struct.pack("<d", -2.25)),
        ("bshort", 2, "%d", struct.pack("<h", -7)), ("bint", 4, "%d", struct.pack("<i", 99)),
        ("dbptr", 16, "%d %d %d %d", struct.pack("<4i", 0, 3, -501, 5)), ("dbptr", 20, "", b"0 3 -501 5"),
        ("integer", 8, "%n", b"1"), ("real", 8, "%s", b"1.5"), ("string", 8, "%*s", b"x"),
        ("boolean", 1, "%d", b"1"), ("waveform", 8, "", b"x"), ("response", 8, "", b"x"),
    ]
    seeds = {}
    for i, (t, w, f, text) in enumerate(cases):
        seeds["%02d_%s" % (i, t)] = bytes([CODEC_TYPES[t], w]) + f.encode() + b"\0" + text
    write_all(out, seeds)


def descriptor_seeds(out):
    write_all(out, {
        "plain": "css3.0\n\n",
        "base": "css3.0\n./{demo}\n",
        "path": "css3.0\n$FUZZDIR:{demo}:/nonexistent/{x}\n",
        "two_schemas": "css3.0:Trace4.0\n${FUZZDIR}/{demo}\n",
        "one_line": "css3.0\n",
        "relative": "Trace4.0\n/tmp::{demo}:.\nignored\n",
        "missing_schema": "nosuch\n\n",
    })


def view_seeds(out):
    def slots(rows):
        return b"".join(struct.pack("<4i", *r) for r in rows)
    # The demo database (site and wfdisc), by its relative name in the target's directory.
    one = "#View v1\n#Database demo 0\n#Table wfdisc 1\n#\n".encode()
    two = "#View v2\n#Database demo 0\n#Table wfdisc 3\n#Table site 2\n#\n".encode()
    write_all(out, {
        "wfdisc": one + slots([(0, 1, -501, r) for r in range(3)]),
        "join": two + slots([(0, 3, -501, 0), (0, 2, -501, 0), (0, 3, -501, 2), (0, 2, -501, 1)]),
        "null_slots": two + slots([(-102, -102, -102, -102), (0, 2, -501, 1)]),
        "bad_records": one + slots([(0, 1, -501, 99), (0, 1, -501, -5)]),
        "garbage": one + slots([(0, 1, -501, 0)]) + b"tail bytes beyond a row",
        "no_tables": "#View v3\n#Database demo 0\n#\n".encode(),
        "unknown_table": "#View v4\n#Database demo 0\n#Table nosuch 7\n#\n".encode() + slots([(0, 7, -501, 0)]),
    })


def main(top):
    mseed_seeds(os.path.join(top, "mseed_fuzz_seeds"))
    pf_out = os.path.join(top, "pf_fuzz_seeds")
    write_all(pf_out, PF_TEXTS)
    copy_files(pf_out, ["data/pf/demo.pf", "data/tr/gaps.pf"])
    resp = os.path.join(SOURCE, "tests/data/response")
    copy_files(os.path.join(top, "response_fuzz_seeds"),
               ["tests/data/response/" + f for f in sorted(os.listdir(resp)) if f.endswith(".resp")])
    time_seeds(os.path.join(top, "time_fuzz_seeds"))
    codec_seeds(os.path.join(top, "codec_fuzz_seeds"))
    descriptor_seeds(os.path.join(top, "descriptor_fuzz_seeds"))
    view_seeds(os.path.join(top, "viewfile_fuzz_seeds"))
    gaps = os.path.join(top, "gaptable_fuzz_seeds")
    copy_files(gaps, ["data/tr/gaps.pf"])
    write_all(gaps, {
        "odd_lines": "data_gap_values &Tbl{\nt4 -1.0 -0.5 100.0\ns4 999 -998 998\nbad line\n"
                     "zz nan inf -inf\nq7 1e39 -1e39 1e39\n&ask gap\n&Tbl{\n}\n}\n",
        "empty": "data_gap_values &Tbl{\n}\n",
        "not_a_list": "data_gap_values t4 1 2 3\n",
    })


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "tests/fuzz"))
