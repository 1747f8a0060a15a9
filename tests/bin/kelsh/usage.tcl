# Every command the script commands register, with the usage text it answers to a call with
# no arguments (one argument for dbinvalid, which takes none).
set ::kelsh_usage {
    dbdist {bad # args: usage: dbdist lat1 long1 lat2 long2}
    dblatlon {bad # args: usage: dblatlon lat1 long1 del az}
    sphcar {Usage: sphcar lat lon}
    carsph {Usage: carsph x y z}
    clear_register {Usage: clear_register flag}
    datafile {Usage: datafile envname filename}
    db2pipe {Usage: db2pipe db file [record# ...]}
    dbadd {Usage: dbadd dbptr record}
    dbadd_remark {Usage: dbadd_remark dbptr remark}
    dbaddnull {Usage: dbaddnull dbptr}
    dbaddv {Usage: dbaddv dbptr table field value [field value ...]}
    dbclose {Usage: dbclose dbptr}
    dbcompile {Usage: dbcompile dbptr string}
    packrows {Usage: packrows dbptr}
    dbdelete {Usage: dbdelete dbptr}
    dbeval {Usage: dbeval db expression [type]}
    dbfind {Usage: dbfind db first backwards expression [n]}
    dbfree {Usage: dbfree dbptr}
    dbget {Usage: dbget db [0]}
    dbget_remark {Usage: dbget_remark db}
    dbgetr {Usage: dbgetr dbptr convert_time record# #records [expression [format] ]}
    dbgetv {Usage: dbgetv dbptr table record field [field ...]}
    dbgroup {Usage: dbgroup db type field [field ..]}
    dbinvalid {Usage: dbinvalid ** no arguments ** }
    dbjoin "Usage: dbjoin \[-o\] db1 db2 \[field ...\]\n"
    dbjoin_tables {Usage: dbjoin_tables dbptr}
    dblookup {Usage: dblookup dbptr database table field record}
    dbmark {Usage: dbmark dbptr}
    dbmatches "Usage: dbmatches db1 db2 hook \[field ...\]\n"
    dbnextid {Usage: dbnextid dbptr name}
    dbnojoin "Usage: dbnojoin db1 db2 \[field ...\]\n"
    dbopen {Usage: dbopen path opentype}
    dbopen_table {Usage: dbopen_table path opentype}
    dbopen_database {Usage: dbopen_database path opentype}
    dbput {Usage: dbput dbptr value}
    dbputv {Usage: dbputv dbptr table record field value [field value ...]}
    dbquery {Usage: dbquery dbptr code}
    dbsample {Usage: dbsample dbptr widthvar nullvar}
    dbsave_view {Usage: dbsave_view [-f] db name}
    dbselect {Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]}
    dbsetr {Usage: dbsetr db field first n expression}
    dbsort {Usage: dbsort [-r] [-u] db [fields ..]}
    dbsubset {Usage: dbsubset db expression}
    dbsever {Usage: dbsever db table}
    dbtruncate {Usage: dbtruncate dbptr n}
    dbtheta {Usage: dbtheta dbptr1 dbptr2 [expression]}
    flatview {Usage: flatview dbptr output}
    epoch {Usage: epoch yearday}
    pfget {Usage: pfget pf name}
    pfgetarr {Usage: pfgetarr array pfname}
    pfgetlist {Usage: pfgetlist pfname}
    pfput {Usage: pfput pf name value}
    pfread {Usage: pfread pf}
    pfwrite {Usage: pfwrite pf filename}
    str2epoch {Usage: str2epoch string}
    strdate {Usage: strdate epoch}
    strtime {Usage: strtime epoch}
    strydtime {Usage: strydtime epoch}
    yearday {Usage: yearday epoch}
}

set ::kelwin_usage [concat $::kelsh_usage {
    db2gr {Usage: db2gr element dbptr xexpr yexpr [ subset ] }
    dbresp2gr {Usage: dbresp2gr element dbptr}
}]

# The commands the shell (kelsh or kelwin) registers, from the lists it registers them from.
proc registered_commands {shell} {
    split [string trim [exec $::env(SHELL_COMMAND_NAMES) $shell]] \n
}

# The table holds exactly the commands the shell registers. Each exists in the global namespace
# as itself (not a proc, not imported from a package) and answers with its own usage text, so
# no package initialised later replaced it.
proc check_registered {table shell} {
    check "each command listed once" {llength [dict keys $table]} [expr {[llength $table] / 2}]
    set registered [registered_commands $shell]
    set listed [dict keys $table]
    check "registered commands missing from the table" {
        lmap c $registered { if {$c in $listed} continue; set c }
    } {}
    check "listed commands the shell does not register" {
        lmap c $listed { if {$c in $registered} continue; set c }
    } {}
    foreach {cmd text} $table {
        check "$cmd registered" {info commands ::$cmd} ::$cmd
        check "$cmd is no proc" {info procs ::$cmd} {}
        check "$cmd not imported" {namespace origin ::$cmd} ::$cmd
        set call [expr {$cmd eq "dbinvalid" ? [list $cmd extra] : [list $cmd]}]
        check_error "$cmd usage" {uplevel #0 $call} $text
    }
}
