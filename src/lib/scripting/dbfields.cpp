// Database commands on fields: reading and writing named fields, ranges of rows, the
// engine's metadata by code name.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "elog.h"
#include "row_door.hpp"
#include "script_internal.hpp"

using namespace vorn::script;

namespace vorn::script {

// Answers true whenever no cut can be shown: the tables hold no UTF-8, the text is plain ASCII, or
// the field's width can't be read. A false answer has already been logged, so the caller only has
// to give up the write.
bool fits_whole(Dbptr f, const char *field, std::string_view text)
{
    // Only a character of several bytes can be cut inside.
    const auto wide = [](unsigned char b) { return b >= 0x80; };
    if (!table_text_is_utf8() || std::none_of(text.begin(), text.end(), wide))
        return true;
    // The width must be proved positive before the cast, because a negative int would turn into a
    // huge size_t. The character in c is filled by the last test, so it is used only past this
    // point.
    int width = 0;
    std::string c;
    if (dbquery(f, dbFIELD_SIZE, &width) < 0 || width <= 0 || !cut_inside_character(text, static_cast<size_t>(width), c))
        return true;
    // A string_view need not end in a zero byte, which %s relies on, hence the copy.
    const std::string shown(text);
    elog_log(0, "Can't put '%s' into %s, a field of %d bytes: it would cut the character '%s' in half\n",
             shown.c_str(), field, width, c.c_str());
    return false;
}

// Converts one text value by the type of the field and writes it through db. The handle f only
// serves to ask for type and size; the write itself goes by field name. Returns what dbputv
// returns, or dbINVALID after logging a value that can't be converted.
int put_value(Tcl_Interp *interp, Dbptr db, Dbptr f, const char *field, const char *value, bool dbptr_as_list)
{
    int type = 0;
    // An unknown field is left to dbputv, which names it.
    if (f.field >= 0)
        dbquery(f, dbFIELD_TYPE, &type);
    const int len = static_cast<int>(std::strlen(value));
    auto refused = [&] {
        elog_log(0, "Can't convert '%s' for field %s\n", value, field);
        return dbINVALID;
    };
    switch (type) {
    case dbREAL:
    case dbBFLOAT:
    case dbBDOUBLE: {
        double d = 0.0;
        if (dbd2c(value, len, dbREAL, &d) < 0)
            return refused();
        return dbputv(db, nullptr, field, d, nullptr);
    }
    case dbTIME:
    case dbYEARDAY: {
        // The value -1 is stored as it stands and must be caught before the date scanner sees it.
        // Since atoi stops at the first character that is no digit, "-1.0" takes this path too.
        if (type == dbYEARDAY && std::atoi(value) == -1)
            return dbputv(db, nullptr, field, -1, nullptr);
        double t = 0.0;
        // Unreadable dates fail with the scanner's messages instead of storing a guess.
        if (zstr2epoch(value, &t) != 0)
            return refused();
        if (type == dbYEARDAY)
            return dbputv(db, nullptr, field, yearday(t), nullptr);
        return dbputv(db, nullptr, field, t, nullptr);
    }
    case dbSTRING: {
        // One byte more than the text, all zeros, so the converted string still ends properly when
        // all len characters are used.
        std::string text(static_cast<size_t>(len) + 1, '\0');
        dbd2c(value, len, dbSTRING, text.data());
        if (!fits_whole(f, field, text.c_str()))
            return dbINVALID;
        return dbputv(db, nullptr, field, text.c_str(), nullptr);
    }
    case dbDBPTR:
        if (dbptr_as_list) {
            Dbptr p;
            // get_db leaves its message in the interpreter. It is moved to the log and the result
            // cleared, so that the refusal is reported the same way as for the other types.
            if (!get_db(interp, value, p)) {
                elog_log(0, "%s\n", Tcl_GetStringResult(interp));
                Tcl_ResetResult(interp);
                return refused();
            }
            return dbputv(db, nullptr, field, p, nullptr);
        }
        [[fallthrough]];
    default: {
        int v = 0;
        // Type 0 means that no type was found, so nothing is converted and the call below runs
        // with 0 just to let dbputv report the field.
        if (type != 0 && dbd2c(value, len, dbINTEGER, &v) < 0)
            return refused();
        return dbputv(db, nullptr, field, v, nullptr);
    }
    }
}

} // namespace vorn::script

