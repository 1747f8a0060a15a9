# What the shell tests share: checks that print a line for each failure and a closing count,
# temporary directories, and running a shell as a child process.
set ::passed 0
set ::failed 0
set ::scratch {}

proc show {s} { string map [list \n \\n \r \\r \t \\t] $s }

# The script's result must equal expected (code 0), or its error message (code 1).
proc outcome {name script code expected} {
    set got [catch {uplevel 2 $script} result]
    if {$got == $code && $result eq $expected} {
        incr ::passed
    } else {
        incr ::failed
        set what [expr {$code ? "the error " : ""}]
        puts "FAIL $name: got [expr {$got ? {error } : {}}]\"[show $result]\", expected $what\"[show $expected]\""
    }
}
proc check {name script expected} { outcome $name $script 0 $expected }
proc check_error {name script expected} { outcome $name $script 1 $expected }

# The script's result must be true.
proc check_true {name script} {
    set code [catch {uplevel 1 $script} result]
    if {$code == 0 && [string is true -strict $result]} {
        incr ::passed
    } else {
        incr ::failed
        puts "FAIL $name: got [expr {$code ? {error } : {}}]\"[show $result]\""
    }
}

# A new empty directory, removed by done.
proc scratch_dir {} {
    set base [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}]
    set dir [file join $base shelltest-[pid]-[llength $::scratch]-[clock microseconds]]
    file mkdir $dir
    lappend ::scratch $dir
    return $dir
}

