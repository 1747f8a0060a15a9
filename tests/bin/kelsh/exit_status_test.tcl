# kelsh's command line and exit statuses, run as child processes: 0 after a good script or
# command (or the status given to exit), 255 when the script or command fails or a package
# fails to initialise, 1 for a bad command line.
set here [file dirname [info script]]
source [file join $here check.tcl]

set kelsh $env(KELSH)
set dir [scratch_dir]
write_file $dir/good.tcl {puts "good [dbdist 0 0 0 90]"}
write_file $dir/bad.tcl "puts before\nproc f {} {error {bad script}}\nf\nputs after\n"
write_file $dir/args.tcl {puts "[file tail $argv0]|$argc|$argv"}
write_file $dir/-dash.tcl {puts "dash $argv"}
write_file $dir/seven.tcl {exit 7}
write_file $dir/break.tcl {break}

# name, arguments, standard input, status, standard output, a text standard error holds
set cases [list \
    {good script} [list $dir/good.tcl] {} 0 {good 90.00000 90.00000} {} \
    {good command} {-c {puts [expr {1/3.0}]}} {} 0 0.33333333333333331 {} \
    {failing script} [list $dir/bad.tcl] {} 255 before {bad script} \
    {failing script trace} [list $dir/bad.tcl] {} 255 before {(procedure "f" line 1)} \
    {failing command} {-c {error oops}} {} 255 {} oops \
    {missing script} [list $dir/none.tcl] {} 255 {} {couldn't read file} \
    {exit status} [list $dir/seven.tcl] {} 7 {} {} \
    {exit in a command} {-c {exit 3}} {} 3 {} {} \
    {break outside a loop} [list $dir/break.tcl] {} 255 {} {break} \
    {unknown option} {-z} {} 1 {} {Usage: kelsh [-q] [-c command | [-f] script] [--] [arg ...]} \
    {-c without a command} {-c} {} 1 {} {option -c needs a value} \
    {script arguments} [list $dir/args.tcl a -q -c b] {} 0 {args.tcl|4|a -q -c b} {} \
    {-q before the script} [list -q $dir/args.tcl x] {} 0 {args.tcl|1|x} {} \
    {-- before a dash name} [list -- $dir/-dash.tcl -x] {} 0 {dash -x} {} \
    {-f before a dash name} [list -f $dir/-dash.tcl y] {} 0 {dash y} {} \
    {command arguments} {-c {puts "$argc $argv"} -- -x y} {} 0 {2 -x y} {} \
    {argv0 of a command} {-c {puts [file tail $argv0]}} {} 0 kelsh {} \
    {commands from standard input} {} "puts \[dbdist 0 0 90 0\]\nputs done\n" 0 "90.00000 0.00000\ndone" {} \
    {an error on standard input goes on} {} "expr 1+\nputs next\n" 0 next {missing operand} \
    {not interactive from a pipe} {} "puts \$tcl_interactive\n" 0 0 {} \
]
check_runs $kelsh $cases

# A package that fails: the shell reports each package's failure after its marker, goes on
# with the packages after it (Expect), and exits with 255 before any script runs. The test
# build's kelsh_init fails and reports at exit what the interpreter holds.
lassign [run_child [list $env(KELSH_INIT_FAILS) $dir/good.tcl]] got_status got_out got_err
check "package failure: status" {set got_status} 255
check "package failure: no script ran" {set got_out} {}
check "package failure: markers" {set got_err} "\n TCL3kelsh_init refused by the test build\nat exit: Expect 5.45.4, class ::itcl::class\n"

done
