// What argument objects keep between calls: the parts of a handle list, and the field index a
// field name found in a table. A loop that passes the same objects row after row reads each
// handle and looks each name up once. Neither ever changes an object's text.
#include <cstdio>
#include <cstring>
#include <string>

#include "script_internal.hpp"

namespace vorn::script {

namespace {

// ---- handles: the four parts in the internal representation ----

static_assert(sizeof(Tcl_Obj::internalRep) >= sizeof(Dbptr), "a handle fits in an object");

Dbptr parts_of(const Tcl_Obj *o)
{
    Dbptr db;
    std::memcpy(&db, &o->internalRep, sizeof db);
    return db;
}

void dup_handle(Tcl_Obj *src, Tcl_Obj *dup);
void update_handle(Tcl_Obj *o);

// Nothing to free: the parts live in the object itself.
const Tcl_ObjType handle_type = {"dbptr", nullptr, dup_handle, update_handle, nullptr};

void set_parts(Tcl_Obj *o, Dbptr db)
{
    std::memcpy(&o->internalRep, &db, sizeof db);
    o->typePtr = &handle_type;
}

void dup_handle(Tcl_Obj *src, Tcl_Obj *dup) { set_parts(dup, parts_of(src)); }

// Only objects made by handle_obj lack their text; it is the text db2list gives.
void update_handle(Tcl_Obj *o)
{
    const Dbptr db = parts_of(o);
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%d %d %d %d", db.database, db.table, db.field, db.record);
    o->bytes = Tcl_Alloc(static_cast<unsigned>(n) + 1);
    std::memcpy(o->bytes, buf, static_cast<size_t>(n) + 1);
    o->length = n;
}

// Drops what another type kept; the text stays.
void drop_internal(Tcl_Obj *o)
{
    if (o->typePtr != nullptr && o->typePtr->freeIntRepProc != nullptr)
        o->typePtr->freeIntRepProc(o);
    o->typePtr = nullptr;
}

const Tcl_ObjType *list_type()
{
    static const Tcl_ObjType *t = Tcl_GetObjType("list");
    return t;
}

// A list of four integer elements, read without turning the list into text and back.
bool list_parts(Tcl_Obj *o, Dbptr &db)
{
    int n = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, o, &n, &items) != TCL_OK || n != 4)
        return false;
    int parts[4];
    for (int k = 0; k < 4; ++k)
        if (Tcl_GetIntFromObj(nullptr, items[k], &parts[k]) != TCL_OK)
            return false;
    db = Dbptr{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

// ---- field names: the index found, by database and table ----

struct FieldName {
    std::string text;   // the object's own text, to give back if it is ever asked for
    std::string table; // the name as the engine reads it
    // Good while the engine has freed nothing since: then the database and table parts still
    // name the relation the index was found in.
    struct Found {
        unsigned long freed = 0;
        int database = dbINVALID, table = dbINVALID, field = -1;
    };
    // Two, so that one name read alternately from two tables finds both.
    Found found[2];
    int next = 0;
    // Values read through the name: a loop over rows gives a station or a channel that comes
    // again as the object it had.
    ColumnValues values{32};

    FieldName() = default;
    // A copy finds the same fields; it keeps values of its own.
    FieldName(const FieldName &o) : text(o.text), table(o.table), next(o.next)
    {
        found[0] = o.found[0];
        found[1] = o.found[1];
    }
    FieldName &operator=(const FieldName &) = delete;
};

FieldName *name_of(const Tcl_Obj *o) { return static_cast<FieldName *>(o->internalRep.twoPtrValue.ptr1); }

void free_field_name(Tcl_Obj *o);
void dup_field_name(Tcl_Obj *src, Tcl_Obj *dup);
void update_field_name(Tcl_Obj *o);

const Tcl_ObjType field_name_type = {"kelsh field name", free_field_name, dup_field_name, update_field_name,
                                     nullptr};

void free_field_name(Tcl_Obj *o)
{
    delete name_of(o);
    o->internalRep.twoPtrValue.ptr1 = nullptr;
    o->typePtr = nullptr;
}

void dup_field_name(Tcl_Obj *src, Tcl_Obj *dup)
{
    dup->internalRep.twoPtrValue.ptr1 = new FieldName(*name_of(src));
    dup->internalRep.twoPtrValue.ptr2 = nullptr;
    dup->typePtr = &field_name_type;
}

void update_field_name(Tcl_Obj *o)
{
    const std::string &t = name_of(o)->text;
    o->bytes = Tcl_Alloc(static_cast<unsigned>(t.size()) + 1);
    std::memcpy(o->bytes, t.c_str(), t.size() + 1);
    o->length = static_cast<int>(t.size());
}

FieldName *field_name(Tcl_Obj *o)
{
    if (o->typePtr == &field_name_type)
        return name_of(o);
    int len = 0;
    const char *s = Tcl_GetStringFromObj(o, &len);
    auto *fn = new FieldName;
    fn->text.assign(s, static_cast<size_t>(len));
    fn->table = to_table(fn->text.c_str());
    drop_internal(o);
    o->internalRep.twoPtrValue.ptr1 = fn;
    o->internalRep.twoPtrValue.ptr2 = nullptr;
    o->typePtr = &field_name_type;
    return fn;
}

} // namespace

Tcl_Obj *field_value(Tcl_Obj *name, std::string_view text)
{
    if (name->typePtr != &field_name_type)
        return text_obj(text);
    return name_of(name)->values.get(text);
}

Tcl_Obj *handle_obj(Dbptr db)
{
    Tcl_Obj *o = Tcl_NewObj();
    Tcl_InvalidateStringRep(o);
    set_parts(o, db);
    return o;
}

bool get_db(Tcl_Interp *interp, Tcl_Obj *obj, Dbptr &db)
{
    if (obj->typePtr == &handle_type) {
        db = parts_of(obj);
        return true;
    }
    // A list made by lreplace and the like stays a list.
    if (obj->typePtr == list_type() && list_parts(obj, db))
        return true;
    if (!get_db(interp, Tcl_GetString(obj), db))
        return false;
    if (obj->typePtr != list_type()) {
        drop_internal(obj);
        set_parts(obj, db);
    }
    return true;
}

Dbptr find_field(Tcl_Obj *name, Dbptr db)
{
    FieldName *fn = field_name(name);
    const unsigned long freed = db_freed_count();
    for (const FieldName::Found &f : fn->found)
        if (f.field >= 0 && f.freed == freed && f.database == db.database && f.table == db.table) {
            db.field = f.field;
            return db;
        }
    // Asked with no field part, a lookup that finds no relation gives none back, so only an
    // index the relation gave is kept.
    Dbptr probe = db;
    probe.field = dbINVALID;
    const Dbptr found = dblookup(probe, nullptr, nullptr, fn->table.c_str(), nullptr);
    if (found.field < 0)
        return dblookup(db, nullptr, nullptr, fn->table.c_str(), nullptr);
    FieldName::Found &slot = fn->found[fn->next];
    fn->next ^= 1;
    slot.freed = freed;
    slot.database = db.database;
    slot.table = db.table;
    slot.field = found.field;
    db.field = found.field;
    return db;
}

} // namespace vorn::script