proc write_file {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

proc read_file {path} {
    set f [open $path]
    set text [read $f]
    close $f
    return $text
}

# Runs a program with its standard output into the file or device out: {status stderr}.
# Standard input is the text given, else empty.
proc run_into {cmd out {input {}}} {
    set dir [scratch_dir]
    set code [catch {exec {*}$cmd << $input > $out 2> $dir/stderr} message opts]
    set status 0
    if {$code} {
        set ec [dict get $opts -errorcode]
        if {[lindex $ec 0] ne "CHILDSTATUS"} {
            return -code error "$cmd: $message"
        }
        set status [lindex $ec 2]
    }
    return [list $status [read_file $dir/stderr]]
}

# Runs a program: {status stdout stderr}, the output without its last newline. Standard input
# is the text given, else empty.
proc run_child {cmd {input {}}} {
    set out [scratch_dir]/stdout
    lassign [run_into $cmd $out $input] status err
    set out [read_file $out]
    if {[string index $out end] eq "\n"} {
        set out [string range $out 0 end-1]
    }
    return [list $status $out $err]
}

# Runs a program with its standard output into a pipe, read to its end: {status output
# error}, the output byte for byte. Standard input is the text given, else empty.
proc run_piped {cmd {input {}}} {
    set dir [scratch_dir]
    set pipe [open |[list {*}$cmd << $input 2> $dir/stderr] r]
    fconfigure $pipe -translation binary
    set out [read $pipe]
    set status 0
    if {[catch {close $pipe} message opts]} {
        set ec [dict get $opts -errorcode]
        if {[lindex $ec 0] ne "CHILDSTATUS"} {
            return -code error "$cmd: $message"
        }
        set status [lindex $ec 2]
    }
    return [list $status $out [read_file $dir/stderr]]
}

# Runs the shell once per way out {name how ending status environment}: a script prints a long
# text without a final newline to standard output, which goes into a pipe, and writes it into
# a file it never closes and, from an interpreter of its own, into another; then it runs the
# ending. The script is a file (how: script), the command of -c (command) or standard input
# (input); the environment's variables are set for that run. The pipe and both files must
# hold every byte, and the status be the one given.
proc check_output_at_exit {program ways} {
    set text [string repeat 0123456789 1000]
    foreach {name how ending status environment} $ways {
        set dir [scratch_dir]
        set script [join [list \
            [list puts -nonewline $text] \
            "set f \[open [list $dir/file] w\]" \
            "puts -nonewline \$f [list $text]" \
            "interp create writer" \
            [list writer eval "puts -nonewline \[open [list $dir/child] w\] [list $text]"] \
            $ending] \n]
        set input {}
        switch $how {
            script { write_file $dir/script.tcl $script; set cmd [list $program $dir/script.tcl] }
            command { set cmd [list $program -c $script] }
            input { set cmd [list $program]; set input $script }
        }
        foreach {var value} $environment { set ::env($var) $value }
        lassign [run_piped $cmd $input] got_status got_out got_err
        foreach {var value} $environment { unset ::env($var) }
        check "$name: status" {set got_status} $status
        set whole [list [string length $text] 1]
        check "$name: the pipe (length, whole)" {list [string length $got_out] [expr {$got_out eq $text}]} $whole
        foreach file {file child} {
            set got [expr {[file exists $dir/$file] ? [read_file $dir/$file] : {}}]
            check "$name: $file (length, whole)" {list [string length $got] [expr {$got eq $text}]} $whole
        }
    }
}

# How many times the text is in the string.
proc occurrences {text s} {
    expr {([string length $s] - [string length [string map [list $text {}] $s]]) / [string length $text]}
}

# Runs the shell once per way out {name how ending status environment} with standard output
# that takes nothing: a script prints a text without a final newline, which stays with the shell
# until it ends, then runs the ending (how and environment as check_output_at_exit). The
# status must be the one given and standard error must say, with the program's name, that
# standard output could not be written out. Each way runs into /dev/full and, under a file size
# limit of one block, into a file.
proc check_output_fails {program ways} {
    # Less than a channel's buffer, more than a block.
    set text [string repeat 0123456789 300]
    foreach {name how ending status environment} $ways {
        set dir [scratch_dir]
        set script "[list puts -nonewline $text]\n$ending"
        set input {}
        switch $how {
            script { write_file $dir/script.tcl $script; set cmd [list $program $dir/script.tcl] }
            command { set cmd [list $program -c $script] }
            input { set cmd [list $program]; set input $script }
        }
        set limited [list sh -c {ulimit -f 1; exec "$@"} sh {*}$cmd]
        foreach {where run out why} [list \
                /dev/full $cmd /dev/full "no space left on device" \
                {a file size limit} $limited $dir/out "file too large"] {
            foreach {var value} $environment { set ::env($var) $value }
            lassign [run_into $run $out $input] got_status got_err
            foreach {var value} $environment { unset ::env($var) }
            check "$name, $where: status" {set got_status} $status
            set said "$program: error writing \"stdout\": $why\n"
            check "$name, $where: said once" {occurrences $said $got_err} 1
        }
    }
}

# (In kelsh, with Expect.) Runs the program with these arguments on a terminal; each step sends a line (unless empty) and
# waits for the pattern, or for the end when the pattern is "eof". The exit status.
proc terminal {name program arguments steps} {
    log_user 0
    set timeout 30
    # The shell closes its terminal before it has quite ended: the hangup that follows must
    # not kill it before its exit status is set.
    spawn -ignore HUP $program {*}$arguments
    set ended 0
    foreach {line pattern} $steps {
        if {$line ne ""} {
            send -- "$line\r"
        }
        if {$pattern eq "eof"} {
            expect {
                eof { incr ::passed; set ended 1 }
                timeout { incr ::failed; puts "FAIL $name: still running after [show $line]"; break }
            }
            continue
        }
        expect {
            -re $pattern { incr ::passed }
            timeout { incr ::failed; puts "FAIL $name: no [show $pattern] after [show $line]"; break }
            eof { incr ::failed; puts "FAIL $name: ended before [show $pattern]"; set ended 1; break }
        }
    }
    if {!$ended} {
        close
    }
    return [lindex [exp_wait] 3]
}
# Runs the program once per case {name arguments input status output error-text}: the exit
# status and standard output must be those given, and standard error must hold the text.
proc check_runs {program cases} {
    foreach {name args input status out err} $cases {
        lassign [run_child [list $program {*}$args] $input] got_status got_out got_err
        check "$name: status" {set got_status} $status
        check "$name: output" {set got_out} $out
        if {$err ne ""} {
            check_true "$name: error text" {expr {[string first $err $got_err] >= 0}}
        }
    }
}

proc done {} {
    foreach dir $::scratch {
        file delete -force $dir
    }
    puts "$::passed passed, $::failed failed"
    exit [expr {$::failed > 0}]
}
