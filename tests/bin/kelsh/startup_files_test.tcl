# kelsh's start-up files: the environment file env/kelsh.env under the product root, read
# before the interpreter starts, and ~/.kelshrc, sourced only when the shell is interactive
# (driven here through a terminal with Expect).
set here [file dirname [info script]]
source [file join $here check.tcl]

set kelsh $env(KELSH)
set dir [scratch_dir]

# The environment file.
file mkdir $dir/root/data/env
write_file $dir/root/data/env/kelsh.env "# for the test\nKELSH_TEST_VALUE from_env_file\nKELSH_TEST_PATH \$KELSH_TEST_BASE/sub # comment\n"
set saved $env(VORN)
set env(VORN) $dir/root
set env(KELSH_TEST_BASE) /base
lassign [run_child [list $kelsh -c {puts "$env(KELSH_TEST_VALUE) $env(KELSH_TEST_PATH)"}]] status out
check "env file: status" {set status} 0
check "env file: values" {set out} {from_env_file /base/sub}
lassign [run_child [list $kelsh -c {puts [exec printenv KELSH_TEST_VALUE]}]] status out
check "env file: children see it" {set out} from_env_file
file delete $dir/root/data/env/kelsh.env
lassign [run_child [list $kelsh -c {puts [info exists env(KELSH_TEST_VALUE)]}]] status out
check "no env file" {list $status $out} {0 0}
set env(VORN) $saved

# The rc file.
file mkdir $dir/home
write_file $dir/home/.kelshrc "set rc_read 1\nputs RC-READ\n"
set env(HOME) $dir/home
lassign [run_child [list $kelsh -c {puts [info exists rc_read]}]] status out
check "rc file: not for a command" {set out} 0
write_file $dir/script.tcl {puts [info exists rc_read]}
lassign [run_child [list $kelsh $dir/script.tcl]] status out
check "rc file: not for a script" {set out} 0
lassign [run_child [list $kelsh] "puts \[info exists rc_read\]\n"] status out
check "rc file: not for commands from a pipe" {set out} 0

set prompt {\r\n%$}
check "interactive: exit status" {
    terminal interactive $kelsh {} [list \
        {} "RC-READ\r*$prompt" \
        {puts "rc=$rc_read p=$tcl_precision"} "rc=1 p=17\r*$prompt" \
        {expr {1 / 3.0}} "0.33333333333333331\r*$prompt" \
        {dbdist 0 0 0 90} "90.00000 90.00000\r*$prompt" \
        {exit 5} eof]
} 5
check "interactive -q: no rc file" {
    terminal {interactive -q} $kelsh -q [list \
        {} "^%$" \
        {puts [info exists rc_read]} "0\r*$prompt" \
        {exit} eof]
} 0
write_file $dir/home/.kelshrc "puts RC-START\nerror {broken rc}\n"
check "interactive: a failing rc file" {
    terminal {failing rc} $kelsh {} [list \
        {} "RC-START.*broken rc.*%$" \
        {puts alive} "alive\r*$prompt" \
        "\004" eof]
} 0

done
