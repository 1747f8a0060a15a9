// Views over base tables, and view files: a text header naming the database and the base tables,
// then the rows of 16-byte slots in native byte order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "schema_internal.hpp"
#include "dbview_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

constexpr int kLine = 1023; // characters of a header line

// A header line of at most kLine characters (its newline kept); false at the end of input or
// for a longer line (then too_long is set).
bool read_header_line(FILE *fp, std::string &line, bool &too_long)
{
    line.clear();
    too_long = false;
    int c;
    while ((c = std::getc(fp)) != EOF) {
        if (static_cast<int>(line.size()) >= kLine && c != '\n')
            too_long = true;
        else
            line.push_back(static_cast<char>(c));
        if (c == '\n')
            return true;
    }
    return !line.empty();
}

// Later than, to the nanosecond: a table rewritten in the same second as the view still counts.
bool later(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool put_all(FILE *fp, const void *p, size_t n) { return n == 0 || std::fwrite(p, 1, n, fp) == n; }

// What a view made of base, for each of its slots, records of the rows it will name (pushed on
// out): a table's rows go in by today's numbers, a view's as that view had them.
void learnt_of_slots(Database *d, const Relation *base, std::vector<unsigned long> &out)
{
    for (int j = 0; j < maxtbl(base->relrefs); ++j) {
        const auto *rr = static_cast<const relref *>(gettbl(base->relrefs, j));
        out.push_back(base->view && rr->kind == dbRELREF_BASE ? rr->learnt
                                                               : learnt_of(table_of(d, rr->relation->index)));
    }
}

} // namespace

namespace {

// quiet: a file that does not even begin as a view is simply not one (a name looked up along
// the dbpath may find any file); dblookup reports failure through its handle only.
int read_view(FILE *fp, Dbptr *view, const char *name, const char *permission, bool quiet)
{
    if (view != nullptr)
        *view = dbinvalid();
    if (fp == nullptr || view == nullptr)
        return dbINVALID;
    struct stat vst;
    const bool from_stdin = fp == stdin || fileno(fp) == STDIN_FILENO;
    const bool have_time = fstat(fileno(fp), &vst) == 0;

    char vname[kLine + 1];
    if (std::fscanf(fp, "#View %1023s\n", vname) != 1) {
        if (quiet)
            return dbINVALID;
        elog_log(1, "Can't read view name -- bad view format\n");
        return dbINVALID;
    }
    char dbname[2048];
    int dbnumber = 0;
    if (std::fscanf(fp, "#Database %2047s %d\n", dbname, &dbnumber) != 2) {
        elog_log(1, "Can't read database name -- bad view format\n");
        return dbINVALID;
    }
    Dbptr db;
    if (dbopen(dbname, permission != nullptr ? permission : "r+", &db) != 0) {
        elog_log(1, "Can't open database %s\n", dbname);
        return dbINVALID;
    }
    db.table = db.field = db.record = dbALL;

    Tbl *tables = newtbl(0);
    auto fail = [&](int rc) {
        freetbl(tables, std::free);
        return rc;
    };
    int largest = 0;
    std::string line;
    bool too_long = false;
    while (read_header_line(fp, line, too_long)) {
        if (!too_long && line.size() == 2 && line[0] == '#')
            break;
        char tname[kLine + 1];
        int tnumber = 0;
        if (too_long || std::sscanf(line.c_str(), "#Table %1023s %d", tname, &tnumber) != 2) {
            elog_log(1, "Can't read table name -- bad view format\n");
            return fail(dbINVALID);
        }
        const Dbptr t = dblookup(db, nullptr, tname, nullptr, nullptr);
        if (t.table >= 0) {
            char *path = nullptr;
            struct stat tst;
            if (!from_stdin && have_time && dbquery(t, dbTABLE_FILENAME, &path) == 0 && path != nullptr &&
                stat(path, &tst) == 0 && later(tst.st_mtim, vst.st_mtim)) {
                elog_log(0, "Table %s (%s) has changed since the view was created.\n", tname, path);
                return fail(dbINVALID);
            }
            int count = 0;
            if (dbquery(t, dbRECORD_COUNT, &count) >= 0)
                largest = std::max(largest, count);
        }
        char *copy;
        strdup_or_die(copy, tname);
        pushtbl(tables, copy);
    }
    if (maxtbl(tables) == 0) {
        elog_log(1, "No tables in view.\n");
        return fail(dbINVALID);
    }
    std::string vn;
    if (name != nullptr && name[0] != '\0') {
        vn = name;
    } else {
        int n = 0;
        dbquery(db, dbTABLE_COUNT, &n);
        vn = "View" + std::to_string(n);
    }
    const Dbptr v = dbtbl2view(db, vn.c_str(), tables);
    freetbl(tables, std::free);
    *view = v;
    if (db_failed(v))
        return dbINVALID;

    Resolved o;
    if (resolve(v, o) != dbTABLE)
        return dbINVALID;
    Relation *r = o.relation;
    Table *t = o.table;
    const int nslots = maxtbl(r->relrefs);
    const size_t rowsize = static_cast<size_t>(r->size);

    // Bulk reads into a buffer that doubles; allocated, never touched ahead of the data.
    size_t room = (static_cast<size_t>(largest) + 1) * rowsize;
    char *data;
    allot(char *, data, room);
    size_t used = 0;
    for (;;) {
        if (used == room) {
            room *= 2;
            reallot(char *, data, room);
        }
        const size_t n = std::fread(data + used, 1, room - used, fp);
        used += n;
        if (n == 0)
            break;
    }
    const size_t rows = used / rowsize;
    const size_t rest = used % rowsize;
    // The slots name this process's database and base tables, whatever the writer's numbers.
    for (size_t i = 0; i < rows; ++i)
        for (int k = 0; k < nslots; ++k) {
            const auto *rr = static_cast<relref *>(gettbl(r->relrefs, k));
            char *p = data + i * rowsize + static_cast<size_t>(rr->offset);
            Dbptr slot;
            std::memcpy(&slot, p, sizeof slot);
            if (slot.table == dbINVALID && slot.database == dbINVALID)
                continue;
            slot.database = v.database;
            slot.table = rr->relation->index;
            std::memcpy(p, &slot, sizeof slot);
        }
    std::free(t->data);
    t->data = data;
    t->allocated = room;
    t->size = rows * rowsize;
    t->count = static_cast<int>(rows);
    if (rest >= 16) {
        elog_log(1, "Extra garbage at end of view\n");
        return dbINVALID;
    }
    return 0;
}

} // namespace