namespace {

// A record argument: a number, dbNULL, dbSCRATCH, or (where allowed) an empty text that
// keeps the handle's record. Otherwise the interpreter's integer message.
bool get_record(Tcl_Interp *interp, Args &a, int i, bool empty_keeps, int &record)
{
    // The number is tried first, and its failure leaves a message in the interpreter. A false
    // return keeps that message as the command's error; the accepted words have to clear it. Empty
    // text assigns nothing to record, so the caller loads it with the handle's record beforehand.
    if (a.integer(interp, i, record))
        return true;
    const char *text = a.raw(i);
    if (std::strcmp(text, "dbNULL") == 0)
        record = dbNULL;
    else if (std::strcmp(text, "dbSCRATCH") == 0)
        record = dbSCRATCH;
    else if (!(empty_keeps && text[0] == '\0'))
        return false;
    Tcl_ResetResult(interp);
    return true;
}

int dbgetv_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() < 5)
        return usage(interp, "Usage: dbgetv dbptr table record field [field ...]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    int record = db.record;
    if (!get_record(interp, a, 3, true, record))
        return TCL_ERROR;
    db.record = record;
    // A table argument of "0" skips the lookup and keeps the table the handle already points to.
    if (!a.is(2, "0") && !lookup_table(db, a[2]))
        return fail(interp);
    ObjList out;
    // Kept from row to row: a loop over a table's rows resolves the first field once.
    static RowSource row;
    std::string_view bytes;
    int type = 0;
    for (int i = 4; i < a.size(); ++i) {
        const Dbptr f = a.field(i, db);
        // The first field that is unknown or unreadable ends the command. The values gathered so
        // far are put in the result before fail runs, and later fields are not tried.
        if (!field_found(f, db, a[i]) || !row.read(f, bytes, type)) {
            out.set(interp);
            return fail(interp);
        }
        out.push(type == dbDBPTR ? handle_obj(dbptr_of(bytes)) : a.value(i, strip_view(bytes)));
    }
    out.set(interp);
    return TCL_OK;
}

