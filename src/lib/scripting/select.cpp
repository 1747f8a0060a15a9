// Database commands over rows: searching and evaluating expressions, writing rows to files
// and channels, sampling a table for display, saving views.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "script_internal.hpp"
#include "table_damage.hpp"
#include "wholefile.hpp"

using namespace vorn::script;

namespace {

// Implements the commands that search a table, evaluate an expression, write rows to a file or
// channel, sample columns and save a view. Each handler checks its arguments, turns them into a
// handle and values, does its work through the engine, and sets a Tcl result or reports the
// failure. The two commands that write files go through WholeFile, whose commit is the last step,
// so leaving early means the output is not put in place. dbselect goes furthest: it prepares its
// items, gathers the text of every row in memory, and only then opens the output.
int dbfind_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 5 && a.size() != 6)
        return usage(interp, "Usage: dbfind db first backwards expression [n]");
    int n = 0, first, backwards;
    Dbptr db;
    if ((a.size() == 6 && !a.integer(interp, 5, n)) || !a.db(interp, 1, db) ||
        !a.integer(interp, 2, first))
        return TCL_ERROR;
    int count = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID)
        return fail(interp);
    // A negative start means row 0, in both directions.
    if (first < 0)
        first = 0;
    if (!a.integer(interp, 3, backwards))
        return TCL_ERROR;
    Compiled ex;
    if (!ex.compile(db, a[4], 0))
        return fail(interp, "expression failed to compile");
    // n true rows are skipped; the scan stops at the next one.
    int found = -1, rc = 0;
    // With true rows 2, 5 and 9, first 0 and n 1, row 2 lowers n to 0 and row 5 is the answer.
    // Going backwards from 9 with n 1 also gives 5.
    const int step = backwards != 0 ? -1 : 1;
    for (int r = first; backwards != 0 ? r >= 0 : r < count; r += step) {
        db.record = r;
        ExprValue v(ex.type);
        rc = dbex_eval(db, ex.tree, 1, v.raw);
        if (rc < 0)
            break;
        if (rc > 0 && n-- == 0) {
            found = r;
            break;
        }
    }
    if (rc < 0)
        return fail(interp);
    // The result stays -1 when the scan ends without enough true rows; that is a normal answer,
    // not an error.
    return set_int_result(interp, found);
}

int dbeval_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3 && a.size() != 4)
        return usage(interp, "Usage: dbeval db expression [type]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    // Zero leaves the type to the expression. Either way ex.type, not want, decides below which
    // member of the value is read.
    int want = 0;
    if (a.size() == 4) {
        want = dbstring2code(a.raw(3));
        // Only value types can be asked for (another code would stop the compiler).
        if (want < dbBOOLEAN || want > dbSTRING)
            return error(interp, std::string("dbeval: bad type ") + a.raw(3));
    }
    Compiled ex;
    if (!ex.compile(db, a[2], want))
        return fail(interp, "expression failed to compile");
    ExprValue v(ex.type);
    if (dbex_eval(db, ex.tree, 1, v.raw) < 0)
        return fail(interp);
    switch (ex.type) {
    case dbBOOLEAN: set_result(interp, v.i ? "true" : "false"); break;
    case dbINTEGER:
    case dbYEARDAY: set_int_result(interp, v.i); break;
    case dbREAL: set_result(interp, print_double(v.d)); break;
    // Times get seven decimals in fixed notation, while other reals go through print_double.
    case dbTIME: set_result(interp, format_double("%.7lf", v.d)); break;
    case dbSTRING: set_result(interp, v.s != nullptr ? v.s : ""); break;
    case dbINVALID: set_result(interp, "dbINVALID"); break;
    default: set_result(interp, "UNKNOWN"); break;
    }
    return TCL_OK;
}

// The output of dbselect replaces the file whole once every row is written: a failure leaves
// the old file as it was. Devices and pipes are written in place; a link at the name is refused.
class Output {
public:
    // Keeps the pointer, not a copy, so the path must outlive this object.
    explicit Output(const char *path) : path_(path), file_(path) {}

    FILE *open()
    {
        FILE *fp = file_.open();
        if (fp == nullptr)
            elog_log(1, "Can't open %s for output", path_);
        return fp;
    }