int read_view_file(FILE *fp, Dbptr *view, const char *name, const char *permission)
{
    return read_view(fp, view, name, permission, fp != stdin);
}

bool append_slots(Dbptr view, const Dbptr *slots, size_t nrows)
{
    view.field = view.record = dbALL;
    Resolved o;
    if (resolve(view, o) != dbTABLE || !o.relation->view || !o.relation->transient)
        return false;
    Relation *r = o.relation;
    Table *t = o.table;
    const auto rs = static_cast<size_t>(r->size);
    if (rs != 16 * static_cast<size_t>(maxtbl(r->relrefs)))
        return false;
    const size_t bytes = nrows * rs;
    if (t->size + bytes > t->allocated || t->data == nullptr) {
        size_t want = t->allocated > 0 ? t->allocated : 50 * rs;
        while (want < t->size + bytes)
            want *= 2;
        Table *table = t;
        reallot(char *, table->data, want);
        t->allocated = want;
    }
    if (bytes > 0)
        std::memcpy(t->data + t->size, slots, bytes);
    t->size += bytes;
    t->count = static_cast<int>(t->size / rs);
    return true;
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int addtbl(Tbl *to, Tbl *from)
{
    if (to == nullptr || from == nullptr)
        return 0;
    for (int i = 0; i < maxtbl(from); ++i) {
        const auto *s = static_cast<const char *>(gettbl(from, i));
        bool held = false;
        for (int k = 0; k < maxtbl(to) && !held; ++k)
            held = std::strcmp(static_cast<const char *>(gettbl(to, k)), s) == 0;
        if (!held) {
            char *copy;
            strdup_or_die(copy, s);
            pushtbl(to, copy);
        }
    }
    return 0;
}

Dbptr dbtbl2view(Dbptr db, const char *name, Tbl *tables)
{
    db.table = db.field = db.record = dbALL;
    Resolved o;
    if (resolve(db, o) != dbDATABASE) {
        elog_log(0, "can't create view without specifying database.\n");
        return Dbptr{db.database, dbINVALID, dbALL, dbALL};
    }
    Schema *s = o.database->schema;
    if (tables == nullptr || maxtbl(tables) == 0)
        return dbinvalid();
    // Every name must be a table (or view) of this database before the relation is entered.
    std::vector<Relation *> bases;
    std::vector<unsigned long> learnt;
    int capacity = 10;
    for (int i = 0; i < maxtbl(tables); ++i) {
        const auto *tname = static_cast<const char *>(gettbl(tables, i));
        Dbptr t = dblookup(db, nullptr, tname, nullptr, nullptr);
        Resolved to;
        if (tname == nullptr || t.database != db.database || t.table < 0 || resolve(t, to) != dbTABLE) {
            elog_log(0, "Invalid table name in dbtbl2view: '%s'\n", tname != nullptr ? tname : "");
            return dbinvalid();
        }
        bases.push_back(to.relation);
        int count = 0;
        if (dbquery(t, dbRECORD_COUNT, &count) >= 0)
            capacity = std::max(capacity, count);
        // After the count, which may have learnt of another program's move.
        learnt_of_slots(o.database, to.relation, learnt);
    }
    // A view never takes the name of another relation: it gets the default name instead.
    std::string vn = name != nullptr ? name : "";
    if (vn.empty() || getarr(s->relations, vn.c_str()) != nullptr)
        vn = "View" + std::to_string(s->nrelations);
    Relation *r = new_relation();
    if (r->name != db_empty_text)
        std::free(r->name);
    strdup_or_die(r->name, vn.c_str());
    r->added = 1;
    r->transient = 1;
    r->view = 1;
    // Rows are slots only: no separator or terminator byte.
    r->separator = 0;
    r->terminator = 0;
    for (int i = 0; i < maxtbl(tables); ++i) {
        char *copy;
        strdup_or_die(copy, static_cast<const char *>(gettbl(tables, i)));
        pushtbl(r->fields_given, copy);
    }
    for (Relation *b : bases) {
        addtbl(r->primary, b->primary);
        addtbl(r->alternate, b->alternate);
        addtbl(r->foreign, b->foreign);
    }
    r->capacity = capacity;
    // The view goes into this database's schema alone.
    vorn::schema::own_schema(o.database);
    if (dbadd_relation(s, r) != 0)
        return dbinvalid();
    // The view's slots, one for each of the bases' in their order.
    for (int i = 0; i < maxtbl(r->relrefs) && static_cast<size_t>(i) < learnt.size(); ++i)
        static_cast<relref *>(gettbl(r->relrefs, i))->learnt = learnt[static_cast<size_t>(i)];
    return Dbptr{db.database, r->index, dbALL, dbALL};
}

int dbwrite_view(Dbptr db, FILE *file)
{
    db.field = db.record = dbALL;
    Resolved o;
    if (file == nullptr || resolve(db, o) != dbTABLE) {
        elog_log(0, "Can't write view -- invalid db pointer.\n");
        return dbINVALID;
    }
    Relation *r = o.relation;
    Table *t = o.table;
    Database *d = o.database;
    // Its rows would reach another program by numbers that may name other rows now.
    if (refuse_stale_view(d, r))
        return dbINVALID;
    bool ok = true;
    if (r->view) {
        ok = std::fprintf(file, "#View %s\n#Database %s %d\n", r->name, d->abspath, d->index) > 0;
        for (int i = 0; ok && i < maxtbl(r->relrefs); ++i) {
            const auto *rr = static_cast<relref *>(gettbl(r->relrefs, i));
            ok = std::fprintf(file, "#Table %s %d\n", rr->relation->name, rr->relation->index) > 0;
        }
        ok = ok && std::fputs("#\n", file) >= 0;
        ok = ok && put_all(file, t->data, t->size);
    } else {
        ok = std::fprintf(file, "#View View0\n#Database %s %d\n#Table %s %d\n#\n", d->abspath, d->index,
                          r->name, r->index) > 0;
        std::vector<Dbptr> chunk;
        chunk.reserve(4096);
        for (int i = 0; ok && i < t->count; ++i) {
            chunk.push_back(Dbptr{d->index, r->index, dbALL, i});
            if (chunk.size() == 4096 || i + 1 == t->count) {
                ok = put_all(file, chunk.data(), chunk.size() * sizeof(Dbptr));
                chunk.clear();
            }
        }
    }
    // A full disk or a closed pipe must not pass for a written view.
    if (!ok || std::fflush(file) != 0 || std::ferror(file)) {
        elog_log(1, "Can't write view %s\n", r->name);
        return dbINVALID;
    }
    return 0;
}

int dbread_view(FILE *file, Dbptr *view, const char *name) { return read_view(file, view, name, "r+", false); }

int dbsave_view(Dbptr db)
{
    db.field = db.record = dbALL;
    Resolved o;
    if (resolve(db, o) != dbTABLE || !o.relation->view)
        return dbINVALID;
    char *path = nullptr;
    if (dbquery(db, dbTABLE_FILENAME, &path) != 0 || path == nullptr)
        return dbINVALID;
    const std::string file = path;
    // Never over the file of a table: a view's name could lead there along the dbpath.
    Database *d = o.database;
    struct stat vst;
    const bool exists = stat(file.c_str(), &vst) == 0;
    for (int i = 0; i < maxtbl(d->schema->relation_list); ++i) {
        auto *r = static_cast<Relation *>(gettbl(d->schema->relation_list, i));
        if (r == nullptr || r->view || r == o.relation)
            continue;
        char tpath[PATH_MAX];
        find_path(d->path, r->name, d->dbpath, tpath, sizeof tpath);
        struct stat tst;
        if (tpath[0] != '\0' &&
            (file == tpath || (exists && stat(tpath, &tst) == 0 && tst.st_dev == vst.st_dev && tst.st_ino == vst.st_ino))) {
            elog_log(0, "Won't save view %s over the file %s of table %s\n", o.relation->name, file.c_str(), r->name);
            return dbINVALID;
        }
    }
    // Replaced whole, so that a failure or a kill leaves the old view or none, never a part
    // that would read as a shorter view; never through a link planted at the name, and only
    // as a plain file.
    vorn::WholeFile out(file, vorn::WholeFile::plain_file);
    FILE *fp = out.open();
    if (fp == nullptr) {
        elog_log(1, "Can't open file %s to save view\n", file.c_str());
        return dbINVALID;
    }
    if (dbwrite_view(db, fp) != 0)
        return dbINVALID;
    if (out.commit() != vorn::WholeFile::Result::ok) {
        elog_log(1, "Couldn't close file for saved view in %s\n", file.c_str());
        return dbINVALID;
    }
    return 0;
}

} // extern "C"