int dbputv_body(Tcl_Interp *interp, Args &a)
{
    // Four words come before the pairs, so a valid call has an even count: 6 words carry one pair,
    // 8 carry two, and 7 leave a field without its value.
    if (a.size() < 6 || a.size() % 2 != 0)
        return usage(interp, "Usage: dbputv dbptr table record field value [field value ...]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    int record = db.record;
    // Unlike in dbgetv, an empty record argument is an error here, so a write needs its row named
    // outright.
    if (!get_record(interp, a, 3, false, record))
        return TCL_ERROR;
    db.record = record;
    if (!a.is(2, "0") && !lookup_table(db, a[2]))
        return fail(interp);
    // One hold of the table for all the pairs: no other program's row move or write comes
    // between two of them. Every pair is tried; those before a failing one stay written.
    vorn::db::RowRunHold hold;
    if (hold.take(db) != 0)
        return fail(interp);
    int st = 0;
    for (int i = 4; i < a.size(); i += 2) {
        const Dbptr f = a.field(i, db);
        // The results are joined with OR, so a later success can't hide an earlier failure.
        st |= put_value(interp, db, f, a[i], a[i + 1], true);
    }
    return st != 0 ? fail(interp) : TCL_OK;
}

int dbaddv_body(Tcl_Interp *interp, Args &a)
{
    // There is no record argument, so pairs start at word 3 and a valid count is odd: 5 words
    // carry one pair, 7 carry two.
    if (a.size() < 5 || a.size() % 2 == 0)
        return usage(interp, "Usage: dbaddv dbptr table field value [field value ...]");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    if (!a.is(2, "0") && !lookup_table(db, a[2]))
        return fail(interp);
    // The null record is fetched before the scratch record is filled, so fields the script doesn't
    // name hold their null values and not leftovers from an earlier row.
    db.field = dbALL;
    db.record = dbNULL;
    if (dbget(db, nullptr) != 0)
        return fail(interp);
    db.record = dbSCRATCH;
    int st = 0;
    for (int i = 3; i < a.size(); i += 2) {
        const Dbptr f = a.field(i, db);
        st |= put_value(interp, db, f, a[i], a[i + 1], true);
    }
    // Up to here only the scratch record has changed. Leaving before dbaddchk means that one bad
    // value keeps the whole row out of the table.
    if (st != 0)
        return fail(interp);
    const int r = dbaddchk(db, nullptr);
    if (r < 0)
        return fail(interp);
    return set_int_result(interp, r);
}

// Takes over a string allocated with malloc, copies it and frees it. Null gives an empty string.
// Don't pass a pointer that something else still owns.
std::string owned(char *s)
{
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

// Works in two ways over the same range of rows: a compiled expression is evaluated and formatted
// for each row, or a field is read directly. With only five words, the field is the one the handle
// already points to.
int dbgetr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() < 5 || a.size() > 7)
        return usage(interp, "Usage: dbgetr dbptr convert_time record# #records [expression [format] ]");
    Dbptr db;
    int convert, first, count;
    if (!a.db(interp, 1, db) || !a.boolean(interp, 2, convert) || !a.integer(interp, 3, first) ||
        !a.integer(interp, 4, count))
        return TCL_ERROR;
    Compiled ex;
    const char *format = nullptr;
    if (a.size() >= 6) {
        const char *item = a[5];
        if (dbis_expression(item)) {
            if (!ex.compile(db, item, 0))
                return fail(interp, "expression failed to compile");
            if (a.size() == 7) {
                format = a[6];
                // The format comes from the script: it must print exactly this value.
                if (!format_fits(format, ex.type))
                    return error(interp, std::string("dbgetr: format '") + format + "' can't print a " +
                                             dbcode2string(ex.type) + " value");
            } else {
                // A type below 0 or above dbSTRING falls back to entry 0, so it is never used as
                // an index.
                format = DbtFormat[ex.type >= 0 && ex.type <= dbSTRING ? ex.type : 0];
            }
        } else {
            db = a.field(5, db);
        }
    }
    const bool expression = ex.tree != nullptr;
    std::string null_text;
    int ftype = 0;
    // The field's value in the null record is read once, with its trailing padding stripped, and
    // each row is compared with it. This read also supplies the field type that the loop goes by.
    if (!expression) {
        Dbptr n = db;
        n.record = dbNULL;
        if (!read_field(n, null_text, ftype))
            return fail(interp);
        null_text = std::string(strip_trailing(null_text));
    }
    ObjList out;
    // The count comes from the script, so the advance reservation stops at 65536 entries: a count
    // of 2000000000 costs no more up front than 65536 does.
    if (count > 0)
        out.reserve(static_cast<size_t>(std::min(count, 1 << 16)));
    std::string text;
    std::string_view bytes;
    RowSource rows;
    ColumnValues values(64);
    // Added as long long because the sum can pass the int range: 2000000000 + 2000000000 is
    // 4000000000. A count of zero or less runs no turn and gives an empty list. The range isn't
    // trimmed to the table; a row that fails to read ends the command.
    const long long end = static_cast<long long>(first) + count;
    for (long long r = first; r < end; ++r) {
        db.record = static_cast<int>(r);
        if (expression) {
            ExprValue v(ex.type);
            if (dbex_eval(db, ex.tree, 0, v.raw) < 0) {
                out.set(interp);
                return fail(interp);
            }
            switch (ex.type) {
            // The blank after "true" makes both words five characters wide.
            case dbBOOLEAN: text = format_text(format, v.i ? "true " : "false"); break;
            case dbINTEGER:
            case dbYEARDAY: text = format_int(format, v.i); break;
            // The default format is not used for reals: without a format from the script,
            // print_double chooses the digits. In the next case, convert takes precedence over any
            // format.
            case dbREAL: text = a.size() == 7 ? format_double(format, v.d) : print_double(v.d); break;
            case dbTIME: text = convert ? owned(strydtime(v.d)) : format_double(format, v.d); break;
            case dbSTRING: text = format_text(format, v.s != nullptr ? v.s : ""); break;
            default: text = "**INVALID**"; break;
            }
            out.push(text_obj(text));
        } else {
            int t = 0;
            if (!rows.read(db, bytes, t, true)) {
                out.set(interp);
                return fail(interp);
            }
            const std::string_view cut = strip_trailing(bytes);
            // This test comes before those on type, so a null time or database pointer gives an
            // empty value and not a date or a handle.
            if (cut == null_text) {
                out.push(values.get({}));
            } else if (ftype == dbDBPTR) {
                // Decoded from the full bytes and not from cut, which may have lost some of them
                // at the end.
                out.push(handle_obj(dbptr_of(bytes)));
            } else if (ftype == dbTIME && convert) {
                double e = 0.0;
                dbd2c(cut.data(), static_cast<int>(cut.size()), dbTIME, &e);
                out.push(values.get(owned(strydtime(e))));
            } else {
                out.push(values.get(cut));
            }
        }
    }
    out.set(interp);
    return TCL_OK;
}

