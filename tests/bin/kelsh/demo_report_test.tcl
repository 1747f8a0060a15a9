# The demo's main job: demo/report.tcl run by kelsh over a copy of the demo database.
set here [file dirname [info script]]
source [file join $here check.tcl]

set dir [scratch_dir]
file copy $env(VORN_SOURCE_DIR)/demo/db $dir/db
set report $env(VORN_SOURCE_DIR)/demo/report.tcl
lassign [run_child [list $env(KELSH) $report $dir/db/demo]] status out err
check "status" {list $status $err} {0 {}}
set lines [split $out \n]
proc line {pattern} {
    set found [lsearch -all -inline -regexp $::lines $pattern]
    if {[llength $found] != 1} { return "[llength $found] lines match $pattern" }
    regsub -all { +} [string trim [lindex $found 0]] " "
}

# First P: origin-assoc-arrival, P rows only, by origin time then distance.
check "P rows" {llength [lsearch -all -regexp $lines {^\s*(\d+ +\S+ +\d{4}-\d{3} )?.* +[A-Z]+ +\d+\.\d{3} +\d+\.\d\d +\d\d:\d\d:\d\d\.\d{3} +-?\d+\.\d\d$}]} 15
check "first row" {line {^5 }} {5 Northridge 1994-017 12:30:55.390 18.2 SOUTHERN CALIFORNIA CCM 22.296 296.26 12:35:51.647 3.01}
check "sorted by distance within an event" {
    lmap l [lrange [lsearch -all -inline -regexp $lines {^(18 |\s+(ANMO|HRV) +7)}] 0 end] { lindex $l end-3 }
} {77.643 78.641}
check "region" {lindex [split [line {^20 }] " "] 5} NEAR
check "every event once" {llength [lsearch -all -regexp $lines {^\d+ +[A-Z]}]} 5

# The COLA recording of the Maule earthquake.
check "origin" {line {^origin 2010-058}} {origin 2010-058 06:34:11.530 UTC, -36.122 -72.898, 22.9 km, NEAR COAST OF CENTRAL CHILE}
check "distance" {line {^COLA at}} {COLA at 64.870 -147.860: distance 116.404 deg (assoc), 116.404 deg from the coordinates; esaz 332.75, seaz 119.43}
check "channels" {
    lmap c {LH1 LH2 LHZ} { line "^$c " }
} [lmap c {LH1 LH2 LHZ} { list $c 2010-058 06:50:00.070 4200 1.0 sd 2010-058 07:59:59.070 }]
check "SKS" {line {^SKS }} {SKS 1530.29 2010-058 06:59:41.820 +0.00 581.75 582 581.75 582 581.75 582}
check "Sdiff" {line {^Sdiff }} {Sdiff 1652.54 2010-058 07:01:44.070 +0.01 704.00 704 704.00 704 704.00 704}
check "SS" {line {^SS }} {SS 2152.67 2010-058 07:10:04.200 +0.01 1204.13 1204 1204.13 1204 1204.13 1204}

check "another event and station" {
    lassign [run_child [list $env(KELSH) $report $dir/db/demo 20 COLA]] status out
    list $status [lindex [split $out \n] end]
} {0 {No waveform of COLA holds an arrival of origin 20}}
check "usage" {lrange [run_child [list $env(KELSH) $report]] 0 0} 1
check "no such origin" {lrange [run_child [list $env(KELSH) $report $dir/db/demo 99 COLA]] 0 0} 1
check "no such database" {run_child [list $env(KELSH) $report $dir/none]} [list 1 {} \
    "report.tcl: No database descriptor '$dir/none' and no table file '$dir/none.origin' or '$dir/none.site' or '$dir/none.wfdisc'\n"]

done
