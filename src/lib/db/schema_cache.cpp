// Compiled schemas kept for the process: a database opened with a schema that was compiled
// before shares that compile instead of making a new one, as long as every file it was read
// from is the same file with the same size and times. A database whose schema changes (run-time
// relations and views are compiled into it) first gets records of its own: a deep copy.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_internal.hpp"
#include "schema_internal.hpp"

namespace vorn::schema {

unsigned long reports = 0;
unsigned long includes = 0;

namespace {

char *copy_text(const char *s)
{
    if (s == nullptr || s == db_empty_text)
        return db_empty_text;
    char *cp;
    strdup_or_die(cp, s);
    return cp;
}

// A list of owned strings (db_empty_text stays shared).
Tbl *copy_names(Tbl *t)
{
    return duptbl(t, [](void *s) -> void * { return copy_text(static_cast<char *>(s)); });
}

template <class T> T *copy_of(const T *p, const char *what)
{
    auto *c = static_cast<T *>(vorn_malloc(sizeof(T), what, __LINE__, __FILE__));
    std::memcpy(c, p, sizeof(T));
    return c;
}

struct Cloner {
    Schema *from; // the schema copied
    std::unordered_map<const Attribute *, Attribute *> attributes;
    std::unordered_map<const Relation *, Relation *> relations;

    Attribute *attribute(const Attribute *a) const
    {
        if (a == nullptr || a == &p_dbptr)
            return const_cast<Attribute *>(a);
        auto it = attributes.find(a);
        return it != attributes.end() ? it->second : nullptr;
    }
    Relation *relation(const Relation *r) const
    {
        if (r == nullptr)
            return nullptr;
        auto it = relations.find(r);
        return it != relations.end() ? it->second : nullptr;
    }

    // The copy holds every text read and its users listed.
    Attribute *copy_attribute(const Attribute *a) const
    {
        Attribute *c = copy_of(a, "attribute");
        c->name = copy_text(a->name);
        c->null = copy_text(a->null);
        c->format = copy_text(a->format);
        c->range = copy_text(a->range);
        c->units = copy_text(a->units);
        c->description = copy_text(vorn::db::description_of(a));
        c->detail = copy_text(vorn::db::detail_of(a));
        c->definer = copy_text(a->definer);
        c->users = copy_names(vorn::db::users_of(from, a));
        return c;
    }

    // The relation's own parts; pointers to other relations are mended by finish().
    static Relation *copy_relation(const Relation *r)
    {
        Relation *c = copy_of(r, "relation");
        c->name = copy_text(r->name);
        if (r->null != nullptr) {
            const size_t n = static_cast<size_t>(r->size > 1 ? r->size : 1) + 1;
            c->null = static_cast<char *>(vorn_malloc(n, "nullrecord", __LINE__, __FILE__));
            std::memcpy(c->null, r->null, n);
        }
        c->like = copy_text(r->like);
        c->field_names = copy_names(r->field_names);
        c->fields_given = copy_names(r->fields_given);
        c->table_names = copy_names(r->table_names);
        c->primary = copy_names(r->primary);
        c->alternate = copy_names(r->alternate);
        c->foreign = copy_names(r->foreign);
        if (r->defines != nullptr)
            strdup_or_die(c->defines, r->defines);
        c->description = copy_text(vorn::db::description_of(r));
        c->detail = copy_text(vorn::db::detail_of(r));
        return c;
    }

