# kelwin's start-up files: env/kelwin.env under the product root and ~/.kelwinrc, sourced only
# when the shell is interactive. Run by kelsh, which drives kelwin through a terminal.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]

set kelwin $env(KELWIN)
set dir [scratch_dir]
file mkdir $dir/root/data/env $dir/home
write_file $dir/root/data/env/kelwin.env "KELWIN_TEST_VALUE from_env_file\n"
write_file $dir/home/.kelwinrc "set rc_read 1\nputs RC-READ\n"
set env(VORN) $dir/root
set env(HOME) $dir/home

lassign [run_child [list $kelwin -c {puts "$env(KELWIN_TEST_VALUE) [info exists rc_read]"; exit}]] status out
check "env file, no rc file for a command" {list $status $out} {0 {from_env_file 0}}

set prompt {\r\n%$}
check "interactive: rc file, commands between events" {
    terminal interactive $kelwin {} [list \
        {} "RC-READ\r*$prompt" \
        {puts "rc=$rc_read p=$tcl_precision w=[winfo exists .]"} "rc=1 p=17 w=1\r*$prompt" \
        {after 10 {set fired 1}; vwait fired; set fired} "1\r*$prompt" \
        {exit 6} eof]
} 6
check "interactive -q: no rc file" {
    terminal {interactive -q} $kelwin -q [list \
        {} "^%$" \
        {puts [info exists rc_read]} "0\r*$prompt" \
        {destroy .} eof]
} 0
check "interactive: end of input" {
    terminal {end of input} $kelwin -q [list {} "^%$" "\004" eof]
} 0

done
