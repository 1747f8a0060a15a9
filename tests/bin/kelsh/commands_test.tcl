# kelsh: its packages, the script commands and what the start-up sets.
set here [file dirname [info script]]
source [file join $here check.tcl]
source [file join $here usage.tcl]

check_registered $::kelsh_usage kelsh
check "no graph commands" {info commands db*2gr} {}
check "packages" {
    lmap p {Tclx Itcl Expect} {package present $p}
} {8.4 4.2.3 5.45.4}
check "no Tk" {info commands winfo} {}
check "tcl_precision" {set tcl_precision} 17
check "17 digits" {expr {1 / 3.0}} 0.33333333333333331
check "reals from the commands" {dbeval [dbinvalid] 0.1} 0.10000000000000001
check "rc file name" {set tcl_rcFileName} ~/.kelshrc
# Expect comes last: its close, wait and exit are the shell's.
check "Expect's exit" {exit -onexit} {}
check "TclX commands" {lmap c {lgets fork kill id} {info commands $c}} {lgets fork kill id}
check "Expect commands" {lmap c {spawn expect send interact} {info commands $c}} {spawn expect send interact}

# Old scripts name [incr Tcl]'s commands without the itcl:: prefix.
check "class imported" {namespace origin class} ::itcl::class
check "old-style class" {
    class Station {
        variable sta
        constructor {name} { set sta $name }
        method name {} { return $sta }
    }
    set s [Station #auto COLA]
    set name [$s name]
    delete object $s
    set name
} COLA

# A zone word that is only a POSIX TZ string is a problem: UTC-8 would read as eight hours east.
check_true "str2epoch refuses a zone word that is only a TZ string" {
    expr {[catch {str2epoch {2010-058 06:50 UTC-8}} m] && [string match "*can't interpret 'UTC-8'*" $m]}
}
check "str2epoch reads a zone name" {str2epoch {2010-058 06:50 America/Los_Angeles}} 1267282200.000000

done
