# What a script prints reaches its reader whichever way kelsh ends: the end of a script or of
# a command, the exit command, the error's exit, the error log's die (its limit of held
# messages reached), the end of the commands read from standard input. The output goes into a
# pipe and must come out of it byte for byte; the files the script left open must hold all of it.
# Output that can't be written out at each of those ends is said, and the run does not end with 0.
set here [file dirname [info script]]
source [file join $here check.tcl]

# A command whose messages stay held in the log: at a limit of one the log dies.
set die_of_the_log {catch {dbgetv [dbopen none r] origin 0 nosuch}}

# name, how the script runs, its ending, status, environment
check_output_at_exit $env(KELSH) [list \
    {the end of a script} script {} 0 {} \
    {the end of a command} command {} 0 {} \
    {exit in a script} script {exit 3} 3 {} \
    {exit in a command} command {exit 4} 4 {} \
    {the error's exit of a script} script {error oops} 255 {} \
    {the error's exit of a command} command {error oops} 255 {} \
    {the error log's die} script $die_of_the_log 1 {ELOG_MAXMSG 1} \
    {the end of standard input} input {} 0 {} \
    {exit read from standard input} input {exit 5} 5 {} \
]

# name, how the script runs, its ending, status, environment
check_output_fails $env(KELSH) [list \
    {the end of a script} script {} 255 {} \
    {the end of a command} command {} 255 {} \
    {exit 0 in a script} script {exit 0} 255 {} \
    {exit in a command} command {exit 4} 4 {} \
    {the error's exit} script {error oops} 255 {} \
    {the error log's die} script $die_of_the_log 1 {ELOG_MAXMSG 1} \
    {the end of standard input} input {} 255 {} \
    {exit read from standard input} input {exit 5} 5 {} \
]

done
