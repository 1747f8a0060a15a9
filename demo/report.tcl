# The demo report, a kelsh script: the earthquakes of a database with the first P arrivals
# at its stations (distances, regions, predicted P times), and the waveforms of one station
# with the later phases of one event predicted in them. A database that lacks tables for a part
# (such as the loaders write: origins and arrivals without events, stations or waveforms) gets
# what can be shown and one line saying what is missing.
#
#   kelsh report.tcl database [orid sta]     (default: the Maule earthquake, orid 18, at COLA;
#                                             where the database lacks it, its first origin)

if {$argc != 1 && $argc != 3} {
    puts stderr "Usage: kelsh report.tcl database \[orid sta\]"
    exit 1
}
lassign $argv path orid sta
if {$argc == 1} {
    set orid 18
    set sta COLA
}
if {![string is integer -strict $orid] || ![regexp {^[A-Za-z0-9]+$} $sta]} {
    puts stderr "report.tcl: bad orid '$orid' or station '$sta'"
    exit 1
}
set db [dbopen $path r]
# A path that names no database opens as an empty one: say so before anything else.
set descriptor [dbquery $db dbDATABASE_FILENAME]
set tables [lmap t {origin site wfdisc} { dbquery [dblookup $db 0 $t 0 0] dbTABLE_FILENAME }]
set found 0
foreach f [list $descriptor {*}$tables] {
    if {[file exists $f]} { set found 1 }
}
if {!$found} {
    set names [join [lmap f $tables { format '%s' $f }] " or "]
    puts stderr "report.tcl: No database descriptor '$descriptor' and no table file $names"
    exit 1
}
# A table that is there but can't be read (out of reach, damaged) is not an empty one: said in
# the engine's words.
foreach t {origin event assoc arrival site wfdisc} {
    if {[catch {dbquery [dblookup $db 0 $t 0 0] dbRECORD_COUNT} why]} {
        regsub -all -line {^[^:\n\t]*: } [string trimright $why] {report.tcl: } why
        puts stderr $why
        exit 1
    }
}

proc table {name} { dblookup $::db 0 $name 0 0 }
proc count {view} { dbquery $view dbRECORD_COUNT }
# Whether a table has rows, and the line naming those of a list that have none.
proc has {name} { expr {[count [table $name]] > 0} }
proc lacking {names} { lmap t $names { expr {[has $t] ? [continue] : $t} } }
proc none {names} { format "no %s rows" [join $names " or "] }
# The join of a view with a table (further join arguments after it), or {} when there is none
# to make or it has no rows: an empty view is never joined further.
proc join_with {view name args} {
    if {$view eq {} || [count $view] == 0 || ![has $name]} {
        return {}
    }
    set joined [dbjoin $view [table $name] {*}$args]
    if {[count $joined] == 0} {
        return {}
    }
    return $joined
}
# Why an origin has no event name: "-" and the reason.
proc unnamed {} {
    if {![has event]} {
        return "the database has [none event]"
    }
    return "no event row names the origin"
}
# The values of the fields or expressions for each row of a view, one list per row.
proc rows {view args} {
    set out {}
    for {set r 0} {$r < [count $view]} {incr r} {
        set row [lreplace $view 3 3 $r]
        lappend out [lmap e $args { dbeval $row $e }]
    }
    return $out
}
# The orids of the first n rows of the origin table.
proc first_orids {n} {
    set view [table origin]
    set out {}
    for {set r 0} {$r < min($n, [count $view])} {incr r} {
        lappend out [dbgetv [lreplace $view 3 3 $r] origin $r orid]
    }
    return $out
}
# year-day and time of day, UTC
proc when {t} {
    set yd [yearday $t]
    set hms [lindex [strtime $t] end]
    if {[string index $hms 1] eq ":"} {
        set hms 0$hms
    }
    format "%s-%s %s" [string range $yd 0 3] [string range $yd 4 6] $hms
}
proc out {text} { puts [string trimright $text] }
# An azimuth as %.2f, "-" where the table holds its null value.
proc azimuth {v} {
    if {$v == -999} {
        return -
    }
    format %.2f $v
}
# The origins a database holds, as one text: the first ten orids and how many there are.
proc origins_there {} {
    set n [count [table origin]]
    set ids [first_orids 10]
    if {$n > [llength $ids]} {
        return "the database's [format %d $n] origins are [join $ids {, }], ..."
    }
    return "the database's origins are [join $ids {, }]"
}
set chosen [dbsubset [table origin] "orid == $orid"]
set defaulted_to {}
if {[has origin] && [count $chosen] != 1} {
    if {$argc == 1} {
        # The demo's origin is not here: the database's first one stands in for it.
        set defaulted_to $orid
        set orid [lindex [first_orids 1] 0]
        set chosen [dbsubset [table origin] "orid == $orid"]
    }
    if {[count $chosen] == 0} {
        puts stderr "report.tcl: no origin $orid: [origins_there]"
        exit 1
    }
    if {[count $chosen] != 1} {
        puts stderr "report.tcl: origin $orid is in [count $chosen] rows of the origin table"
        exit 1
    }
}
if {[has site] && [count [dbsubset [table site] "sta == \"$sta\""]] == 0} {
    puts stderr "report.tcl: no station $sta"
    exit 1
}