    void finish(const Relation *r, Relation *c) const
    {
        std::unordered_map<const Field *, Field *> fields;
        c->fields = duptbl(r->fields, nullptr);
        for (int i = 0; i < maxtbl(r->fields); ++i) {
            const auto *f = static_cast<const Field *>(gettbl(r->fields, i));
            Field *cf = f != nullptr ? copy_of(f, "field") : nullptr;
            if (cf != nullptr) {
                cf->attribute = attribute(f->attribute);
                cf->relation = relation(f->relation);
                fields[f] = cf;
            }
            settbl(c->fields, i, cf);
        }
        c->relrefs = duptbl(r->relrefs, nullptr);
        for (int i = 0; i < maxtbl(r->relrefs); ++i) {
            const auto *rr = static_cast<const relref *>(gettbl(r->relrefs, i));
            relref *crr = copy_of(rr, "relref");
            crr->relation = relation(rr->relation);
            settbl(c->relrefs, i, crr);
        }
        c->field_map = newarr(nullptr);
        struct Ctx {
            Arr *to;
            std::unordered_map<const Field *, Field *> *fields;
        } ctx{c->field_map, &fields};
        applyarr(
            field_map_of(r),
            [](void *key, void *value, void *priv) {
                auto *x = static_cast<Ctx *>(priv);
                setarr(x->to, static_cast<const char *>(key), (*x->fields)[static_cast<const Field *>(value)]);
            },
            &ctx);
    }
};

bool stamp_by_path(const std::string &path, Stamp &out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out = stamp_of(st);
    return true;
}

struct Entry {
    std::vector<Stamp> stamps;
    Schema *schema = nullptr;
    int compiles = 0; // of these files, unchanged, in the process
};

// A compile the cache or databases share: the database records that hold it (sharing its
// records, or their own copies taken from it), and whether the cache still holds it.
struct Holders {
    int records = 0;
    Entry *entry = nullptr;
};

std::unordered_map<const Schema *, Holders> &holders()
{
    static auto *h = new std::unordered_map<const Schema *, Holders>;
    return *h;
}

// Each database record made from a shared compile: the compile.
std::unordered_map<const Schema *, Schema *> &origins()
{
    static auto *o = new std::unordered_map<const Schema *, Schema *>;
    return *o;
}

// The database records that still share their compile's lists and records.
std::unordered_set<const Schema *> &sharing()
{
    static auto *s = new std::unordered_set<const Schema *>;
    return *s;
}

// Frees a compile that neither the cache nor any database holds any more.
void free_if_unheld(Schema *s)
{
    auto it = holders().find(s);
    if (it == holders().end() || it->second.records > 0 || it->second.entry != nullptr)
        return;
    holders().erase(it);
    free_schema(s);
}

// The cache lets go of the compile of e.
void drop_entry(Entry &e)
{
    Schema *s = e.schema;
    e.schema = nullptr;
    if (s == nullptr)
        return;
    auto it = holders().find(s);
    if (it == holders().end()) {
        free_schema(s);
        return;
    }
    it->second.entry = nullptr;
    free_if_unheld(s);
}

void keep_in(Entry &e, Schema *s)
{
    e.schema = s;
    holders()[s].entry = &e;
}

void unlist(const Schema *s)
{
    for (int i = 0; Schemas_tbl != nullptr && i < maxtbl(Schemas_tbl); ++i)
        if (gettbl(Schemas_tbl, i) == s) {
            deltbl(Schemas_tbl, i);
            return;
        }
}

// Keyed by the files' paths, one per line; the schemas stay for the life of the process.
std::map<std::string, Entry> &cache()
{
    static auto *c = new std::map<std::string, Entry>;
    return *c;
}

std::string key_of(const std::vector<std::string> &paths)
{
    std::string k;
    for (const std::string &p : paths)
        k += p + '\n';
    return k;
}

bool stamps_of(const std::vector<std::string> &paths, std::vector<Stamp> &out)
{
    out.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!stamp_by_path(paths[i], out[i]))
            return false;
    return true;
}

} // namespace

Stamp stamp_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

Schema *clone_schema(const Schema *s, std::unordered_map<const Relation *, Relation *> *relations)
{
    Cloner cl{const_cast<Schema *>(s), {}, {}};
    Schema *c = copy_of(s, "schema");
    // Its texts are read and its lists made as they are copied.
    c->unsettled = 0;
    c->name = copy_text(s->name);
    c->names = copy_text(s->names);
    c->description = copy_text(s->description);
    c->detail = copy_text(s->detail);
    c->timedate = copy_text(s->timedate);
    c->attributes = newarr(nullptr);
    struct AttrCtx {
        Cloner *cl;
        Arr *to;
    } actx{&cl, c->attributes};
    applyarr(
        s->attributes,
        [](void *key, void *value, void *priv) {
            auto *x = static_cast<AttrCtx *>(priv);
            Attribute *a = x->cl->copy_attribute(static_cast<const Attribute *>(value));
            x->cl->attributes[static_cast<const Attribute *>(value)] = a;
            setarr(x->to, static_cast<const char *>(key), a);
        },
        &actx);
    // The attributes' own names, in definition order.
    c->attribute_names = duptbl(s->attribute_names, nullptr);
    for (int i = 0; i < maxtbl(s->attribute_names); ++i) {
        const auto *a = static_cast<const Attribute *>(getarr(s->attributes, static_cast<char *>(gettbl(s->attribute_names, i))));
        Attribute *ca = cl.attribute(a);
        settbl(c->attribute_names, i, ca != nullptr ? ca->name : gettbl(s->attribute_names, i));
    }
    c->defines = newarr(nullptr);
    applyarr(
        s->defines,
        [](void *key, void *value, void *priv) {
            setarr(static_cast<Arr *>(priv), static_cast<const char *>(key), copy_text(static_cast<char *>(value)));
        },
        c->defines);
    c->relation_list = duptbl(s->relation_list, nullptr);
    for (int i = 0; i < maxtbl(s->relation_list); ++i)
        if (const auto *r = static_cast<const Relation *>(gettbl(s->relation_list, i))) {
            Relation *cr = Cloner::copy_relation(r);
            cl.relations[r] = cr;
            settbl(c->relation_list, i, cr);
        }
    for (int i = 0; i < maxtbl(s->relation_list); ++i)
        if (const auto *r = static_cast<const Relation *>(gettbl(s->relation_list, i)))
            cl.finish(r, cl.relation(r));
    c->relation_names = copy_names(s->relation_names);
    c->relations = newarr(nullptr);
    struct RelCtx {
        Cloner *cl;
        Arr *to;
    } rctx{&cl, c->relations};
    applyarr(
        s->relations,
        [](void *key, void *value, void *priv) {
            auto *x = static_cast<RelCtx *>(priv);
            setarr(x->to, static_cast<const char *>(key), x->cl->relation(static_cast<const Relation *>(value)));
        },
        &rctx);
    if (relations != nullptr)
        *relations = std::move(cl.relations);
    return c;
}

