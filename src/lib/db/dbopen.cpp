// Opening and closing databases: descriptor files, the registry of open databases, table file
// search, and the files that rows name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "abspath.hpp"
#include "db_internal.hpp"
#include "elog.h"
#include "schema_internal.hpp"
#include "table_files_internal.hpp"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

constexpr size_t kDescriptorLine = 1023; // characters kept of a descriptor line

bool exists(const std::string &path) { return path.size() < PATH_MAX && access(path.c_str(), F_OK) == 0; }

// The database path up to and including its last "/", or empty.
std::string directory_prefix(const std::string &dbname)
{
    const size_t k = dbname.rfind('/');
    return k == std::string::npos ? std::string() : dbname.substr(0, k + 1);
}

std::string last_component(const std::string &path)
{
    const size_t k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

std::string join(const std::string &dir, const std::string &file)
{
    if (dir.empty())
        return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// Candidate of one dbpath element: an optional trailing {base} names the tables' base name.
std::string candidate(const std::string &element, const std::string &dbname, const std::string &table)
{
    std::string dir = element.empty() ? std::string(".") : element;
    std::string base = last_component(dbname);
    if (dir.back() == '}') {
        const size_t open = dir.rfind('{');
        if (open != std::string::npos) {
            base = dir.substr(open + 1, dir.size() - open - 2);
            dir.resize(open);
        }
    }
    const std::string file = base + "." + table;
    if (!dir.empty() && dir[0] == '/')
        return join(dir, file);
    return join(directory_prefix(dbname) + dir, file);
}

// The search of find_path; exists tells whether a candidate is there.
template <class Exists>
int search_table_file(const std::string &db, const std::string &t, const char *dbpath, std::string &found,
                      Exists &&exists)
{
    found = db + "." + t;
    if (exists(found))
        return 0;
    const std::string path = dbpath != nullptr ? dbpath : "";
    size_t b = 0;
    while (!path.empty()) {
        const size_t e = path.find(':', b);
        const std::string c = candidate(path.substr(b, e == std::string::npos ? std::string::npos : e - b), db, t);
        if (exists(c)) {
            found = c;
            return 0;
        }
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return -1;
}

// Reads the first two lines of a descriptor, each without its newline and cut at
// kDescriptorLine characters; false when the file ends before the second line has begun, or a
// read fails (errno says why, else 0). Reads no further than the second newline (a descriptor is
// read in one read).
bool read_descriptor(int fd, std::string &first, std::string &second)
{
    errno = 0;
    first.clear();
    second.clear();
    std::string *line = &first;
    int lines = 0;    // newlines seen
    bool any = false; // a character of the current line seen
    char buf[4096];
    while (lines < 2) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n && lines < 2; ++i) {
            any = true;
            if (buf[i] == '\n') {
                ++lines;
                line = &second;
                any = false;
            } else if (line->size() < kDescriptorLine) {
                line->push_back(buf[i]);
            }
        }
    }
    errno = 0;
    return lines >= 2 || (lines == 1 && any);
}

void free_database(Database *d)
{
    // Its index and tables go even when it had mapped nothing and its schema lives on.
    ++records_freed;
    forget_saved_views(d->index);
    for (int i = 0; d->tables != nullptr && i < maxtbl(d->tables); ++i)
        free_table(static_cast<Table *>(gettbl(d->tables, i)));
    freetbl(d->tables, nullptr);
    vorn::schema::release_schema(d->schema);
    free_id_map(d);
    free_text(d->path);
    free_text(d->dbpath);
    free_text(d->abspath);
    free_text(d->dirname);
    free_text(d->openperm);
    free_text(d->description);
    free_text(d->detail);
    std::free(d);
}

// A relation whose storage another open relation (a view) points into cannot go first.
const Relation *user_of(const Schema *s, const Relation *r)
{
    for (int i = 0; i < maxtbl(s->relation_list); ++i) {
        auto *other = static_cast<Relation *>(gettbl(s->relation_list, i));
        if (other == nullptr || other == r)
            continue;
        for (int k = 0; k < maxtbl(other->relrefs); ++k)
            if (static_cast<relref *>(gettbl(other->relrefs, k))->relation == r)
                return other;
    }
    return nullptr;
}

// The handle checks of resolution without mapping anything.
int locate(Dbptr db, Database *&d, Relation *&r)
{
    d = nullptr;
    r = nullptr;
    if (Databases_tbl == nullptr || db.database < 0 || db.database >= Ndatabases) {
        elog_log(0, "Bad database id %d in db pointer\n", db.database);
        return dbINVALID;
    }
    d = database_of(db.database);
    if (d == nullptr) {
        elog_log(0, "Bad database id %d (database was closed) in db pointer\n", db.database);
        return dbINVALID;
    }
    if (db.table == dbALL)
        return dbDATABASE;
    if (db.table < 0 || db.table >= maxtbl(d->schema->relation_list)) {
        elog_log(0, "Bad table id %d in db pointer\n", db.table);
        return dbINVALID;
    }
    r = relation_of(d, db.table);
    if (r == nullptr) {
        elog_log(0, "Bad table id %d (relation was closed) in db pointer\n", db.table);
        return dbINVALID;
    }
    return dbTABLE;
}

int open_named(const char *name, const char *permission, Dbptr *db, bool table_only)
{
    if (db != nullptr && !table_only)
        *db = Dbptr{dbINVALID, dbALL, dbALL, dbALL};
    if (name == nullptr || db == nullptr)
        return dbINVALID;
    if (std::strcmp(name, "-") == 0) {
        if (read_view_file(stdin, db, nullptr, permission) != 0)
            elog_die(0, "Error reading view from stdin\n");
    } else {
        const std::string s = name;
        const size_t slash = s.rfind('/');
        const size_t point = s.rfind('.');
        if (point != std::string::npos && (slash == std::string::npos || point > slash)) {
            const std::string dbname = s.substr(0, point);
            const std::string table = s.substr(point + 1);
            Dbptr d;
            if (dbopen(dbname.c_str(), permission, &d) != 0) {
                elog_log(1, "Can't open database %s\n", dbname.c_str());
                return dbINVALID;
            }
            d = dblookup(d, nullptr, table.c_str(), nullptr, nullptr);
            if (d.table == dbINVALID) {
                elog_log(0, "Can't open table %s\n", name);
                return dbINVALID;
            }
            *db = d;
        } else if (!table_only) {
            return dbopen(name, permission, db);
        } else {
            const Dbptr d = dblookup(*db, nullptr, name, nullptr, nullptr);
            if (d.table == dbINVALID || d.database == dbINVALID) {
                elog_log(0, "Can't open table %s\n", name);
                return dbINVALID;
            }
            *db = d;
        }
    }
    int count = 0;
    return dbquery(*db, dbRECORD_COUNT, &count) < 0 ? dbINVALID : count;
}

} // namespace