int dbsetr_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 6)
        return usage(interp, "Usage: dbsetr db field first n expression");
    Dbptr db;
    int first, n;
    if (!a.db(interp, 1, db) || !a.integer(interp, 3, first) || !a.integer(interp, 4, n))
        return TCL_ERROR;
    int count = 0;
    if (dbquery(db, dbRECORD_COUNT, &count) == dbINVALID)
        return fail(interp);
    // Raised to 0 before the end is worked out, so the number of rows is kept: first -3 with n 5
    // covers rows 0 to 4.
    if (first < 0)
        first = 0;
    // The end is exclusive and trimmed to the table: with 10 rows, first 8 and n 5 give 13, cut to
    // 10, so rows 8 and 9 are set. A start past the last row sets nothing and still succeeds.
    long long end = static_cast<long long>(first) + n;
    if (end > count)
        end = count;
    // The write is part of the expression itself, as an assignment to the named field. It is
    // compiled even when the range is empty, so a bad expression fails in any case.
    const std::string text = std::string(a[2]) + " := " + a[5];
    Compiled ex;
    if (!ex.compile(db, text.c_str(), 0))
        return fail(interp, "dbsetr: expression failed to compile:" + text);
    int rc = 0;
    // Stops at the first row that fails; the rows before it have already been evaluated and are
    // not undone.
    for (long long r = first; rc >= 0 && r < end; ++r) {
        db.record = static_cast<int>(r);
        ExprValue v(ex.type);
        rc = dbex_eval(db, ex.tree, 1, v.raw);
    }
    return rc < 0 ? fail(interp) : TCL_OK;
}

enum class Answer { refused, integer, type, list, text, path };

// The group decides what kind of variable dbquery_body hands to dbquery: an int, a list pointer or
// a string pointer. A code placed in the wrong group would have its answer written into the wrong
// kind of variable. Codes not listed are refused.
Answer answer_of(int code)
{
    switch (code) {
    case dbDATABASE_IS_WRITEABLE:
    case dbTABLE_IS_TRANSIENT:
    case dbTABLE_IS_VIEW:
    case dbTABLE_IS_WRITEABLE:
    case dbFIELD_INDEX:
    case dbRECORD_SIZE:
    case dbVIEW_TABLE_COUNT:
    case dbUNIQUE_ID:
    case dbFIELD_SIZE:
    case dbTABLE_SIZE:
    case dbRECORD_COUNT:
    case dbFIELD_COUNT:
    case dbTABLE_COUNT:
    case dbDATABASE_COUNT: return Answer::integer;
    case dbFIELD_TYPE: return Answer::type;
    case dbSCHEMA_TABLES:
    case dbSCHEMA_FIELDS:
    case dbLINK_FIELDS:
    case dbVIEW_TABLES:
    case dbFIELD_TABLES:
    case dbTABLE_FIELDS:
    case dbFOREIGN_KEYS:
    case dbALTERNATE_KEY:
    case dbPRIMARY_KEY: return Answer::list;
    // File names and paths cross in the system encoding.
    case dbDATABASE_FILENAME:
    case dbTABLE_DIRNAME:
    case dbDBPATH:
    case dbTABLE_FILENAME:
    case dbDATABASE_NAME: return Answer::path;
    case dbTIMEDATE_NAME:
    case dbFIELD_BASE_TABLE:
    case dbFIELD_FORMAT:
    case dbFIELD_RANGE:
    case dbUNIQUE_ID_NAME:
    case dbFIELD_UNITS:
    case dbFORMAT:
    case dbFIELD_NAME:
    case dbTABLE_NAME:
    case dbSCHEMA_NAME:
    case dbFIELD_DETAIL:
    case dbTABLE_DETAIL:
    case dbDATABASE_DETAIL:
    case dbSCHEMA_DETAIL:
    case dbFIELD_DESCRIPTION:
    case dbTABLE_DESCRIPTION:
    case dbDATABASE_DESCRIPTION:
    case dbSCHEMA_DESCRIPTION: return Answer::text;
    default: return Answer::refused;
    }
}