proc rule {} { puts [string repeat - 104] }

if {$defaulted_to ne {}} {
    puts "Origin $orid: the database's first (it has no origin $defaulted_to)"
}
puts "Database $path ([dbquery $db dbSCHEMA_NAME])"
puts [join [lmap t {origin event assoc arrival site wfdisc} { format "%s %d" $t [count [table $t]] }] ", "]

# Every first P: origin-assoc-arrival (with the event's name where there are events), the P
# rows, by origin time and distance.
proc first_p {} {
    set missing [lacking {origin assoc arrival}]
    if {[llength $missing] > 0} {
        puts "First P arrivals: none, the database has [none $missing]"
        return
    }
    set view [table origin]
    set evname {"-"}
    set named [join_with $view event]
    if {$named ne {}} {
        set view $named
        set evname evname
    }
    set view [join_with [join_with $view assoc] arrival]
    if {$view eq {}} {
        puts "First P arrivals: none, no assoc row of an origin has its arrival"
        return
    }
    set view [dbsort [dbsubset $view {assoc.phase == "P"}] origin.time assoc.delta]
    puts "First P arrivals ([count $view] from [llength [lsort -unique [rows $view orid]]] earthquakes): iasp91 P time for the"
    puts "origin's depth at the station's distance, against the arrival table's time"
    rule
    out [format "%-4s %-10s %-21s %5s %-22s %-5s %7s %7s %12s %9s" orid event "origin time (UTC)" depth \
        region sta delta "P (s)" "predicted P" arrival-P]
    rule
    set last {}
    foreach r [rows $view orid $evname origin.time depth {gregion(lat, lon)} sta assoc.delta \
                   {ptime(assoc.delta, depth)} {arrival.time - origin.time - ptime(assoc.delta, depth)} \
                   {origin.time + ptime(assoc.delta, depth)}] {
        lassign $r o name time depth region s delta ptime residual predicted
        if {$o eq $last} {
            set o ""; set name ""; set origin ""; set depth ""; set region ""
        } else {
            set last $o
            set origin [when $time]
            set depth [format %5.1f $depth]
            set region [string range $region 0 21]
        }
        out [format "%-4s %-10s %-21s %5s %-22s %-5s %7.3f %7.2f %12s %9.2f" $o $name $origin $depth \
            $region $s $delta $ptime [lindex [when $predicted] end] $residual]
    }
    rule
    puts "P (s): iasp91 travel time at the distance and depth; arrival-P: the arrival table's time minus"
    puts "the predicted P time (s)"
    if {$evname ne "evname"} {
        puts "event: -, [unnamed]"
    }
}
puts ""
first_p