int look_at_table_file(const char *path, struct stat &st, bool &link)
{
    link = false;
    if (std::strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // One look at a plain file or none; a link's target is looked at after it.
    if (lstat(path, &st) != 0)
        return -1;
    if (!S_ISLNK(st.st_mode))
        return 0;
    link = true;
    return stat(path, &st);
}

TableFile find_table_file(const char *dbname, const char *table, const char *dbpath)
{
    TableFile f;
    bool first = true, unknown = false;
    f.found = search_table_file(dbname, table, dbpath, f.path, [&](const std::string &p) {
                  struct stat st;
                  bool link = false;
                  const int rc = look_at_table_file(p.c_str(), st, link);
                  const int err = rc == 0 ? 0 : errno;
                  if (first) {
                      // What the open needs to know of the path taken when none is found.
                      f.error = err;
                      first = false;
                  }
                  if (rc == 0)
                      f.st = st;
                  // A place that can't be looked into, or a link to nothing, may stand for the
                  // file: the search ends there, and the open says why.
                  const bool gone = err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG;
                  if (err != 0 && (link || !gone)) {
                      f.error = err;
                      f.link = link;
                      unknown = true;
                  }
                  return rc == 0 || unknown;
              }) == 0;
    // Such a place ends the search unfound.
    if (unknown)
        f.found = false;
    return f;
}

std::string row_file(const char *tabledir, const std::string &dir, const std::string &dfile)
{
    std::string out = tabledir != nullptr ? tabledir : "";
    for (const std::string *part : {&dir, &dfile}) {
        if (!part->empty() && (*part)[0] == '/')
            out.assign(1, '/');
        for (size_t i = 0; i <= part->size();) {
            size_t j = part->find('/', i);
            if (j == std::string::npos)
                j = part->size();
            const std::string_view c(part->data() + i, j - i);
            if (!c.empty() && c != ".") {
                if (!out.empty() && out.back() != '/')
                    out += '/';
                out += c;
            }
            i = j + 1;
        }
    }
    return out;
}

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int find_path(const char *dbname, const char *table, const char *dbpath, char *out, size_t outsize)
{
    if (out != nullptr && outsize > 0)
        out[0] = '\0';
    if (dbname == nullptr || table == nullptr || out == nullptr || outsize == 0)
        return -1;
    std::string found;
    const int rc = search_table_file(dbname, table, dbpath, found, exists);
    if (found.size() >= outsize)
        return -1;
    std::memcpy(out, found.c_str(), found.size() + 1);
    return rc;
}

int dbopen(const char *path, const char *permission, Dbptr *db)
{
    if (db != nullptr)
        *db = Dbptr{dbINVALID, dbALL, dbALL, dbALL};
    if (path == nullptr || db == nullptr)
        return dbINVALID;
    db_init_registries();
    if (std::strlen(path) >= PATH_MAX) {
        elog_log(0, "Database path too long: %s\n", path);
        return dbINVALID;
    }
    // One look at the path serves the absolute path (a relative one) and the descriptor below.
    struct stat st;
    int looked = -1;
    bool seen = false;
    char abs[PATH_MAX];
    int look_error = 0;
    if (path[0] != '/') {
        looked = stat(path, &st);
        look_error = looked != 0 ? errno : 0;
        seen = true;
    }
    if (vorn::abspath_known(path, seen && looked == 0 && S_ISDIR(st.st_mode), abs, sizeof abs) != 0)
        return dbINVALID;
    auto *open = static_cast<Database *>(getarr(Databases_root, path));
    if (open == nullptr)
        open = static_cast<Database *>(getarr(Databases_root, abs));
    if (open != nullptr) {
        db->database = open->index;
        return 0;
    }
    if (permission == nullptr || (std::strcmp(permission, "r") != 0 && std::strcmp(permission, "r+") != 0)) {
        elog_log(0, "Invalid open flag : '%s'\n", permission != nullptr ? permission : "");
        return dbINVALID;
    }

    std::string names;
    std::string dbpath;
    if (!seen) {
        looked = stat(path, &st);
        look_error = looked != 0 ? errno : 0;
    }
    // Without blocking: a pipe put at the name since the stat reads as an empty descriptor.
    const int fd = looked == 0 && S_ISREG(st.st_mode) ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0 && looked == 0 && S_ISREG(st.st_mode))
        look_error = errno;
    // Only a path without a file is a database without a descriptor: one that is there but
    // out of reach would give another schema and other places of the tables.
    if (look_error != 0 && look_error != ENOENT && look_error != ENOTDIR) {
        errno = look_error;
        elog_log(1, "Can't read database description file %s\n", path);
        return dbINVALID;
    }
    if (fd >= 0) {
        const bool two = read_descriptor(fd, names, dbpath);
        const int err = errno;
        close(fd);
        if (!two && err != 0) {
            errno = err;
            elog_log(1, "Can't read database description file %s\n", path);
            return dbINVALID;
        }
        if (!two) {
            elog_log(0, "Invalid database description file: %s\n", path);
            return dbINVALID;
        }
        char *expanded = expand_env(dbpath.c_str());
        dbpath = expanded != nullptr ? expanded : "";
        std::free(expanded);
    } else {
        const char *dflt = std::getenv("SCHEMA_DEFAULT");
        names = dflt != nullptr ? dflt : "css3.0";
    }

    Schema *schema = vorn::schema::database_schema(names.c_str(), path);
    if (schema == nullptr)
        return dbINVALID;
    Database *d = new_database();
    d->path = copy_text(path);
    d->schema = schema;
    d->dbpath = dbpath.empty() ? db_empty_text : copy_text(dbpath);
    d->abspath = copy_text(abs);
    std::string dir = abs;
    const size_t k = dir.rfind('/');
    dir = k == std::string::npos ? std::string(".") : (k == 0 ? std::string("/") : dir.substr(0, k));
    d->dirname = copy_text(dir);
    Database *database = d;
    strdup_or_die(database->openperm, permission);
    d->locks = std::getenv("DBLOCKS") != nullptr ? -1 : 0;
    d->index = maxtbl(Databases_tbl);
    pushtbl(Databases_tbl, d);
    Ndatabases = maxtbl(Databases_tbl);
    setarr(Databases_root, d->abspath, d);
    if (std::strcmp(path, abs) != 0)
        setarr(Databases_root, d->path, d);
    db->database = d->index;
    return 0;
}

