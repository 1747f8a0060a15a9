# dbresp2gr: an instrument's response into the vectors element.f, element.m and element.p,
# checked against the poles-and-zeros transfer function computed here.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]

set pi 3.141592653589793
# A velocity seismometer of 1 Hz natural frequency and damping 1/sqrt(2): two zeros at 0, two
# poles at 2 pi (-1 +- i) / sqrt(2), flat above 1 Hz.
set re [expr {-2 * $pi / sqrt(2)}]
set im [expr {2 * $pi / sqrt(2)}]
set dir [scratch_dir]
write_file $dir/seismometer.resp "# 1 Hz velocity seismometer
theoretical  1 test         paz    seismometer
1.0 1.0
2
$re $im 0 0
$re [expr {-$im}] 0 0
2
0 0 0 0
0 0 0 0
"
write_file $dir/garbled.resp "nonsense 1 test paz x\n"
# A digital stage without a sample rate cannot be evaluated anywhere.
write_file $dir/unusable.resp "theoretical  1 bad          fir    -\n0.0 1\n1\n1.0 0.0\n0\n"
write_file $dir/db "css3.0\n\n"
set db [dbopen $dir/db r+]
set instrument [dblookup $db 0 instrument 0 0]
foreach {inid samprate file} {1 40 seismometer.resp 2 -1 seismometer.resp 3 40 missing.resp
                              4 40 garbled.resp 5 40 unusable.resp} {
    dbaddv $instrument instrument inid $inid insname test samprate $samprate dir . dfile $file
}
proc row {r} { lreplace $::instrument 3 3 $r }

# |H| and the phase in degrees at f Hz.
proc response {f} {
    set w [expr {2 * $::pi * $f}]
    # H = -w^2 / ((iw - p1)(iw - p2)), (iw - p1)(iw - p2) = |p|^2 - w^2 - 2 i w re(p) = a + ib
    set a [expr {$::re * $::re + $::im * $::im - $w * $w}]
    set b [expr {-2 * $w * $::re}]
    set d [expr {$a * $a + $b * $b}]
    set hr [expr {-$w * $w * $a / $d}]
    set hi [expr {$w * $w * $b / $d}]
    list [expr {hypot($hr, $hi)}] [expr {atan2($hi, $hr) * 180 / $::pi}]
}
# The curve's first frequency: the first decade (1e-9 onwards) whose amplitude reaches a
# millionth of the largest amplitude of the decades 1e-10 ... below the top frequency.
proc first_decade {top} {
    set largest 0
    for {set f 1e-10} {$f < $top} {set f [expr {$f * 10}]} {
        set largest [larger $largest [lindex [response $f] 0]]
    }
    set f 1e-10
    while {$f < $top} {
        set f [expr {$f * 10}]
        if {[lindex [response $f] 0] >= $largest * 1e-6} break
    }
    return $f
}
# (TclX's max takes two numbers only)
proc larger {a b} { expr {$a > $b ? $a : $b} }
proc near {a b tol} { expr {abs($a - $b) <= $tol * [larger [larger [expr {abs($a)}] [expr {abs($b)}]] 1e-300]} }
proc angle_near {a b tol} { expr {abs(fmod($a - $b + 540.0, 360.0) - 180.0) <= $tol} }
# Every point on the analytic curve, frequencies a factor 1.07 apart: empty when so.
proc curve_errors {v} {
    set errors {}
    set f [$v.f range 0 end]
    foreach fi $f m [$v.m range 0 end] p [$v.p range 0 end] {
        lassign [response $fi] am ap
        if {![near $m $am 1e-9] || ![angle_near $p $ap 1e-7]} { lappend errors "$fi: $m $p, not $am $ap" }
    }
    for {set i 1} {$i < [llength $f]} {incr i} {
        if {![near [expr {[lindex $f $i] / [lindex $f $i-1]}] 1.07 1e-12]} { lappend errors "ratio at $i" }
    }
    return $errors
}

vector create r.f r.m r.p
check "40 samples/s: points" {
    dbresp2gr r [row 0]
    list [expr {[r.f length] > 100}] [expr {[r.m length] == [r.f length] && [r.p length] == [r.f length]}]
} {1 1}
check_true "40 samples/s: last below 20 Hz" {expr {[r.f index end] < 20 && [r.f index end] * 1.07 >= 20}}
check_true "40 samples/s: first decade" {near [r.f index 0] [first_decade 20] 1e-12}
check "40 samples/s: the transfer function" {curve_errors r} {}
check "first decade is 1e-3 Hz" {format %.3g [r.f index 0]} 0.001
check "no sample rate: points" {
    dbresp2gr r [row 1]
    list [expr {[r.f index end] < 1000 && [r.f index end] * 1.07 >= 1000}] [curve_errors r]
} {1 {}}
check_true "no sample rate: first decade" {near [r.f index 0] [first_decade 1000] 1e-12}
check "phase at 1 Hz is 90 degrees" {format %.6f [lindex [response 1.0] 1]} 90.000000

check_error "no response file" {dbresp2gr r [row 2]} "Can't find response file$dir/missing.resp"
check_true "garbled file" {expr {[catch {dbresp2gr r [row 3]} m] && [string match "*Bad source = 'nonsense'*" $m]}}
check_error "a response that cannot be evaluated" {dbresp2gr r [row 4]} "Can't evaluate the response at 1e-10 Hz"
check_error "no vector" {dbresp2gr nope [row 0]} {can't find vector "nope.f"}
vector create partial.f partial.m
check_error "missing phase vector" {dbresp2gr partial [row 0]} {can't find vector "partial.p"}
check "other vectors left as they were" {list [partial.f length] [partial.m length]} {0 0}
check_error "usage" {dbresp2gr r} {Usage: dbresp2gr element dbptr}
check "repeated" {
    for {set i 0} {$i < 20} {incr i} { dbresp2gr r [row [expr {$i % 2}]] }
    vector destroy r.f r.m r.p
    llength [info commands r.*]
} 0

done