# The station's recording of one event: its waveform rows, the event's distance, and the
# later phases of the arrival table that fall in them.
puts ""
if {![has origin]} {
    puts "$sta recording of origin $orid: none, the database has [none origin]"
    exit 0
}
set event [join_with $chosen event]
if {$event ne {}} {
    puts "$sta recording of origin $orid ([lindex [rows $event evname] 0 0])"
} else {
    set event $chosen
    puts "$sta recording of origin $orid (event: -, [unnamed])"
}
lassign [lindex [rows $event time lat lon depth {gregion(lat, lon)}] 0] otime olat olon depth region
puts "origin [when $otime] UTC, [format {%.3f %.3f, %.1f km} $olat $olon $depth], $region"
set missing [lacking {assoc arrival}]
if {[llength $missing] > 0} {
    puts "No arrival of origin $orid at $sta: the database has [none $missing]"
    exit 0
}
set phases [join_with [join_with $event assoc] arrival]
if {$phases ne {}} {
    set phases [dbsubset $phases "assoc.sta == \"$sta\""]
}
if {[has site]} {
    set phases [join_with $phases site]
}
if {$phases eq {} || [count $phases] == 0} {
    puts "No arrival of origin $orid at $sta"
    exit 0
}
if {[has site]} {
    lassign [lindex [rows $phases assoc.delta {distance(origin.lat, origin.lon, site.lat, site.lon)} \
                         esaz seaz site.lat site.lon] 0] delta recomputed esaz seaz slat slon
    out [format "%s at %.3f %.3f: distance %.3f deg (assoc), %.3f deg from the coordinates; esaz %s, seaz %s" \
        $sta $slat $slon $delta $recomputed [azimuth $esaz] [azimuth $seaz]]
} else {
    lassign [lindex [rows $phases assoc.delta esaz seaz] 0] delta esaz seaz
    out [format "%s: distance %.3f deg (assoc); esaz %s, seaz %s; no coordinates, the database has %s" \
        $sta $delta [azimuth $esaz] [azimuth $seaz] [none site]]
}
if {![has wfdisc]} {
    puts "No waveform of $sta: the database has [none wfdisc]"
    exit 0
}
set waves [join_with $phases wfdisc arrival.sta#sta arrival.time#time::endtime]
set channels [rows [dbsort [dbsubset [table wfdisc] "sta == \"$sta\""] chan time] chan time nsamp samprate datatype]
rule
out [format "%-5s %-21s %7s %5s %-4s %-21s" chan "first sample (UTC)" samples rate type "last sample (UTC)"]
rule
foreach c [rows [dbsort [dbsubset [table wfdisc] "sta == \"$sta\""] chan time] chan time nsamp samprate datatype endtime] {
    lassign $c chan start nsamp rate type end
    out [format "%-5s %-21s %7d %5.1f %-4s %-21s" $chan [when $start] $nsamp $rate $type [when $end]]
}
rule
if {$waves eq {}} {
    puts "No waveform of $sta holds an arrival of origin $orid"
    exit 0
}

# Each phase of the arrival table that falls in a waveform: its travel time, its time, the
# same time computed now from the travel-time tables, and where it falls in each channel.
set chans [lsort -unique [lmap c $channels { lindex $c 0 }]]
set in {}
foreach r [rows $waves assoc.phase wfdisc.chan {arrival.time - wfdisc.time} {(arrival.time - wfdisc.time) * samprate}] {
    lassign $r phase chan offset sample
    dict set in $phase $chan [format "%9.2f %6d" $offset [expr {int(floor($sample + 0.5))}]]
}
out [format "%-6s %9s %-21s %9s  %s" phase "travel" "predicted (UTC)" "computed" \
    [join [lmap c $chans { format "%-16s" "$c: s, sample" }] " "]]
rule
foreach r [lsort -real -index 2 [rows $phases assoc.phase {arrival.time - origin.time} arrival.time]] {
    lassign $r phase travel atime
    if {![dict exists $in $phase]} continue
    # The arrival table's SKS is the outer-core branch of the travel-time tables.
    set branch [expr {$phase eq "SKS" ? "SKSac" : $phase}]
    # The time computed now needs the station's coordinates.
    set computed [format %9s -]
    if {[has site]} {
        set now [dbeval [lreplace $phases 3 3 0] "arrival(\"$branch\")"]
        set computed [format %+9.2f [expr {round(($now - $atime) * 100) / 100.0}]]
    }
    set line [format "%-6s %9.2f %-21s %s " $phase $travel [when $atime] $computed]
    foreach c $chans {
        append line [format " %-16s" [expr {[dict exists $in $phase $c] ? [dict get $in $phase $c] : "-"}]]
    }
    out $line
}
rule
puts "travel: seconds after the origin time; computed: iasp91 now minus the table's time (s)"
