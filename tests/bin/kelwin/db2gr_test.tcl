# db2gr: two expressions over the rows of a table or view into the BLT vectors element.x and
# element.y, checked against the same values read row by row.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]

set dir [scratch_dir]
file copy $env(VORN_SOURCE_DIR)/demo/db $dir/db
set db [dblookup [dbopen $dir/db/demo r] 0 origin 0 0]
set n [dbquery $db dbRECORD_COUNT]
vector create c.x c.y

proc numbers {from to} {
    set l {}
    for {set i $from} {$i < $to} {incr i} { lappend l [expr {double($i)}] }
    return $l
}
# Row by row with dbeval: the values of the rows where the expression can be evaluated.
proc values {db expr {subset {}}} {
    set l {}
    for {set r 0} {$r < [dbquery $db dbRECORD_COUNT]} {incr r} {
        set row [lreplace $db 3 3 $r]
        if {$subset ne "" && ([catch {dbeval $row $subset} keep] || !$keep)} continue
        if {![catch {dbeval $row $expr} v]} { lappend l [expr {double($v)}] }
    }
    return $l
}
proc same {a b} {
    if {[llength $a] != [llength $b]} { return 0 }
    foreach x $a y $b {
        if {$x != $y} { return 0 }
    }
    return 1
}

check "empty expressions" {
    db2gr c $db {} {}
    list [c.x range 0 end] [c.y range 0 end]
} [list [numbers 0 $n] [numbers 0 $n]]
check_true "two fields" {
    db2gr c $db lon lat
    expr {[same [c.x range 0 end] [values $db lon]] && [same [c.y range 0 end] [values $db lat]]}
}
check_true "expressions" {
    db2gr c $db {lat * lon - 1} {depth * 2 + mb}
    expr {[same [c.x range 0 end] [values $db {lat * lon - 1}]] && [same [c.y range 0 end] [values $db {depth * 2 + mb}]]}
}
# 10/(orid-4) fails (integer division by zero) on row 3, where orid is 4.
check "y fails on row 3" {dbeval [lreplace $db 3 3 3] orid} 4
check "bad row left out, no gap in x" {
    db2gr c $db {} {10/(orid-4)}
    list [c.x range 0 end] [same [c.y range 0 end] [values $db {10/(orid-4)}]]
} [list [numbers 0 [expr {$n - 1}]] 1]
check_true "subset" {
    db2gr c $db lat lon {depth > 30}
    expr {[c.x length] > 0 && [c.x length] < $n && [same [c.x range 0 end] [values $db lat {depth > 30}]]}
}
check "subset that fails on a row leaves it out" {
    db2gr c $db orid orid {10/(orid-4) > 1}
    c.x range 0 end
} [values $db orid {10/(orid-4) > 1}]
check_error "false everywhere" {db2gr c $db lat lon {orid < 0}} {No points selected}
check_true "bad x expression" {expr {[catch {db2gr c $db {lat +} lon} m] && [string match "*syntax error*" $m]}}
check "the log is empty after" {clear_register 1} {}

# Vectors are never created; a missing one changes none of the pair.
db2gr c $db {} lat
set before [c.x range 0 end]
vector create half.x
check_error "no vector" {db2gr nope $db lat lon} {can't find vector "nope.x"}
check_error "no y vector" {db2gr half $db lat lon} {can't find vector "half.y"}
check "x vector left as it was" {half.x length} 0
check_error "too few arguments" {db2gr c $db lat} {Usage: db2gr element dbptr xexpr yexpr [ subset ] }
check_error "too many arguments" {db2gr c $db lat lon {} x} {Usage: db2gr element dbptr xexpr yexpr [ subset ] }

# The arrays handed to BLT are freed by BLT when it replaces, grows or destroys them.
check "a view" {
    set view [dbjoin [dblookup $db 0 origin 0 0] [dblookup $db 0 assoc 0 0]]
    db2gr c $view delta {}
    list [c.x length] [dbquery $view dbRECORD_COUNT]
} {19 19}
check "vectors replaced, grown and destroyed" {
    for {set i 0} {$i < 50} {incr i} {
        db2gr c $db lat lon
        switch [expr {$i % 4}] {
            0 { c.x append 1 2 3 }
            1 { c.y set {1 2} }
            2 { c.x length 1000 }
            3 { c.y delete 0 }
        }
    }
    vector destroy c.x c.y
    vector create c.x c.y
    db2gr c $db {} {}
    c.y length
} $n

done