    // Must be called after the last write; without it the rows do not take the file's name. A
    // failure is logged here, so the caller has only to report it.
    bool finish()
    {
        if (file_.commit() != vorn::WholeFile::Result::ok) {
            elog_log(1, "Can't write %s", path_);
            return false;
        }
        return true;
    }

private:
    const char *path_;
    vorn::WholeFile file_;
};

// select_rows tells the two kinds apart by ex.tree: when it is null the item is a field. type
// sizes the value of an expression, while a field's type is learned again with each read.
struct Item {
    Compiled ex;   // an expression, or
    Dbptr field{}; // a field
    int type = 0;
    RowSource rows;
};

// What dbselect writes: its items, how, and the text of the rows.
struct Selection {
    // A reference, because reading a row changes the items: the record in field and what rows
    // keeps.
    std::vector<Item> &items;
    bool strip_blanks, times;
    std::string separator;
    std::string text;
};

// The text of every row of db (a read that may be made again: it begins afresh).
int select_rows(Dbptr db, void *p)
{
    Selection &sel = *static_cast<Selection *>(p);
    sel.text.clear();
    int count = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID)
        return dbINVALID;
    std::string line;
    std::string_view text;
    int ftype = 0;
    for (int r = 0; r < count; ++r) {
        line.clear();
        for (size_t k = 0; k < sel.items.size(); ++k) {
            Item &it = sel.items[k];
            if (it.ex.tree != nullptr) {
                db.record = r;
                ExprValue v(it.type);
                // A failed evaluation is an error, never a stale value in the output.
                if (dbex_eval(db, it.ex.tree, 0, v.raw) < 0)
                    return dbINVALID;
                // The index is held within the table; a type outside it takes entry 0, which the
                // default case below does not use.
                const char *format = DbtFormat[it.type >= 0 && it.type <= dbSTRING ? it.type : 0];
                switch (it.type) {
                case dbBOOLEAN: line += format_text(format, v.i ? "true" : "false"); break;
                case dbINTEGER:
                case dbYEARDAY: line += format_int(format, v.i); break;
                case dbREAL: line += format_double(format, v.d); break;
                case dbTIME:
                    if (sel.times) {
                        // strydtime returns a new string that must be freed here, as in the field
                        // branch below.
                        char *s = strydtime(v.d);
                        line += s;
                        std::free(s);
                    } else {
                        line += format_double(format, v.d);
                    }
                    break;
                case dbSTRING: line += format_text(format, v.s != nullptr ? v.s : ""); break;
                default: line += "**INVALID**"; break;
                }
            } else {
                it.field.record = r;
                // text points at bytes that hold only until the next engine call, so they are
                // added to the line before the next item is read.
                if (!it.rows.read(it.field, text, ftype, true))
                    return dbINVALID;
                // The order of these tests matters: a link field is turned into a handle list and,
                // with -t, a time into a date even when -b is given. Blank stripping reaches the
                // remaining fields, and expression values are not stripped at all.
                if (ftype == dbDBPTR) {
                    line += dbptr_text(text);
                } else if (sel.times && ftype == dbTIME) {
                    double t = 0.0;
                    // A time field is read as text, so it has to become a number before strydtime
                    // can format it.
                    dbd2c(text.data(), static_cast<int>(text.size()), dbTIME, &t);
                    char *s = strydtime(t);
                    line += s;
                    std::free(s);
                } else if (sel.strip_blanks) {
                    line += strip_view(text);
                } else {
                    line += text;
                }
            }
            if (k + 1 < sel.items.size())
                line += sel.separator;
        }
        line += '\n';
        sel.text += line;
    }
    return 0;
}

