// How a program meets another program's row moves. Once a process knows that another program
// moved rows of a table (packrows, dbdelete, a mark and a pack), every row number its view of the
// table had is refused until the database is closed and opened again; and a read that ran while
// rows moved may have met rows twice or not at all, without a refusal. So a program that reads
// tables runs its read through read_unmoved: the database is opened again when a move is known
// before the read, and after the read a look tells whether rows moved under it; if so, the
// database is opened again and the read runs once more. When rows moved under the second read
// too, the database is opened again under the tables' read locks and read a last time, as the
// checked reads end their tries: no other program moves or writes their rows meanwhile. Only a
// read that even so can't be had (a lock this process holds keeps it from waiting for the others;
// a file system that keeps no locks) ends with the engine's refusal in the error log, for the
// program to end with. Whether rows moved is asked of the engine (db_rows_moved), never read from
// its messages. Each read is a checked read (read_checked): another program's writes in place
// under it are not met half-way. A read only reads: it writes no table it reads (a write would
// wait for the locks of the last read, which this process holds).
#ifndef VORN_REREAD_HPP
#define VORN_REREAD_HPP

#include <functional>
#include <initializer_list>

#include "db.h"
#include "elog.h"

namespace vorn::db {

// The tables a read reads: those db names (a table; a view's base tables; at the database level
// every table of the database this process has open), or the named tables of db's database.
using Tables = std::initializer_list<const char *>;

// Another program moved rows of the tables under this process's view of them (db_rows_moved);
// with say, the first such table's refusal is logged.
inline bool rows_moved(Dbptr db, Tables tables = {}, bool say = false)
{
    if (tables.size() == 0)
        return db_rows_moved(db, say ? 1 : 0) == 1;
    for (const char *name : tables) {
        const Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
        if (t.table >= 0 && db_rows_moved(t, say ? 1 : 0) == 1)
            return true;
    }
    return false;
}

// Closes the database of db and opens it again by the path and with the permission it was opened
// with; db names the new database (its other parts kept: the tables of the schema keep their
// numbers, while views and every handle of the old database are gone). False after the
// engine's message, db then with dbINVALID parts.
bool open_again(Dbptr &db);

// Runs read() as one read of the tables (as read_unmoved names them) that gives what they held
// at one moment: run again from its start while another program wrote them meanwhile, and after
// a few tries under their read locks (db.h: reading beside other programs that write). What the
// runs that are not kept logged is dropped. read's answer; false after a message when others
// wrote them through every try.
bool read_checked(Dbptr db, Tables tables, const std::function<bool()> &read);

// How a read through read_unmoved ended.
enum class ReadEnd {
    read,   // it ran, and no row moved under it
    failed, // it failed of itself (its messages stay in the log)
    moved,  // rows moved under its last read too, its locks could not be had, or the database could
            // not be opened again: the engine's refusal, or why it could not be opened, is in the log
};

// The last read of read_unmoved: the read locks of the tables (as read_checked names them) taken
// through descriptors of their own, which outlast the database's (waiting for their writers, said
// after two seconds as other waits are), the database opened again under them with reopen, and
// read() run once as a checked read; the locks go when it ends. moved, with the refusal logged,
// when the locks can't be had or rows moved under it all the same.
ReadEnd read_held(Dbptr &db, Tables tables, const std::function<bool()> &read,
                  const std::function<bool(Dbptr &)> &reopen);

// Runs read() (false: it failed of itself) over the tables, at most three times, as the opening
// says. reopen(db) opens the database again (open_again, and whatever the caller keeps of the old
// one made anew: its handles, views, cached rows); false when it could not. What a read that rows
// moved under logged is dropped from the log.
template <class Read, class Reopen>
ReadEnd read_unmoved(Dbptr &db, Tables tables, Read &&read, Reopen &&reopen)
{
    const int mark = elog_mark();
    for (int runs = 0;;) {
        if (rows_moved(db, tables)) {
            elog_flush(0, mark);
            if (runs == 2)
                return read_held(
                    db, tables, [&] { return read(); }, [&](Dbptr &d) { return reopen(d); });
            if (!reopen(db))
                return ReadEnd::moved;
        }
        const bool ok = read_checked(db, tables, read);
        ++runs;
        if (!rows_moved(db, tables))
            return ok ? ReadEnd::read : ReadEnd::failed;
    }
}

template <class Read, class Reopen>
ReadEnd read_unmoved(Dbptr &db, Read &&read, Reopen &&reopen)
{
    return read_unmoved(db, {}, read, reopen);
}

template <class Read>
ReadEnd read_unmoved(Dbptr &db, Tables tables, Read &&read)
{
    return read_unmoved(db, tables, read, [](Dbptr &d) { return open_again(d); });
}

template <class Read>
ReadEnd read_unmoved(Dbptr &db, Read &&read)
{
    return read_unmoved(db, {}, read);
}

} // namespace vorn::db

#endif
