// Database commands that make views: joins, theta joins, subsets, sorts, groups, sever and
// the rows without a partner; flatview, schema text, join tables and matching rows.
#include <cstring>
#include <string>
#include <vector>

#include "elog.h"
#include "script_internal.hpp"

using namespace vorn::script;

namespace {

// Key arguments: a field name for both tables, or left#right. The argument is read, never
// cut in place (argv aliases the script's literals).
struct Keys {
    // These strings own the characters that k1 and k2 point to, so they must not change or go away
    // while the lists are in use.
    std::vector<std::string> left, right;
    Tbl *k1 = nullptr, *k2 = nullptr;

    // Reads the arguments from index from to the end. "sta" gives sta on both sides, and
    // "sta#station" gives sta on the left and station on the right. The first # splits, so a
    // second one stays in the right-hand name.
    Keys(Args &a, int from)
    {
        for (int i = from; i < a.size(); ++i) {
            const std::string s = a[i];
            const size_t hash = s.find('#');
            left.push_back(hash == std::string::npos ? s : s.substr(0, hash));
            right.push_back(hash == std::string::npos ? s : s.substr(hash + 1));
        }
        // With no key arguments both lists stay null, which first() and second() pass on as no
        // list at all.
        if (left.empty())
            return;
        k1 = newtbl(static_cast<int>(left.size()));
        k2 = newtbl(static_cast<int>(right.size()));
        // A second loop on purpose: the vectors must have stopped growing before pointers are
        // taken, because growth moves the strings, and short text can be stored inside the string
        // object itself.
        for (size_t i = 0; i < left.size(); ++i) {
            pushtbl(k1, left[i].data());
            pushtbl(k2, right[i].data());
        }
    }
    // The lists are freed without an element function, since the names belong to the vectors.
    ~Keys()
    {
        if (k1 != nullptr)
            freetbl(k1, nullptr);
        if (k2 != nullptr)
            freetbl(k2, nullptr);
    }
    // A copy would hold the same list pointers and free them twice.
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    // What the engine takes: the lists, or none so that it finds the keys itself.
    Tbl **first() { return k1 != nullptr ? &k1 : nullptr; }
    Tbl **second() { return k2 != nullptr ? &k2 : nullptr; }
    // Writes the keys in one normal form for comparing calls: "sta" and "sta#sta" both give
    // "sta#sta ", and no keys give an empty string. Order counts.
    std::string text() const
    {
        std::string t;
        for (size_t i = 0; i < left.size(); ++i)
            t += left[i] + "#" + right[i] + " ";
        return t;
    }
};

int dbjoin_body(Tcl_Interp *interp, Args &a)
{
    static const char use[] = "Usage: dbjoin [-o] db1 db2 [field ...]\n";
    // Also used as a number: when -o is present, outer is 1 and each later argument index moves up
    // by one.
    const int outer = a.is(1, "-o") ? 1 : 0;
    if (a.size() < 3 + outer)
        return usage(interp, use);
    Dbptr db1, db2;
    if (!a.db(interp, 1 + outer, db1) || !a.db(interp, 2 + outer, db2))
        return TCL_ERROR;
    // Must stay alive through the dbjoin call, because the engine receives pointers to its lists.
    Keys keys(a, 3 + outer);
    return dbset_result(interp, dbjoin(db1, db2, keys.first(), keys.second(), outer, nullptr, nullptr));
}

int dbtheta_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3 && a.size() != 4)
        return usage(interp, "Usage: dbtheta dbptr1 dbptr2 [expression]");
    Dbptr db1, db2;
    if (!a.db(interp, 1, db1) || !a.db(interp, 2, db2))
        return TCL_ERROR;
    // An empty expression argument counts as none, so a script can pass one unconditionally and
    // get the same call as with three words.
    const char *expr = a.size() == 4 && a.raw(3)[0] != '\0' ? a[3] : nullptr;
    return dbset_result(interp, dbtheta(db1, db2, expr, 0, nullptr));
}

int dbsubset_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbsubset db expression");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return dbset_result(interp, dbsubset(db, a[2], nullptr));
}

// A new list of the names from argument from on (the strings stay the arguments').
Tbl *names_from(Args &a, int from)
{
    // Asks for room for at least one entry, even when there are no names. The caller frees the
    // list without an element function and must do so before the arguments go away.
    Tbl *t = newtbl(a.size() > from ? a.size() - from : 1);
    for (int i = from; i < a.size(); ++i)
        pushtbl(t, const_cast<char *>(a[i]));
    return t;
}