int dbselect_body(Tcl_Interp *interp, Args &a)
{
    static const char use[] = "Usage: dbselect [-b] [-F separator] [-t] filename db [field ...]";
    bool strip_blanks = false, times = false;
    std::string separator = " ";
    int i = 1;
    // Options end at the first argument without a dash. For "dbselect -F , out db sta", -F takes
    // the comma as its value and the loop stops with i at 3: out is the file, argument 4 the
    // handle, and fields start at 5.
    for (; i < a.size() && a.raw(i)[0] == '-'; ++i) {
        switch (a.raw(i)[1]) {
        case 'b': strip_blanks = true; break;
        case 't': times = true; break;
        case 'F':
            if (++i >= a.size())
                return usage(interp, use);
            separator = a[i];
            break;
        default: return usage(interp, use);
        }
    }
    if (a.size() - i < 2)
        return usage(interp, use);
    const char *file = a.path(i);
    Dbptr db;
    if (!a.db(interp, i + 1, db))
        return TCL_ERROR;

    std::vector<std::string> names;
    for (int k = i + 2; k < a.size(); ++k)
        names.emplace_back(a[k]);
    // Without field names every field of the table is written, in table order.
    if (names.empty()) {
        int nfields = 0;
        Dbptr t = db;
        t.record = dbALL;
        if (dbquery(t, dbFIELD_COUNT, &nfields) == dbINVALID)
            return fail(interp);
        for (int f = 0; f < nfields; ++f) {
            t.field = f;
            char *name = nullptr;
            if (dbquery(t, dbFIELD_NAME, &name) == dbINVALID)
                return fail(interp);
            names.emplace_back(name);
        }
    }
    // Everything is compiled and looked up before the file is touched.
    std::vector<Item> items(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        Item &it = items[k];
        // A name that is not an expression must be a field; asking its type at once turns an
        // unknown name into an error here, before any row is read.
        if (dbis_expression(names[k].c_str())) {
            if (!it.ex.compile(db, names[k].c_str(), 0))
                return fail(interp);
            it.type = it.ex.type;
        } else {
            it.field = dblookup(db, nullptr, nullptr, names[k].c_str(), nullptr);
            if (dbquery(it.field, dbFIELD_TYPE, &it.type) == dbINVALID)
                return fail(interp);
        }
    }
    // Nothing is written out of a damaged table; the rows as the table held them at one moment
    // (read again whole when another program's edit came meanwhile), then written out.
    int count = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID || !vorn::db::rows_whole(db))
        return fail(interp);
    Selection sel{items, strip_blanks, times, separator, {}};
    // sel.text is complete once this succeeds, so a failed read ends the command before the output
    // is opened.
    if (dbread_checked(db, select_rows, &sel) == dbINVALID)
        return fail(interp);
    Output out(file);
    FILE *fp = out.open();
    if (fp == nullptr)
        return fail(interp);
    // A table without rows gives an empty text; the write of 0 bytes succeeds and an empty file is
    // the result.
    if (std::fwrite(sel.text.data(), 1, sel.text.size(), fp) != sel.text.size()) {
        elog_log(1, "Can't write %s", file);
        return fail(interp);
    }
    return out.finish() ? TCL_OK : fail(interp);
}

// On failure the interpreter already holds Tcl's own message, so callers return TCL_ERROR without
// adding one.
int set_element(Tcl_Interp *interp, const char *array, const std::string &key, const std::string &value)
{
    return Tcl_SetVar2(interp, array, key.c_str(), value.c_str(), TCL_LEAVE_ERR_MSG) != nullptr ? TCL_OK
                                                                                                 : TCL_ERROR;
}