int dbopen_database(const char *name, const char *permission, Dbptr *db)
{
    return open_named(name, permission, db, false);
}

int dbopen_table(const char *name, const char *permission, Dbptr *db)
{
    return open_named(name, permission, db, true);
}

int dbfree(Dbptr db)
{
    db.field = db.record = dbALL;
    Database *d;
    Relation *r;
    const int level = locate(db, d, r);
    if (level == dbTABLE) {
        // The relation goes out of this database's schema alone.
        vorn::schema::own_schema(d);
        r = relation_of(d, db.table);
        if (const Relation *user = user_of(d->schema, r)) {
            elog_log(0, "Can't free table %s: view %s still uses it\n", r->name, user->name);
            return dbINVALID;
        }
        int rc = 0;
        if (Table *t = table_of(d, r->index)) {
            rc = free_table(t);
            settbl(d->tables, r->index, nullptr);
        }
        dbfree_relation(d->schema, r);
        return rc;
    }
    if (level != dbDATABASE)
        return dbINVALID;
    if (getarr(Databases_root, d->abspath) == d)
        delarr(Databases_root, d->abspath);
    if (getarr(Databases_root, d->path) == d)
        delarr(Databases_root, d->path);
    settbl(Databases_tbl, d->index, nullptr);
    free_database(d);
    return 0;
}