int dbsort_body(Tcl_Interp *interp, Args &a)
{
    static const char use[] = "Usage: dbsort [-r] [-u] db [fields ..]";
    // Only these two words are options: a handle list may begin with "-" too.
    int flags = 0, i = 1;
    for (; i < a.size() && (a.is(i, "-r") || a.is(i, "-u")); ++i)
        flags |= a.is(i, "-r") ? 1 : 2;
    if (i >= a.size())
        return usage(interp, use);
    Dbptr db;
    if (!a.db(interp, i, db))
        return TCL_ERROR;
    // Widens the handle to the whole table, so a handle that pointed at one row or field still
    // sorts everything.
    db.field = db.record = dbALL;
    // Nothing follows the database, so the table's primary key is the sort order. If that key
    // can't be found, the command fails before any sort.
    if (i + 1 == a.size()) {
        Tbl *primary = nullptr;
        if (dbquery(db, dbPRIMARY_KEY, &primary) == dbINVALID)
            return fail(interp);
        return dbset_result(interp, dbsort(db, primary, flags, nullptr));
    }
    Tbl *keys = names_from(a, i + 1);
    // The result is held so that the key list can be freed after the sort has used it and before
    // the command returns.
    const Dbptr sorted = dbsort(db, keys, flags, nullptr);
    freetbl(keys, nullptr);
    return dbset_result(interp, sorted);
}

int dbgroup_body(Tcl_Interp *interp, Args &a)
{
    // Four words are the least: the command, the database, the type number and one field to group
    // by.
    if (a.size() < 4)
        return usage(interp, "Usage: dbgroup db type field [field ..]");
    Dbptr db;
    int type;
    if (!a.db(interp, 1, db) || !a.integer(interp, 2, type))
        return TCL_ERROR;
    // As in dbsort, a handle to a single row or field is widened to the whole table first.
    db.field = db.record = dbALL;
    Tbl *fields = names_from(a, 3);
    const Dbptr groups = dbgroup(db, fields, nullptr, type);
    freetbl(fields, nullptr);
    return dbset_result(interp, groups);
}

int dbsever_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbsever db table");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return dbset_result(interp, dbsever(db, a[2], nullptr));
}

} // namespace

// A one-table view of db's table holding the given rows, in order.
Dbptr vorn::script::rows_view(Dbptr db, const std::vector<int> &records)
{
    char *name = nullptr;
    if (dbquery(db, dbTABLE_NAME, &name) == dbINVALID)
        return dbinvalid();
    // A list of the one table name, needed just for making the view and freed whether or not that
    // worked.
    Tbl *one = strtbl(name, nullptr);
    const Dbptr view = dbtbl2view(db, nullptr, one);
    freetbl(one, nullptr);
    if (db_failed(view))
        return view;
    for (const int r : records) {
        db.record = r;
        // A view row is a reference to a base row, taken from db as it now points at r. If one
        // can't be added, the partly filled view is freed, so callers get every row or none.
        if (dbadd(view, reinterpret_cast<const char *>(dbref(db))) < 0) {
            dbfree(view);
            return dbinvalid();
        }
    }
    return view;
}

namespace {

int dbnojoin_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() < 3)
        return usage(interp, "Usage: dbnojoin db1 db2 [field ...]\n");
    Dbptr db1, db2;
    if (!a.db(interp, 1, db1) || !a.db(interp, 2, db2))
        return TCL_ERROR;
    Keys keys(a, 3);
    Tbl *nomatch = nullptr;
    // An ordinary inner join whose by-product is wanted: nomatch receives the db1 rows that found
    // no partner.
    const Dbptr joined = dbjoin(db1, db2, keys.first(), keys.second(), 0, &nomatch, nullptr);
    // Tests the database field alone. A join handle that db_failed would reject but that still has
    // a database is not an error here, as its list of unmatched rows may be just what was asked
    // for.
    if (joined.database == dbINVALID) {
        if (nomatch != nullptr)
            freetbl(nomatch, nullptr);
        return dbset_result(interp, joined);
    }
    std::vector<int> records;
    // The list stores record numbers in its pointer slots, not pointers to numbers, hence the cast
    // through intptr_t. They are copied out before the list is freed.
    for (int i = 0; nomatch != nullptr && i < maxtbl(nomatch); ++i)
        records.push_back(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(nomatch, i))));
    if (nomatch != nullptr)
        freetbl(nomatch, nullptr);
    // The join itself is only the way to the unmatched rows; no script can reach it.
    if (!db_failed(joined))
        dbfree(joined);
    // Every row has a partner: the command fails, with whatever the log holds.
    if (records.empty())
        return dbset_result(interp, dbinvalid());
    // Record numbers refer to the first table, so the view is built on db1.
    return dbset_result(interp, rows_view(db1, records));
}

int flatview_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: flatview dbptr output");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return flatview(db, a.path(2), 0) != 0 ? fail(interp) : TCL_OK;
}

int dbcompile_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbcompile dbptr string");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    return dbcompile(db, name_or_null(a[2])) != 0 ? fail(interp) : TCL_OK;
}

int dbjoin_tables_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 2)
        return usage(interp, "Usage: dbjoin_tables dbptr");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    Tbl *names = dbfind_join_tables(db);
    std::string out;
    for (int i = 0; i < maxtbl(names); ++i) {
        // A space goes before each name, so a nonempty reply starts with one. Tcl's list commands
        // skip it, but a plain string comparison would see it.
        out += ' ';
        out += static_cast<const char *>(gettbl(names, i));
    }
    // Frees the list but not the names, which belong to the database.
    freetbl(names, nullptr);
    set_result(interp, out);
    return TCL_OK;
}

