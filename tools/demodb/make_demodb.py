#!/usr/bin/env python3
"""Writes the demo css3.0 database (demo/db) from the station and earthquake lists below.

Row layouts (widths, formats, nulls) are read from data/schemas2/css3.0, so every row has
exactly the schema's width.  The waveform rows are read from the records of the COLA miniSEED
file of refdata/mseed, the predicted arrivals of the Maule earthquake at COLA
come from the project's own iasp91 tables through a build's demodb tool, and the synthetic
waveform rows are written by the build's wavsynth from synth.args, so a build is needed:

    python3 tools/demodb/make_demodb.py [--build build]
"""
import argparse
import calendar
import hashlib
import math
import os
import re
import struct
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMA = os.path.join(ROOT, "data", "schemas2", "css3.0")
OUT = os.path.join(ROOT, "demo", "db")
LDDATE = calendar.timegm((2026, 1, 1, 0, 0, 0))  # fixed, so reruns give the same bytes

# Stations of the IU and II networks: code, lat, lon (degrees, rounded to 0.01), elevation
# (km, rounded to 0.01), name.  Coordinates are the networks' published values to that precision.
STATIONS = [
    ("ANMO", 34.95, -106.46, 1.85, "Albuquerque, New Mexico, USA"),
    ("COLA", 64.87, -147.86, 0.20, "College Outpost, Alaska, USA"),
    ("HRV", 42.51, -71.56, 0.20, "Adam Dziewonski Observatory, Massachusetts, USA"),
    ("CCM", 38.06, -91.24, 0.22, "Cathedral Cave, Missouri, USA"),
    ("KONO", 59.65, 9.60, 0.22, "Kongsberg, Norway"),
    ("PAB", 39.54, -4.35, 0.93, "San Pablo, Spain"),
    ("TATO", 24.97, 121.50, 0.05, "Taipei, Taiwan"),
    ("MAJO", 36.55, 138.20, 0.40, "Matsushiro, Japan"),
    ("SNZO", -41.31, 174.70, 0.04, "South Karori, New Zealand"),
    ("CTAO", -20.09, 146.25, 0.36, "Charters Towers, Queensland, Australia"),
    ("PFO", 33.61, -116.46, 1.28, "Pinon Flat, California, USA"),
    ("BFO", 48.33, 8.33, 0.59, "Black Forest Observatory, Schiltach, Germany"),
    ("AAK", 42.64, 74.49, 1.65, "Ala Archa, Kyrgyzstan"),
]

# Earthquakes: name, UTC origin time, lat, lon, depth (km), as published in the USGS catalogue.
QUAKES = [
    ("Valdivia", "1960-05-22 19:11:20.00", -38.143, -73.407, 25.0),
    ("Alaska", "1964-03-28 03:36:16.00", 60.908, -147.339, 25.0),
    ("LomaPrieta", "1989-10-18 00:04:15.19", 37.036, -121.883, 17.2),
    ("Landers", "1992-06-28 11:57:34.13", 34.200, -116.437, 1.0),
    ("Northridge", "1994-01-17 12:30:55.39", 34.213, -118.537, 18.2),
    ("Kobe", "1995-01-16 20:46:52.00", 34.583, 135.018, 21.9),
    ("Izmit", "1999-08-17 00:01:39.07", 40.748, 29.864, 17.0),
    ("ChiChi", "1999-09-20 17:47:18.00", 23.772, 120.982, 33.0),
    ("Bhuj", "2001-01-26 03:16:40.50", 23.419, 70.232, 16.0),
    ("Arequipa", "2001-06-23 20:33:14.00", -16.265, -73.641, 33.0),
    ("Denali", "2002-11-03 22:12:41.00", 63.514, -147.453, 4.9),
    ("Sumatra", "2004-12-26 00:58:53.45", 3.295, 95.982, 30.0),
    ("Nias", "2005-03-28 16:09:36.53", 2.085, 97.108, 30.0),
    ("Kashmir", "2005-10-08 03:50:40.80", 34.539, 73.588, 26.0),
    ("Wenchuan", "2008-05-12 06:28:01.57", 31.002, 103.322, 19.0),
    ("LAquila", "2009-04-06 01:32:39.00", 42.334, 13.334, 8.8),
    ("Haiti", "2010-01-12 21:53:10.06", 18.443, -72.571, 13.0),
    ("Maule", "2010-02-27 06:34:11.53", -36.122, -72.898, 22.9),
    ("Christchurch", "2011-02-21 23:51:42.30", -43.583, 172.680, 5.9),
    ("Tohoku", "2011-03-11 05:46:24.12", 38.297, 142.373, 29.0),
    ("IndianOcean", "2012-04-11 08:38:36.72", 2.327, 93.063, 20.0),
    ("Iquique", "2014-04-01 23:46:47.26", -19.610, -70.769, 25.0),
    ("Gorkha", "2015-04-25 06:11:25.95", 28.231, 84.731, 8.2),
    ("Illapel", "2015-09-16 22:54:32.86", -31.573, -71.674, 22.4),
    ("Kaikoura", "2016-11-13 11:02:56.34", -42.737, 173.054, 15.1),
    ("Palu", "2018-09-28 10:02:43.00", -0.256, 119.846, 20.0),
    ("Ridgecrest", "2019-07-06 03:19:53.04", 35.770, -117.599, 8.0),
    ("Pazarcik", "2023-02-06 01:17:34.88", 37.226, 37.014, 10.0),
]

