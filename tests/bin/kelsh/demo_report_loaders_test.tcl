# The demo report over databases the loaders made: repload's (origins, assocs and arrivals, no
# events, stations or waveforms), catload's (origins alone), and repload's with the demo's
# events, stations and waveform rows added. Each runs to its end with status 0, shows what it
# can and says in one line what is missing; the parts it can show agree with the report on the
# demo database itself (the bulletin holds the demo's Maule arrivals to the hundredth).
set here [file dirname [info script]]
source [file join $here check.tcl]

set dir [scratch_dir]
set bin [file join $env(VORN) bin]
set report $env(VORN_SOURCE_DIR)/demo/report.tcl
set demo $env(VORN_SOURCE_DIR)/demo
file copy $demo/db $dir/db
lassign [run_child [list $bin/repload $demo/bulletin.edr $dir/bul]] status
check "repload" {set status} 0
lassign [run_child [list $bin/catload $demo/catalogue.pde $dir/cat]] status
check "catload" {set status} 0

proc report {args} {
    lassign [run_child [list $::env(KELSH) $::report {*}$args]] status out err
    set ::lines [split $out \n]
    list $status $err
}
proc line {pattern} {
    set found [lsearch -all -inline -regexp $::lines $pattern]
    if {[llength $found] != 1} { return "[llength $found] lines match $pattern" }
    regsub -all { +} [string trim [lindex $found 0]] " "
}
proc last {} { lindex $::lines end }

# repload's database: the first P rows without event names, the station's assoc without
# coordinates, and no waveforms.
check "repload: status" {report $dir/bul 1 COLA} {0 {}}
check "repload: counts" {line {^origin \d+,}} {origin 1, event 0, assoc 3, arrival 3, site 0, wfdisc 0}
check "repload: first P" {line {^1 +- }} {1 - 2010-058 06:34:11.530 22.9 NEAR COAST OF CENTRAL ANMO 77.640 714.52 06:46:06.052 -2.48}
check "repload: unnamed" {line {^event: }} {event: -, the database has no event rows}
check "repload: station" {line {^COLA recording}} {COLA recording of origin 1 (event: -, the database has no event rows)}
check "repload: distance" {line {^COLA: }} {COLA: distance 116.400 deg (assoc); esaz 332.70, seaz -; no coordinates, the database has no site rows}
check "repload: the end" {last} {No waveform of COLA: the database has no wfdisc rows}

# catload's: origins alone.
check "catload: status" {report $dir/cat 94017001 CCM} {0 {}}
check "catload: first P" {line {^First P}} {First P arrivals: none, the database has no assoc or arrival rows}
check "catload: origin" {line {^origin 1994}} {origin 1994-017 12:30:55.400 UTC, 34.213 -118.537, 18.0 km, SOUTHERN CALIFORNIA}
check "catload: the end" {last} {No arrival of origin 94017001 at CCM: the database has no assoc or arrival rows}

# With the defaults (the demo's origin 18 at COLA), which neither loader's database holds: the
# first origin stands in, said on the first line, and the report runs to its end.
foreach {name db first end} [list \
        repload $dir/bul 1 {No waveform of COLA: the database has no wfdisc rows} \
        catload $dir/cat 89291001 {No arrival of origin 89291001 at COLA: the database has no assoc or arrival rows}] {
    check "$name, defaults: status" {report $db} {0 {}}
    check "$name, defaults: first line" {lindex $::lines 0} "Origin $first: the database's first (it has no origin 18)"
    check "$name, defaults: the end" {last} $end
}
# An origin asked for that is not there: one line naming the origins there are, status 1.
check "catload: an origin it lacks" {report $dir/cat 18 COLA} \
    "1 {report.tcl: no origin 18: the database's origins are 89291001, 92180001, 94017001, 95016001, 99229001\n}"
# Of a catalogue of twelve, the first ten are named and the count given.
set f [open $dir/twelve.pde w]
for {set d 10} {$d < 22} {incr d} {
    puts $f "PDE 198910${d}000415237036N121883W 17                39"
}
close $f
lassign [run_child [list $bin/catload $dir/twelve.pde $dir/twelve]] status
check "catload of twelve" {set status} 0
check "twelve: an origin it lacks" {
    lassign [report $dir/twelve 18 COLA] status err
    list $status [regexp {^report.tcl: no origin 18: the database's 12 origins are (\d+, ){10}\.\.\.\n$} $err]
} {1 1}
check "repload: an origin it lacks" {report $dir/bul 7 COLA} "1 {report.tcl: no origin 7: the database's origins are 1\n}"

# repload's with the demo's events: none of them names the loaded origin (its evid is null).
foreach t {origin assoc arrival lastid} {
    file copy $dir/bul.$t $dir/db/events.$t
}
file copy $dir/db/demo.event $dir/db/events.event
check "events: status" {report $dir/db/events 1 COLA} {0 {}}
check "events: unnamed" {line {^event: }} {event: -, no event row names the origin}
check "events: the end" {last} {No waveform of COLA: the database has no wfdisc rows}

# repload's with the demo's stations and waveform rows: the whole report, its COLA part as the
# demo's own report shows it (PP at the bulletin's hundredth).
foreach t {origin assoc arrival lastid} {
    file copy $dir/bul.$t $dir/db/full.$t
}
foreach t {site wfdisc} {
    file copy $dir/db/demo.$t $dir/db/full.$t
}
check "full: status" {report $dir/db/full 1 COLA} {0 {}}
check "full: distance" {line {^COLA at}} {COLA at 64.870 -147.860: distance 116.400 deg (assoc), 116.404 deg from the coordinates; esaz 332.70, seaz -}
check "full: channels" {
    lmap c {LH1 LH2 LHZ} { line "^$c " }
} [lmap c {LH1 LH2 LHZ} { list $c 2010-058 06:50:00.070 4200 1.0 sd 2010-058 07:59:59.070 }]
set pp [line {^PP }]
check "full: the end" {last} {travel: seconds after the origin time; computed: iasp91 now minus the table's time (s)}
report $dir/db/demo
set demo_pp [line {^PP }]
check "full: PP as on the demo" {
    lassign $pp - travel - - computed
    lassign $demo_pp - demo_travel - - demo_computed
    list [expr {abs($travel - $demo_travel) <= 0.011}] [expr {abs($computed - $demo_computed) <= 0.011}] \
        [lrange $pp 5 end] [lrange $demo_pp 5 end]
} [list 1 1 {239.45 239 239.45 239 239.45 239} {239.44 239 239.44 239 239.44 239}]

# Without stations the computed time cannot be had: "-".
file delete $dir/db/full.site
check "no stations: status" {report $dir/db/full 1 COLA} {0 {}}
check "no stations: PP" {line {^PP }} {PP 1187.99 2010-058 06:53:59.520 - 239.45 239 239.45 239 239.45 239}

done