int dbquery_body(Tcl_Interp *interp, Args &a)
{
    if (a.size() != 3)
        return usage(interp, "Usage: dbquery dbptr code");
    Dbptr db;
    if (!a.db(interp, 1, db))
        return TCL_ERROR;
    const int code = dbstring2code(a.raw(2));
    // A code must pass both tests, the range and the list in answer_of. A new query code numbered
    // outside this range stays refused even when it is listed there.
    const Answer kind = code >= dbDATABASE_IS_WRITEABLE && code <= dbDATABASE_COUNT ? answer_of(code) : Answer::refused;
    switch (kind) {
    case Answer::refused: return error(interp, "dbquery: bad code");
    case Answer::integer:
    case Answer::type: {
        int n = 0;
        if (dbquery(db, code, &n) == dbINVALID)
            return fail(interp);
        if (kind == Answer::integer)
            return set_int_result(interp, n);
        // The engine gives the type as a number; the script gets its code name.
        set_result(interp, dbcode2string(n));
        return TCL_OK;
    }
    case Answer::list: {
        void *cell = nullptr;
        if (dbquery(db, code, &cell) == dbINVALID)
            return fail(interp);
        // The link fields come as a map; its keys are the names.
        Tbl *names = code == dbLINK_FIELDS ? keysarr(static_cast<Arr *>(cell)) : static_cast<Tbl *>(cell);
        std::string out;
        for (int i = 0; names != nullptr && i < maxtbl(names); ++i) {
            const char *s = static_cast<const char *>(gettbl(names, i));
            // The blank goes before each name, so the result starts with one: names a and b give "
            // a b". An empty list gives an empty string.
            out += ' ';
            out += s != nullptr ? s : "";
        }
        // Only the key list made by keysarr is freed here, and the names in it are left alone.
        // Lists that come straight from dbquery are not this function's to free.
        if (code == dbLINK_FIELDS)
            freetbl(names, nullptr);
        set_result(interp, out);
        return TCL_OK;
    }
    case Answer::text:
    case Answer::path: {
        char *s = nullptr;
        if (dbquery(db, code, &s) == dbINVALID)
            return fail(interp);
        if (kind == Answer::path)
            set_result_native(interp, s != nullptr ? s : "");
        else
            set_result(interp, s != nullptr ? s : "");
        return TCL_OK;
    }
    }
    // Every kind returns inside the switch, so this line only gives the function a return on all
    // paths.
    return TCL_OK;
}

} // namespace

// The bodies sit in an unnamed namespace, so other source files can't call them by name and depend
// on the commands set up here.
KELSH_OBJ_COMMAND(Tcl_dbgetv, dbgetv_body)
KELSH_OBJ_COMMAND(Tcl_dbputv, dbputv_body)
KELSH_OBJ_COMMAND(Tcl_dbaddv, dbaddv_body)
KELSH_OBJ_COMMAND(Tcl_dbgetr, dbgetr_body)
KELSH_OBJ_COMMAND(Tcl_dbsetr, dbsetr_body)
KELSH_OBJ_COMMAND(Tcl_dbquery, dbquery_body)