# Arrivals: (quake, station) pairs.  Their times are first-P times predicted from the
# surface-focus P table below, not observed picks; their auth says so.
ARRIVALS = [
    ("Sumatra", "TATO"), ("Sumatra", "MAJO"), ("Sumatra", "KONO"), ("Sumatra", "AAK"),
    ("Tohoku", "COLA"), ("Tohoku", "ANMO"), ("Tohoku", "CTAO"),
    ("Northridge", "HRV"), ("Northridge", "CCM"), ("Northridge", "COLA"),
    ("Maule", "ANMO"), ("Maule", "HRV"),
    ("Gorkha", "AAK"), ("Gorkha", "TATO"), ("Gorkha", "BFO"),
]

# Surface-focus first-P travel time (s) at distances of 0, 10, .., 90 degrees (iasp91, rounded).
P_TABLE = [0.0, 148.0, 277.0, 374.0, 458.0, 538.0, 607.0, 670.0, 725.0, 770.0]

# The real recording: IU.COLA.00 LH1, LH2, LHZ (1 sps, Steim-2, 512-byte records), in refdata.
# The demo and the tests stage it next to a copy of the database under WF_DFILE (a wfdisc dfile
# holds 32 characters, the recording's own name is longer).
WF_SOURCE = os.path.join(ROOT, "refdata", "mseed", "IU.COLA.00.LH.testdata-3channel-signal.mseed")
WF_SHA256 = "1c462f3d7b39fb0d6c39a9fe96234bc2310c4d46a9539688d6ad1ac8e0bd3777"
WF_DFILE = "IU.COLA.00.LH.2010058.mseed"
WF_EVENT = "Maule"
# Channels of the file with their orientations: hang, vang (degrees), description.  The file
# holds no orientation (no station metadata), so the azimuths of the horizontals LH1 and LH2
# stay null (unknown); vang follows the SEED orientation codes (Z vertical; 1, 2 horizontal).
WF_CHANNELS = [
    ("LH1", None, 90.0, "IU.COLA.00.LH1 horizontal, azimuth unknown"),
    ("LH2", None, 90.0, "IU.COLA.00.LH2 horizontal, azimuth unknown"),
    ("LHZ", 0.0, 0.0, "IU.COLA.00.LHZ vertical"),
]
# Predicted phases of the event at COLA inside the recording: the arrival's phase name and the
# travel-time branch it is read from (SKS is the outer-core branch SKSac).
WF_PHASES = [("PP", "PP"), ("SKS", "SKSac"), ("Sdiff", "Sdiff"), ("SS", "SS")]
WF_REMARK = "calib 1: samples are raw counts; no instrument response is known here"

# The synthetic waveforms: wavsynth's rows for the command lines of synth.args (the build
# writes their files into <build>/demo/synth; the demo and the tests stage them next to a copy
# of the database).  Their wfid, jdate, commid and lddate are filled in here.
SYNTH_ARGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "synth.args")
SYNTH_REMARK = "synthetic: written by wavsynth (tools/demodb/synth.args), not a recording"


