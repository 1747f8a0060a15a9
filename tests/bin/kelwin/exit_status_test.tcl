# kelwin's command line and exit statuses, run as child processes on the test's X server.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]
source [file join $here .. kelsh usage.tcl]

set kelwin $env(KELWIN)
set dir [scratch_dir]
write_file $dir/good.tcl "puts \"good \[dbdist 0 0 0 90\]\"\ndestroy .\n"
write_file $dir/loop.tcl "after 50 {puts late; destroy .}\nputs early\n"
write_file $dir/bad.tcl "puts before\nproc f {} {error {bad script}}\nf\n"
write_file $dir/args.tcl {puts "[tk appname]|$argc|$argv"; exit}

# name, arguments, standard input, status, standard output, a text standard error holds
set cases [list \
    {good script} [list $dir/good.tcl] {} 0 {good 90.00000 90.00000} {} \
    {event loop after the script} [list $dir/loop.tcl] {} 0 "early\nlate" {} \
    {failing script} [list $dir/bad.tcl] {} 255 before {(procedure "f" line 1)} \
    {failing command} {-c {error oops}} {} 255 {} oops \
    {missing script} [list $dir/none.tcl] {} 255 {} {couldn't read file} \
    {exit status} {-c {exit 4}} {} 4 {} {} \
    {unknown option} {-z} {} 1 {} {Usage: kelwin [-q] [-display display]} \
    {Tk options before the script} [list -name viewer $dir/args.tcl -name x] {} 0 {viewer|2|-name x} {} \
    {script name as application name} [list $dir/args.tcl] {} 0 {args.tcl|0|} {} \
    {a display that is not there} {-display :9999 -c {puts ran}} {} 255 {} {couldn't connect to display} \
    {commands from standard input} {} "puts \[dbdist 0 0 90 0\]\n" 0 {90.00000 0.00000} {} \
]
check_runs $kelwin $cases

# Without a display Tk fails: reported, the other packages tried, 255 and no script.
set display $env(DISPLAY)
unset env(DISPLAY)
lassign [run_child [list $kelwin $dir/good.tcl]] got_status got_out got_err
set env(DISPLAY) $display
check "no display: status" {set got_status} 255
check "no display: no script ran" {set got_out} {}
check_true "no display: Tk's message" {string match "no display name and no \$DISPLAY environment variable\n*" $got_err}

# BLT fails in a test build: its message, the database and graph commands still registered,
# 255 before any script runs.
lassign [run_child [list $env(KELWIN_BLT_FAILS) $dir/good.tcl]] got_status got_out got_err
check "BLT failure: status" {set got_status} 255
check "BLT failure: no script ran" {set got_out} {}
set db_commands [lsort [lsearch -all -inline [dict keys $::kelwin_usage] db*]]
check "BLT failure: message and commands" {set got_err} "BLT refused by the test build\nat exit: $db_commands\n"

done
