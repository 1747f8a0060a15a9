# What a script prints reaches its reader whichever way kelwin ends: its main window destroyed
# by the script or from the event loop, the exit command in a command or from the event loop,
# the error's exit, the error log's die (its limit of held messages reached), the end of the
# commands read from standard input and exit read there. The output goes into a pipe and must
# come out of it byte for byte; the files the script left open must hold all of it. Output that
# can't be written out at each of those ends is said, and the run does not end with 0.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]

set die_of_the_log {catch {dbgetv [dbopen none r] origin 0 nosuch}}

# name, how the script runs, its ending, status, environment
check_output_at_exit $env(KELWIN) [list \
    {the window destroyed by the script} script {destroy .} 0 {} \
    {the window destroyed from the event loop} script {after 50 {destroy .}} 0 {} \
    {exit from the event loop} script {after 50 {exit 6}} 6 {} \
    {exit in a command} command {exit 4} 4 {} \
    {the error's exit} script {error oops} 255 {} \
    {the error log's die} script $die_of_the_log 1 {ELOG_MAXMSG 1} \
    {the end of standard input} input {} 0 {} \
    {exit read from standard input} input {exit 5} 5 {} \
]

# name, how the script runs, its ending, status, environment
check_output_fails $env(KELWIN) [list \
    {the window destroyed by the script} script {destroy .} 255 {} \
    {the window destroyed from the event loop} script {after 50 {destroy .}} 255 {} \
    {exit 0 from the event loop} script {after 50 {exit 0}} 255 {} \
    {exit in a command} command {exit 4} 4 {} \
    {the error's exit} script {error oops} 255 {} \
    {the end of standard input} input {} 255 {} \
    {exit read from standard input} input {exit 5} 5 {} \
]

done