def schema():
    text = open(SCHEMA).read()
    attrs = {}
    for m in re.finditer(r"^Attribute (\S+)\n(.*?)^\t;", text, re.M | re.S):
        body = m.group(2)
        kind, width = re.search(r"^\t(\w+) \( (\d+) \)", body, re.M).groups()
        fmt = re.search(r'Format \( "([^"]*)" \)', body).group(1)
        null = re.search(r'Null \( "([^"]*)" \)', body).group(1)
        attrs[m.group(1)] = (kind, int(width), fmt, null)
    relations = {}
    for m in re.finditer(r"^Relation (\S+)\n\tFields \( (.*?) \)", text, re.M):
        relations[m.group(1)] = m.group(2).split()
    return attrs, relations


ATTRS, RELATIONS = schema()


def row(table, **values):
    cells = []
    for name in RELATIONS[table]:
        kind, width, fmt, null = ATTRS[name]
        if name == "lddate":
            value = LDDATE
        else:
            value = values.pop(name, None)
        if value is None:
            # Nulls are written in the field's own format, as the engine writes them.
            value = null if kind == "String" else (int(null) if "d" in fmt else float(null))
        cell = fmt % value
        if len(cell) != width:
            sys.exit("%s.%s: '%s' is not %d wide" % (table, name, cell, width))
        cells.append(cell)
    if values:
        sys.exit("%s has no fields %s" % (table, sorted(values)))
    return " ".join(cells)


def epoch(text):
    date, clock = text.split()
    y, mo, d = (int(x) for x in date.split("-"))
    h, mi, s = clock.split(":")
    return calendar.timegm((y, mo, d, int(h), int(mi), 0)) + float(s)


def jdate(t):
    tm = __import__("time").gmtime(math.floor(t))
    return tm.tm_year * 1000 + tm.tm_yday


def geometry(lat1, lon1, lat2, lon2):
    """Distance (degrees) and azimuth (degrees from north) from point 1 to point 2."""
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dl = math.radians(lon2 - lon1)
    cosd = math.sin(p1) * math.sin(p2) + math.cos(p1) * math.cos(p2) * math.cos(dl)
    delta = math.degrees(math.acos(max(-1.0, min(1.0, cosd))))
    az = math.degrees(math.atan2(math.sin(dl) * math.cos(p2),
                                 math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)))
    return delta, az % 360.0


