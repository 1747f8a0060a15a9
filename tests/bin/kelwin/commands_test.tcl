# kelwin: its packages, the commands (the script commands and the two graph commands) and
# what the start-up sets.
set here [file dirname [info script]]
source [file join $here .. kelsh check.tcl]
source [file join $here .. kelsh usage.tcl]

check_registered $::kelwin_usage kelwin
check "packages" {
    lmap p {Tk Tclx Itcl Itk BLT} {package present $p}
} {8.6.13 8.4 4.2.3 4.1.0 2.5.3}
check "no Expect" {info commands spawn} {}
check "main window" {winfo exists .} 1
check "tcl_precision" {set tcl_precision} 17
check "reals from the commands" {dbeval [dbinvalid] 0.1} 0.10000000000000001
check "rc file name" {set tcl_rcFileName} ~/.kelwinrc

# Old scripts name the package commands without a namespace prefix; a name TclX had first
# keeps TclX's command.
check "imported" {
    lmap c {class usual vector graph} {namespace origin $c}
} {::itcl::class ::itk::usual ::blt::vector ::blt::graph}
check "TclX's kill" {namespace origin kill} ::kill
check "old-style [incr Tk] widget" {
    class Label {
        inherit itk::Widget
        constructor {args} {
            itk_component add text { label $itk_interior.text -text COLA }
            pack $itk_component(text)
            eval itk_initialize $args
        }
        method text {} { $itk_component(text) cget -text }
    }
    Label .l
    pack .l
    update
    set t [.l text]
    destroy .l
    set t
} COLA
check "BLT graph of a vector" {
    vector create curve.x curve.y
    curve.x set {1 2 3}
    curve.y set {4 5 6}
    graph .g
    .g element create c -xdata curve.x -ydata curve.y
    pack .g
    update
    set n [llength [.g element names]]
    destroy .g
    vector destroy curve.x curve.y
    set n
} 1

done