// Fills two arrays keyed by table name and field name run together, such as arrivalsta: widthvar
// gets a display width and nullvar 1 if the sampled values were all null, else 0. Both rest on a
// sample, so a longer or non-null value may exist in a row that was not looked at.
int dbsample_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 4)
        return usage(interp, "Usage: dbsample dbptr widthvar nullvar");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    db.field = db.record = dbALL;
    int count = 0, nfields = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID || dbquery(db, dbFIELD_COUNT, &nfields) == dbINVALID)
        return fail(interp);
    // At most the first 1500 rows are considered and about 200 of them read. 1000 rows give step
    // 5, so rows 0, 5, 10 and on; 5000 rows give range 1500 and step 7.5, so rows 0, 7, 15, 22;
    // 150 rows are all read.
    const int range = count < 1500 ? count : 1500;
    const double step = range > 199 ? range / 200.0 : 1.0;

    struct Column {
        Dbptr field;
        std::string null_text;
        bool all_null = true;
        bool time = false;
        int width = 0;
    };
    std::vector<Column> cols(static_cast<size_t>(nfields));
    std::string text;
    for (int f = 0; f < nfields; ++f) {
        Column &c = cols[static_cast<size_t>(f)];
        c.field = db;
        c.field.field = f;
        // The null record gives the text that stands for no value in this column. It loses its
        // trailing blanks, as the sampled values do below, or the two would not compare equal.
        c.field.record = dbNULL;
        int type = 0;
        if (!read_field(c.field, text, type))
            return fail(interp);
        c.null_text = std::string(strip_trailing(text));
        c.time = type == dbTIME;
        // Time columns get a fixed width of 30, which sampled values do not change.
        c.width = c.time ? 30 : 0;
        // With no rows there is nothing to sample: the width is the field's own size, for times
        // too, and the column is not reported as null.
        if (count == 0) {
            c.all_null = false;
            if (dbquery(c.field, dbFIELD_SIZE, &c.width) == dbINVALID)
                return fail(interp);
        }
    }
    for (double r = 0.0; r < range; r += step) {
        for (Column &c : cols) {
            c.field.record = static_cast<int>(r);
            int type = 0;
            if (!read_field(c.field, text, type))
                return fail(interp);
            const std::string_view cut = strip_trailing(text);
            // Null values do not count towards the width, so a long null text does not widen a
            // column of short values.
            if (cut != c.null_text) {
                c.all_null = false;
                if (!c.time && static_cast<int>(cut.size()) > c.width)
                    c.width = static_cast<int>(cut.size());
            }
        }
    }
    char *table = nullptr;
    if (dbquery(db, dbTABLE_NAME, &table) == dbINVALID)
        return fail(interp);
    const std::string prefix = table;
    for (Column &c : cols) {
        char *name = nullptr;
        if (dbquery(c.field, dbFIELD_NAME, &name) == dbINVALID)
            return fail(interp);
        // A column with nothing but nulls in the sample has no measured width, so the field's size
        // is used instead.
        if (c.all_null && dbquery(c.field, dbFIELD_SIZE, &c.width) == dbINVALID)
            return fail(interp);
        // A variable that can't take an element (a scalar, say) is an error, not success.
        const std::string key = from_table(prefix + name);
        // One is added to the width: a longest value of 4 characters gives 5.
        if (set_element(interp, a.raw(2), key, std::to_string(c.width + 1)) != TCL_OK ||
            set_element(interp, a.raw(3), key, c.all_null ? "1" : "0") != TCL_OK)
            return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int dbsave_view_body(Tcl_Interp *interp, Args &a)
{
    static const char use[] = "Usage: dbsave_view [-f] db name";
    const bool force = a.size() == 4 && a.is(1, "-f");
    if (a.size() != 3 && !force)
        return usage(interp, use);
    Dbptr db;
    if (!a.db(interp, force ? 2 : 1, db))
        return TCL_ERROR;
    const char *name = a[force ? 3 : 2];
    const Dbptr named = dblookup(db, nullptr, name, nullptr, nullptr);
    int is_view = 0;
    // A name already held by a view may be used again; a base table's name is refused even with
    // -f.
    if (named.table >= 0 && dbquery(named, dbTABLE_IS_VIEW, &is_view) != dbINVALID && is_view == 0)
        return error(interp, std::string(name) + " is the name of a base table and can't be used for a view");
    char *dbname = nullptr, *dbpath = nullptr;
    if (dbquery(db, dbDATABASE_NAME, &dbname) == dbINVALID || dbquery(db, dbDBPATH, &dbpath) == dbINVALID)
        return fail(interp);
    char path[PATH_MAX];
    const bool exists = find_path(dbname, name, dbpath, path, sizeof path) == 0;
    // find_path fills in path also when no such file exists yet, and an empty path means it did
    // not fit. This has to be settled before path is used in a message or opened.
    if (path[0] == '\0') {
        elog_log(0, "Can't save view %s: path too long\n", name);
        return fail(interp);
    }
    const std::string already = std::string(path) + " already exists.\n";
    if (exists && !force)
        return error(interp, already);
    // Without -f the file is linked in only if the name is still free then, and never replaces
    // anything; with -f it replaces the old file. Either way a view not written whole never
    // takes the name (it would read later as a shorter one), and a link planted there is never
    // followed.
    vorn::WholeFile out(path, force ? 0 : vorn::WholeFile::new_file);
    FILE *fp = out.open();
    // The name can be taken after find_path looked, so EEXIST gets the same answer as the earlier
    // test. errno is read before any other call can change it.
    if (fp == nullptr && errno == EEXIST)
        return error(interp, already);
    if (fp == nullptr) {
        elog_log(1, "Can't open %s to save view\n", path);
        return fail(interp);
    }
    // Returning here skips the commit, so a partly written view does not appear under the name.
    if (dbwrite_view(db, fp) != 0)
        return fail(interp);
    if (out.commit() != vorn::WholeFile::Result::ok) {
        if (errno == EEXIST)
            return error(interp, already);
        elog_log(1, "Can't close saved view '%s'\n", path);
        return fail(interp);
    }
    return TCL_OK;
}

int db2pipe_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() < 3)
        return usage(interp, "Usage: db2pipe db file [record# ...]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    int mode = 0;
    // Tcl_GetChannel leaves its own message when the name is not a channel.
    Tcl_Channel chan = Tcl_GetChannel(interp, a.raw(2), &mode);
    if (chan == nullptr)
        return TCL_ERROR;
    if ((mode & TCL_WRITABLE) == 0)
        return error(interp, std::string("\"") + a.raw(2) + "\" wasn't opened for writing");
    std::vector<int> records;
    for (int i = 3; i < a.size(); ++i) {
        int r;
        if (!a.integer(interp, i, r))
            return TCL_ERROR;
        // A row goes to the channel by its number: one the door for row numbers refuses, or none
        // at all, would name another row or none there.
        Dbptr row = db;
        row.field = dbALL;
        row.record = r;
        // With field set to dbALL a good row resolves to record level; any other level means the
        // number names no row. All numbers are checked before anything is written.
        if (dbresolve(row, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != dbRECORD)
            return fail(interp);
        records.push_back(r);
    }
    // Without record numbers the caller's own handle is written. Otherwise a temporary view holds
    // the rows in the order given, so 7 3 puts row 7 first.
    const Dbptr view = records.empty() ? db : rows_view(db, records);
    if (db_failed(view))
        return fail(interp);
    // The view goes to the channel through its own buffer, after what the script wrote.
    char *bytes = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&bytes, &size);
    const int rc = mem != nullptr ? dbwrite_view(view, mem) : dbINVALID;
    // The buffer pointer and size of open_memstream can be relied on only after a flush or close,
    // so the stream is closed before they are used.
    if (mem != nullptr)
        std::fclose(mem);
    // Only the view made here is freed; without record numbers view is the script's handle and
    // must stay.
    if (!records.empty())
        dbfree(view);
    if (rc != 0) {
        // The buffer belongs to this function once the stream is closed and must be freed on the
        // failure path too; if no stream was opened it is null, which free accepts.
        std::free(bytes);
        return fail(interp);
    }
    // The first flush sends out what the script had left in the channel. The last one makes a
    // write error show up in this command instead of at some later use of the channel.
    const bool written = Tcl_Flush(chan) == TCL_OK &&
                         Tcl_Write(chan, bytes, static_cast<int>(size)) == static_cast<int>(size) &&
                         Tcl_Flush(chan) == TCL_OK;
    std::free(bytes);
    if (!written)
        return error(interp, std::string("error writing \"") + a.raw(2) + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()));
    return TCL_OK;
}

} // namespace

KELSH_OBJ_COMMAND(Tcl_dbfind, dbfind_body)
KELSH_OBJ_COMMAND(Tcl_dbeval, dbeval_body)
KELSH_OBJ_COMMAND(Tcl_dbselect, dbselect_body)
KELSH_OBJ_COMMAND(Tcl_dbsample, dbsample_body)
KELSH_OBJ_COMMAND(Tcl_dbsave_view, dbsave_view_body)
KELSH_OBJ_COMMAND(Tcl_db2pipe, db2pipe_body)