def p_time(delta):
    i = min(int(delta // 10), len(P_TABLE) - 2)
    return P_TABLE[i] + (P_TABLE[i + 1] - P_TABLE[i]) * (delta - 10 * i) / 10.0


def read_segments(path):
    """Contiguous segments of a miniSEED file: dicts of stream (net, sta, loc, chan), time,
    samprate, nsamp, foff."""
    try:
        data = open(path, "rb").read()
    except OSError as e:
        sys.exit("%s: %s (the demo's waveform rows are read from it)" % (path, e.strerror))
    if hashlib.sha256(data).hexdigest() != WF_SHA256:
        sys.exit("%s is not the file the demo describes (SHA-256 differs)" % path)
    segments = []
    off = 0
    while off < len(data):
        h = data[off:off + 48]
        if len(h) < 48 or h[6:7] not in b"DRQM":
            sys.exit("%s: no data record at byte %d" % (path, off))
        stream = tuple(h[a:b].decode().strip() for a, b in ((18, 20), (8, 13), (13, 15), (15, 18)))
        year, doy, hour, minute, sec, _, frac, nsamp, factor, mult = struct.unpack(">HHBBBBHHhh", h[20:36])
        _, _, _, _, timecorr, _, blockette = struct.unpack(">BBBBiHH", h[36:48])
        reclen = 0
        while blockette:
            kind, nxt = struct.unpack(">HH", data[off + blockette:off + blockette + 4])
            if kind == 1000:
                reclen = 1 << data[off + blockette + 6]
            blockette = nxt
        if reclen == 0 or timecorr != 0:
            sys.exit("%s: record at byte %d has no blockette 1000 or a time correction" % (path, off))
        # The SEED sample rate: factor and multiplier, each a rate (> 0) or a period (< 0).
        rate = float(factor) if factor > 0 else -1.0 / factor
        rate = rate * mult if mult > 0 else rate / -mult if mult < 0 else 0.0
        if not rate > 0:
            sys.exit("%s: record at byte %d has no sample rate" % (path, off))
        # The header time; blockette 1001's microseconds are not applied, as the trace library
        # does not apply them.
        t = calendar.timegm((year, 1, 1, hour, minute, sec)) + (doy - 1) * 86400 + frac / 10000.0
        last = segments[-1] if segments else None
        if (last and last["stream"] == stream and last["samprate"] == rate
                and abs(last["time"] + last["nsamp"] / rate - t) * rate < 0.5):
            last["nsamp"] += nsamp
        else:
            segments.append(dict(stream=stream, time=t, samprate=rate, nsamp=nsamp, foff=off))
        off += reclen
    return segments


def cells(table, line):
    """The field texts of a row as the engine wrote it, by field name."""
    out, pos = {}, 0
    for name in RELATIONS[table]:
        width = ATTRS[name][1]
        out[name] = line[pos:pos + width]
        pos += width + 1
    if pos != len(line.rstrip("\n")) + 1:
        sys.exit("%s row is not %d wide: %r" % (table, pos - 1, line))
    return out


def synthetic_rows(build):
    """The wfdisc rows (texts by field name) that the build's wavsynth writes for synth.args."""
    tool = os.path.join(build, "root", "bin", "wavsynth")
    env = dict(os.environ, VORN=os.path.join(os.path.abspath(build), "root"), TZ="UTC")
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "wavsynth")
        with open(SYNTH_ARGS) as f:
            for line in f:
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                try:
                    subprocess.run([tool] + shlex.split(line) + [db], env=env, check=True,
                                   capture_output=True, text=True)
                except (OSError, subprocess.CalledProcessError) as e:
                    sys.exit("%s %s: %s; build first" % (tool, line.strip(), getattr(e, "stderr", e)))
        with open(db + ".wfdisc") as f:
            return [cells("wfdisc", line) for line in f]


def travel_times(build, delta, depth):
    """Travel times (s) of the WF_PHASES branches from the build's iasp91 tables."""
    tool = os.path.join(build, "tools", "bin", "demodb")
    env = dict(os.environ, VORN=os.path.join(os.path.abspath(build), "root"))
    env.pop("TAUP_TABLE", None)
    env.pop("TAUP_PATH", None)
    try:
        out = subprocess.run([tool, "traveltimes", repr(delta), repr(depth)] +
                             [b for _, b in WF_PHASES], env=env, check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("%s: travel times not found (%s); build first" % (tool, e))
    times = dict(line.split() for line in out.splitlines())
    return [float(times[b]) for _, b in WF_PHASES]


def main():
    parser = argparse.ArgumentParser(description="Writes the demo database demo/db.")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build tree holding tools/bin/demodb and root/ (default: build)")
    args = parser.parse_args()
    segments = read_segments(WF_SOURCE)

    os.makedirs(OUT, exist_ok=True)
    tables = {t: [] for t in ("site", "sitechan", "origin", "event", "arrival", "assoc",
                              "wfdisc", "remark", "lastid")}
    stations = {s[0]: s for s in STATIONS}
    chanid = 0
    for sta, lat, lon, elev, name in STATIONS:
        # On and off dates are a demo span covering every event, not the stations' own history.
        tables["site"].append(row("site", sta=sta, ondate=1960001, lat=lat, lon=lon, elev=elev,
                                  staname=name, statype="ss", refsta=sta, dnorth=0.0, deast=0.0))
        for chan, hang, vang in (("BHZ", 0.0, 0.0), ("BHN", 0.0, 90.0), ("BHE", 90.0, 90.0)):
            chanid += 1
            tables["sitechan"].append(row("sitechan", sta=sta, chan=chan, ondate=1960001,
                                          chanid=chanid, ctype="n", hang=hang, vang=vang))
    chanids = {}
    for chan, hang, vang, descrip in WF_CHANNELS:
        chanid += 1
        chanids[chan] = chanid
        tables["sitechan"].append(row("sitechan", sta="COLA", chan=chan, ondate=1960001,
                                      chanid=chanid, ctype="n", hang=hang, vang=vang,
                                      descrip=descrip))
    quakes = {}
    picks = {q: [s for (qq, s) in ARRIVALS if qq == q] for q, *_ in QUAKES}
    picks[WF_EVENT] += ["COLA"] * len(WF_PHASES)
    for orid, (name, when, lat, lon, depth) in enumerate(QUAKES, start=1):
        t = epoch(when)
        quakes[name] = (orid, t, lat, lon, depth)
        n = len(picks[name])
        tables["origin"].append(row("origin", lat=lat, lon=lon, depth=depth, time=t, orid=orid,
                                    evid=orid, jdate=jdate(t), nass=n, ndef=n, auth="USGS"))
        tables["event"].append(row("event", evid=orid, evname=name[:15], prefor=orid, auth="USGS"))
    arid = 0
    for name, sta in ARRIVALS:
        orid, t0, elat, elon, _ = quakes[name]
        _, slat, slon, _, _ = stations[sta]
        delta, esaz = geometry(elat, elon, slat, slon)
        _, seaz = geometry(slat, slon, elat, elon)
        t = t0 + round(p_time(delta), 2)
        arid += 1
        tables["arrival"].append(row("arrival", sta=sta, time=t, arid=arid, jdate=jdate(t),
                                     chanid=3 * list(stations).index(sta) + 1, chan="BHZ",
                                     iphase="P", auth="predicted"))
        tables["assoc"].append(row("assoc", arid=arid, orid=orid, sta=sta, phase="P", belief=1.0,
                                   delta=delta, seaz=seaz, esaz=esaz, timeres=0.0, timedef="d",
                                   wgt=1.0, vmodel="iasp91"))
    # The predicted later phases of the event at COLA, from the delta as assoc stores it.
    orid, t0, elat, elon, depth = quakes[WF_EVENT]
    _, slat, slon, _, _ = stations["COLA"]
    delta, esaz = geometry(elat, elon, slat, slon)
    _, seaz = geometry(slat, slon, elat, elon)
    delta = float(ATTRS["delta"][2] % delta)
    for (phase, _), tt in zip(WF_PHASES, travel_times(args.build, delta, depth)):
        t = t0 + round(tt, 2)
        arid += 1
        tables["arrival"].append(row("arrival", sta="COLA", time=t, arid=arid, jdate=jdate(t),
                                     chanid=chanids["LHZ"], chan="LHZ", iphase=phase,
                                     auth="predicted"))
        tables["assoc"].append(row("assoc", arid=arid, orid=orid, sta="COLA", phase=phase,
                                   belief=1.0, delta=delta, seaz=seaz, esaz=esaz, timeres=0.0,
                                   timedef="d", wgt=1.0, vmodel="iasp91"))
    tables["remark"].append(row("remark", commid=1, lineno=1, remark=WF_REMARK))
    tables["remark"].append(row("remark", commid=2, lineno=1, remark=SYNTH_REMARK))
    wfid = 0
    for seg in segments:
        net, sta, loc, chan = seg["stream"]
        if (net, sta, loc) != ("IU", "COLA", "00") or chan not in chanids:
            sys.exit("%s: stream %s is not one of WF_CHANNELS" % (WF_SOURCE, ".".join(seg["stream"])))
        wfid += 1
        end = seg["time"] + (seg["nsamp"] - 1) / seg["samprate"]
        tables["wfdisc"].append(row("wfdisc", sta=sta, chan=chan, time=seg["time"],
                                    wfid=wfid, chanid=chanids[chan], jdate=jdate(seg["time"]),
                                    endtime=end, nsamp=seg["nsamp"], samprate=seg["samprate"],
                                    calib=1.0, datatype="sd", dir=".", dfile=WF_DFILE,
                                    foff=seg["foff"], commid=1))
    for synth in synthetic_rows(args.build):
        wfid += 1
        t = float(synth["time"])
        for name, value in (("wfid", wfid), ("jdate", jdate(t)), ("commid", 2), ("lddate", LDDATE)):
            synth[name] = ATTRS[name][2] % value
        tables["wfdisc"].append(" ".join(synth[name] for name in RELATIONS["wfdisc"]))
    for key, value in (("arid", arid), ("chanid", chanid), ("commid", 2), ("evid", len(QUAKES)),
                       ("orid", len(QUAKES)), ("wfid", wfid)):
        tables["lastid"].append(row("lastid", keyname=key, keyvalue=value))
    for table, rows in tables.items():
        with open(os.path.join(OUT, "demo." + table), "w") as f:
            f.writelines(r + "\n" for r in rows)
    with open(os.path.join(OUT, "demo"), "w") as f:
        f.write("css3.0\n\n")


if __name__ == "__main__":
    main()