int dbclose(Dbptr db)
{
    db.table = db.field = db.record = dbALL;
    return dbfree(db);
}

int dbcreate(const char *path, const char *schema, const char *base)
{
    if (path == nullptr || schema == nullptr)
        return dbINVALID;
    // A descriptor it replaces stays whole until the new one is complete.
    vorn::WholeFile out(path);
    FILE *fp = out.open();
    if (fp == nullptr) {
        elog_log(1, "Can't create %s\n", path);
        return dbINVALID;
    }
    std::fprintf(fp, "%s\n", schema);
    if (base != nullptr && base[0] != '\0')
        std::fprintf(fp, "./{%s}", base);
    std::fputc('\n', fp);
    if (out.commit() != vorn::WholeFile::Result::ok) {
        elog_log(1, "Couldn't close %s\n", path);
        return dbINVALID;
    }
    return 0;
}

int dbfilename(Dbptr db, char *path, size_t pathsize)
{
    if (path == nullptr || pathsize == 0)
        return -1;
    path[0] = '\0';
    std::string dir, dfile;
    Resolved o;
    Resolved unused;
    if (!field_text(db, "dir", dir, o) || !field_text(db, "dfile", dfile, unused))
        return -1;
    // Relative to the directory of the table that holds dir (a view's base table).
    const char *tabledir = o.table != nullptr ? o.table->dir : ".";
    const std::string p = row_file(tabledir, dir, dfile);
    if (p.size() >= PATH_MAX || p.size() >= pathsize)
        return -1;
    if (access(p.c_str(), R_OK) == 0) {
        std::memcpy(path, p.c_str(), p.size() + 1);
        return 1;
    }
    for (const char *suffix : {".Z", ".gz"}) {
        const std::string z = p + suffix;
        if (z.size() < pathsize && z.size() < PATH_MAX && access(z.c_str(), R_OK) == 0) {
            std::memcpy(path, z.c_str(), z.size() + 1);
            return 2;
        }
    }
    std::memcpy(path, p.c_str(), p.size() + 1);
    const size_t k = p.rfind('/');
    const std::string parent = k == std::string::npos ? std::string(".") : (k == 0 ? std::string("/") : p.substr(0, k));
    return access(parent.c_str(), W_OK) == 0 ? 0 : -1;
}

} // extern "C"