// The matching state of one hook name, with what it was made for: the engine keeps the key
// lists and index of its first call, so a call for other tables or keys starts afresh.
struct HookCell {
    Hook *hook = nullptr;
    // The databases and tables the hook was built for; dbINVALID until the first call fills them
    // in.
    int db1 = dbINVALID, t1 = dbINVALID, db2 = dbINVALID, t2 = dbINVALID;
    std::string keys;
};

// One registry for the whole process, keyed by hook name and made on first use. Cells stay in it
// between calls, so the matching state survives from one command to the next.
Arr *hooks = nullptr;

int dbmatches_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() < 4)
        return usage(interp, "Usage: dbmatches db1 db2 hook [field ...]\n");
    Dbptr db1, db2;
    if (!a.db(interp, 1, db1) || !a.db(interp, 2, db2))
        return TCL_ERROR;
    if (hooks == nullptr)
        hooks = newarr(nullptr);
    auto *cell = static_cast<HookCell *>(getarr(hooks, a[3]));
    if (cell == nullptr) {
        cell = new HookCell;
        setarr(hooks, a[3], cell);
    }
    Keys keys(a, 4);
    const std::string key_text = keys.text();
    // Record numbers are left out of the comparison on purpose: a script that steps through the
    // rows of db1 keeps its index. Changing the keys from "sta" to "sta#station" changes the text
    // and drops the state.
    if (cell->hook != nullptr && (cell->db1 != db1.database || cell->t1 != db1.table || cell->db2 != db2.database ||
                                  cell->t2 != db2.table || cell->keys != key_text))
        free_hook(&cell->hook);
    // Reached with a null hook on first use and after the release above, which counts on free_hook
    // clearing the pointer it is given. What the new state stands for is recorded before the
    // engine builds it.
    if (cell->hook == nullptr) {
        cell->db1 = db1.database;
        cell->t1 = db1.table;
        cell->db2 = db2.database;
        cell->t2 = db2.table;
        cell->keys = key_text;
    }
    Tbl *list = nullptr;
    // The engine gets the address of the cell's hook, so what it builds there is kept for the next
    // call. A negative count means failure.
    const int n = dbmatches(db1, db2, keys.first(), keys.second(), &cell->hook, &list);
    ListResult out;
    // The entries are record numbers held in pointer slots. They are turned into text before the
    // list is freed, and on failure the loop is skipped while the list is still released.
    for (int i = 0; n >= 0 && list != nullptr && i < maxtbl(list); ++i)
        out.element(std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(gettbl(list, i)))));
    if (list != nullptr)
        freetbl(list, nullptr);
    if (n < 0)
        return fail(interp);
    out.set(interp);
    return TCL_OK;
}

} // namespace

extern "C" Tbl *dbfind_join_tables(Dbptr db)
{
    // The caller gets a list in every case, empty when the table count can't be read, and frees it
    // without an element function.
    Tbl *names = newtbl(10);
    int count = 0;
    if (dbquery(db, dbTABLE_COUNT, &count) == dbINVALID)
        return names;
    for (int i = 0; i < count; ++i) {
        // A table would share its keys with itself, so it is left out.
        if (i == db.table)
            continue;
        const Dbptr other{db.database, i, dbALL, dbALL};
        char *name = nullptr;
        // Slots of freed views name nothing.
        if (dbquery(other, dbTABLE_NAME, &name) == dbINVALID || name == nullptr || name[0] == '\0')
            continue;
        Tbl *k1 = nullptr, *k2 = nullptr;
        // A return of 0 means the two tables can be joined. The key lists themselves aren't wanted
        // and are freed either way.
        if (dbfind_join_keys(db, other, &k1, &k2) == 0)
            pushtbl(names, name);
        if (k1 != nullptr)
            freetbl(k1, nullptr);
        if (k2 != nullptr)
            freetbl(k2, nullptr);
    }
    return names;
}

KELSH_OBJ_COMMAND(Tcl_dbjoin, dbjoin_body)
KELSH_OBJ_COMMAND(Tcl_dbtheta, dbtheta_body)
KELSH_OBJ_COMMAND(Tcl_dbsubset, dbsubset_body)
KELSH_OBJ_COMMAND(Tcl_dbsort, dbsort_body)
KELSH_OBJ_COMMAND(Tcl_dbgroup, dbgroup_body)
KELSH_OBJ_COMMAND(Tcl_dbsever, dbsever_body)
KELSH_OBJ_COMMAND(Tcl_dbnojoin, dbnojoin_body)
KELSH_OBJ_COMMAND(Tcl_flatview, flatview_body)
KELSH_OBJ_COMMAND(Tcl_dbcompile, dbcompile_body)
KELSH_OBJ_COMMAND(Tcl_dbjoin_tables, dbjoin_tables_body)
KELSH_OBJ_COMMAND(Tcl_dbmatches, dbmatches_body)