Schema *shared_schema(const std::vector<std::string> &paths)
{
    // Nothing kept to check the files against: the compile's own look at them stamps them.
    auto it = cache().find(key_of(paths));
    if (it == cache().end() || it->second.schema == nullptr)
        return nullptr;
    Entry &e = it->second;
    std::vector<Stamp> now;
    const bool known = stamps_of(paths, now);
    if (known && now == e.stamps)
        return e.schema;
    // Changed: the compile dropped, and the count of compiles started again.
    drop_entry(e);
    e.compiles = 0;
    e.stamps = known ? now : std::vector<Stamp>{};
    return nullptr;
}

Schema *cached_schema(const std::vector<std::string> &paths)
{
    const Schema *s = shared_schema(paths);
    return s != nullptr ? clone_schema(s) : nullptr;
}

// The entry of these files, just compiled as stamps tell, when it holds no compile; else null.
// Files other than the ones compiled before restart the count of compiles.
Entry *fresh_entry(const std::vector<std::string> &paths, const std::vector<Stamp> &stamps)
{
    if (stamps.empty() || stamps.size() != paths.size())
        return nullptr;
    Entry &e = cache()[key_of(paths)];
    if (e.schema != nullptr)
        return nullptr;
    if (e.stamps != stamps) {
        e.compiles = 0;
        e.stamps = stamps;
    }
    return &e;
}

void remember_schema(const std::vector<std::string> &paths, const std::vector<Stamp> &stamps, const Schema *schema)
{
    Entry *e = fresh_entry(paths, stamps);
    // The caller keeps this compile: a copy is kept from the second compile of the same files
    // on, so that a program that compiles them once pays for no copy.
    if (e == nullptr || ++e->compiles < 2)
        return;
    keep_in(*e, clone_schema(schema));
}

Schema *schema_record(Schema *shared)
{
    auto *r = static_cast<Schema *>(vorn_malloc(sizeof(Schema), "schema", __LINE__, __FILE__));
    std::memcpy(r, shared, sizeof(Schema));
    ++holders()[shared].records;
    origins()[r] = shared;
    sharing().insert(r);
    return r;
}

Schema *share_schema(const std::vector<std::string> &paths, const std::vector<Stamp> &stamps, Schema *compiled)
{
    Entry *e = fresh_entry(paths, stamps);
    if (e == nullptr)
        return compiled;
    ++e->compiles;
    keep_in(*e, compiled);
    return schema_record(compiled);
}

void own_schema(Database *d)
{
    if (d == nullptr || d->schema == nullptr || sharing().count(d->schema) == 0)
        return;
    Schema *record = d->schema;
    Schema *shared = origins()[record];
    Holders &h = holders()[shared];
    // Nobody else holds the compile, and it was the first of its files in the process (a
    // program opening one database): its records become this database's, as they are.
    if (h.records == 1 && (h.entry == nullptr || h.entry->compiles < 2)) {
        if (h.entry != nullptr)
            h.entry->schema = nullptr;
        holders().erase(shared);
        origins().erase(record);
        sharing().erase(record);
        unlist(shared);
        std::free(shared);
        pushtbl(Schemas_tbl, record);
        return;
    }
    std::unordered_map<const Relation *, Relation *> copies;
    Schema *copy = clone_schema(shared, &copies);
    std::memcpy(record, copy, sizeof(Schema));
    std::free(copy);
    sharing().erase(record);
    pushtbl(Schemas_tbl, record);
    for (int i = 0; d->tables != nullptr && i < maxtbl(d->tables); ++i)
        if (auto *t = static_cast<Table *>(gettbl(d->tables, i)); t != nullptr && t->relation != nullptr) {
            auto it = copies.find(t->relation);
            t->relation = it != copies.end() ? it->second : nullptr;
        }
    // What is cached by the addresses of the shared relations no longer serves this database.
    ++vorn::db::records_freed;
}

void release_schema(Schema *schema)
{
    auto o = origins().find(schema);
    if (o == origins().end()) {
        free_schema(schema);
        return;
    }
    Schema *shared = o->second;
    origins().erase(o);
    if (sharing().erase(schema) != 0)
        std::free(schema);
    else
        free_schema(schema);
    auto h = holders().find(shared);
    if (h != holders().end()) {
        --h->second.records;
        free_if_unheld(shared);
    }
}

} // namespace vorn::schema
