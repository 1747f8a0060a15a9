// flatview: the rows a view names written out as the tables of a new database, all of them or
// none, for the flatview program and the scripts' flatview alike.
//
// The tables are written whole into a hidden directory beside the output, "<dir>/.<name>-
// flatview", which the run holds a lock on (flock). Then the run writes down which files it
// puts under the output's names (the list "placed" in that directory) and renames them there
// one by one: with overwrite an existing table is swapped out into the directory, where it
// stays until every table is in place. A failure on the way takes back the tables already
// placed; a run cut short (a kill) leaves the directory, and the next flatview to the same
// output takes back what that run had placed before anything else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "checked_read_internal.hpp"
#include "db_internal.hpp"
#include "dbview_internal.hpp"
#include "elog.h"
#include "wholefile.hpp"

namespace vorn::db {

namespace {

constexpr char kList[] = "placed";

// A table file put (or to be put) under its output name: the new file, and the one it swapped
// out (with overwrite), both by device and inode.
struct Placed {
    std::string name; // "<output name>.<table>", in the output's directory
    unsigned long long dev = 0, ino = 0;
    bool swapped = false;
    unsigned long long old_dev = 0, old_ino = 0;
};

bool same(const struct stat &st, unsigned long long dev, unsigned long long ino)
{
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

// renameat2 with its flags where the file system has them; without, a rename that replaces
// nothing is a link and an unlink, and a swap cannot be had (EINVAL).
int rename_flags(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    if (renameat2(from_dir, from, to_dir, to, flags) == 0)
        return 0;
    if (errno != EINVAL || flags != RENAME_NOREPLACE)
        return -1;
    if (linkat(from_dir, from, to_dir, to, 0) != 0)
        return -1;
    unlinkat(from_dir, from, 0);
    return 0;
}

// ".<name>-flatview", for an output whose last part is name.
std::string hidden_name(const std::string &output)
{
    std::string name = ".";
    name += vorn::base_of(output);
    name += "-flatview";
    return name;
}

// The hidden directory of a run writing output, held locked from its making to its removal.
class Staging {
public:
    explicit Staging(const std::string &output)
        : output_(output), dir_(vorn::directory_of(output)), name_(hidden_name(output)), stage_(dir_ + "/" + name_)
    {}
    ~Staging()
    {
        if (fd_ >= 0)
            close(fd_);
        if (out_ >= 0)
            close(out_);
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
    // Where a table is written before it takes its name: "<stage>/<output name>.<table>".
    std::string staged(const std::string &table) const { return stage_ + "/" + vorn::base_of(output_) + "." + table; }

    // What an earlier run cut short left is taken back, then the directory is made and locked.
    // False after a message in the error log.
    bool make();
    // What stands at the output names of the tables refuses the run: the input's own file, and
    // without overwrite any file; with it, anything but a regular file. Looked at before the
    // tables are written, and again for the list of the files to place (placed_). False after a
    // message.
    bool check(Dbptr view, const std::vector<std::string> &tables, bool overwrite, bool list);
    // The tables written, checked and written down. False after a message.
    bool prepare(Dbptr view, const std::vector<std::string> &tables, bool overwrite);
    // Puts the tables under their names; on a failure takes back those placed. False after a
    // message.
    bool place();
    // Removes the directory and what is left in it (the list, tables swapped out).
    void remove();
    // A failure: the tables placed go, and the directory with them.
    void abandon()
    {
        take_back(placed_);
        remove();
    }

private:
    int take_back(const std::vector<Placed> &list);
    DIR *open_dir() const;
    // The list of the files placed; listed tells there is one.
    bool read_list(std::vector<Placed> &list, bool &listed) const;
    // The name in the output's directory as the output names that directory.
    std::string target(const std::string &name) const
    {
        return dir_ == "." && output_.find('/') == std::string::npos ? name : dir_ + "/" + name;
    }
    bool clear();
    bool settle_earlier();

    std::string output_, dir_;
    std::string name_;  // of the directory, in the output's directory
    std::string stage_; // its path
    int fd_ = -1;       // the directory, locked
    int out_ = -1;      // the output's directory
    std::vector<Placed> placed_;
};

// The directory read from its start (a copy of the descriptor shares its offset).
DIR *Staging::open_dir() const
{
    const int fd = dup(fd_);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr && fd >= 0)
        close(fd);
    if (d != nullptr)
        rewinddir(d);
    return d;
}

bool Staging::read_list(std::vector<Placed> &list, bool &listed) const
{
    list.clear();
    const int fd = openat(fd_, kList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    listed = fd >= 0;
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    std::istringstream in(text);
    Placed p;
    while (in >> p.name >> p.dev >> p.ino >> p.swapped >> p.old_dev >> p.old_ino) {
        if (p.name.find('/') != std::string::npos)
            return false;
        list.push_back(p);
    }
    return in.eof();
}

// The files of the list that are still what the run put under their names go back out: a
// table it swapped out comes back, a new one goes. How many, or -1 after a message.
int Staging::take_back(const std::vector<Placed> &list)
{
    bool ok = true;
    int taken = 0;
    for (auto p = list.rbegin(); p != list.rend(); ++p) {
        struct stat st;
        if (fstatat(out_, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same(st, p->dev, p->ino))
            continue;
        struct stat old;
        if (p->swapped) {
            // The table it replaced comes back; without it, the new one stays rather than none.
            if (fstatat(fd_, p->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !same(old, p->old_dev, p->old_ino) ||
                renameat2(fd_, p->name.c_str(), out_, p->name.c_str(), RENAME_EXCHANGE) != 0) {
                elog_log(1, "Can't put back table file %s\n", target(p->name).c_str());
                ok = false;
                continue;
            }
            ++taken;
        } else if (unlinkat(out_, p->name.c_str(), 0) != 0) {
            elog_log(1, "Can't remove table file %s\n", target(p->name).c_str());
            ok = false;
        } else {
            ++taken;
        }
    }
    fsync(out_);
    return ok ? taken : -1;
}

// Everything in the directory goes: it holds only what runs of flatview put there.
bool Staging::clear()
{
    DIR *d = open_dir();
    if (d == nullptr)
        return false;
    std::vector<std::string> names;
    while (const struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    bool ok = true;
    for (const std::string &n : names)
        ok = unlinkat(fd_, n.c_str(), 0) == 0 && ok;
    return ok;
}

// The directory name, locked, was left by an earlier run cut short: what it placed goes, then
// the directory. Without its list that run had placed no table yet, or every one of them and was
// clearing up: only what it left in the directory goes, without a word. False after a message.
bool Staging::settle_earlier()
{
    std::vector<Placed> left;
    bool listed = false;
    if (!read_list(left, listed)) {
        elog_log(
            0, "'%s' holds a list of the tables placed that can't be read; remove it if no flatview is writing '%s'\n",
            stage_.c_str(), output_.c_str());
        return false;
    }
    const int taken = listed ? take_back(left) : 0;
    if (taken < 0 || !clear() || unlinkat(out_, name_.c_str(), AT_REMOVEDIR) != 0) {
        elog_log(1, "Can't take back what an earlier flatview to '%s' left in %s\n", output_.c_str(), stage_.c_str());
        return false;
    }
    if (listed)
        elog_notify(0, "An earlier flatview to '%s' was cut short; %s\n", output_.c_str(),
                    taken == 0 ? "it had placed no table" : "the tables it had placed are taken back");
    return true;
}

bool Staging::make()
{
    out_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out_ < 0) {
        elog_log(1, "Can't open the directory %s of the new tables\n", dir_.c_str());
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (mkdirat(out_, name_.c_str(), 0777) != 0 && errno != EEXIST) {
            elog_log(1, "Can't make the directory %s for the new tables\n", stage_.c_str());
            return false;
        }
        // Not ours to touch from here to the lock: the directory is let go on every refusal.
        auto refuse = [&](const char *why) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
            elog_log(0, why, stage_.c_str(), output_.c_str());
            return false;
        };
        fd_ = openat(out_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_uid != geteuid())
            return refuse("'%s' is in the way of the new tables; remove it if no flatview is writing '%s'\n");
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
            return refuse("'%s' is in use: another flatview is writing '%s'\n");
        struct dirent **entries = nullptr;
        const int n = scandirat(fd_, ".", &entries, nullptr, nullptr);
        for (int i = 0; i < n; ++i)
            std::free(entries[i]);
        std::free(entries);
        // Fresh: only "." and "..".
        if (n == 2)
            return true;
        const bool settled = settle_earlier();
        close(fd_);
        fd_ = -1;
        if (!settled)
            return false;
    }
    elog_log(0, "Can't make the directory %s for the new tables\n", stage_.c_str());
    return false;
}

bool Staging::check(Dbptr view, const std::vector<std::string> &tables, bool overwrite, bool list)
{
    for (const std::string &table : tables) {
        const std::string name = vorn::base_of(output_) + "." + table, path = target(name);
        Placed p;
        p.name = name;
        struct stat made, now;
        if (list) {
            if (fstatat(fd_, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
                elog_log(1, "Can't find the new table file %s\n", staged(table).c_str());
                return false;
            }
            p.dev = static_cast<unsigned long long>(made.st_dev);
            p.ino = static_cast<unsigned long long>(made.st_ino);
        }
        // The input's own file, under whatever name it is reached.
        const Dbptr input = dblookup(view, nullptr, table.c_str(), nullptr, nullptr);
        char *file = nullptr;
        struct stat in;
        if (input.table >= 0 && dbquery(input, dbTABLE_FILENAME, &file) == 0 && file != nullptr &&
            stat(file, &in) == 0 && stat(path.c_str(), &now) == 0 && in.st_dev == now.st_dev &&
            in.st_ino == now.st_ino) {
            elog_log(0, "Won't write over the input table file %s\n", path.c_str());
            return false;
        }
        if (fstatat(out_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!overwrite) {
                errno = EEXIST;
                elog_log(1, "Won't write over existing table file %s\n", path.c_str());
                return false;
            }
            // Only a regular file the caller may write is replaced: never through a link, never a
            // directory or device.
            if (!S_ISREG(now.st_mode) || faccessat(out_, name.c_str(), W_OK, AT_EACCESS) != 0) {
                errno = S_ISLNK(now.st_mode) ? ELOOP : S_ISREG(now.st_mode) ? EACCES : EINVAL;
                elog_log(1, "Can't create table file %s\n", path.c_str());
                return false;
            }
            p.swapped = true;
            p.old_dev = static_cast<unsigned long long>(now.st_dev);
            p.old_ino = static_cast<unsigned long long>(now.st_ino);
        } else if (errno != ENOENT) {
            elog_log(1, "Can't create table file %s\n", path.c_str());
            return false;
        }
        if (list)
            placed_.push_back(p);
    }
    return true;
}

bool Staging::prepare(Dbptr view, const std::vector<std::string> &tables, bool overwrite)
{
    if (!check(view, tables, overwrite, true))
        return false;
    std::ostringstream list;
    for (const Placed &p : placed_)
        list << p.name << ' ' << p.dev << ' ' << p.ino << ' ' << p.swapped << ' ' << p.old_dev << ' ' << p.old_ino
             << '\n';
    const std::string text = list.str();
    vorn::WholeFile w(stage_ + "/" + kList, vorn::WholeFile::new_file | vorn::WholeFile::plain_file);
    FILE *fp = w.open();
    if (fp == nullptr || std::fwrite(text.data(), 1, text.size(), fp) != text.size() ||
        w.commit() != vorn::WholeFile::Result::ok) {
        elog_log(1, "Can't write the list of the new tables in %s\n", stage_.c_str());
        return false;
    }
    return true;
}

bool Staging::place()
{
    std::vector<Placed> done;
    for (const Placed &p : placed_) {
        const std::string path = target(p.name);
        int rc = -1;
        if (p.swapped) {
            // Still the file that was looked at, then swapped out into the directory.
            struct stat now;
            errno = EEXIST;
            if (fstatat(out_, p.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, p.old_dev, p.old_ino))
                rc = renameat2(fd_, p.name.c_str(), out_, p.name.c_str(), RENAME_EXCHANGE);
        } else {
            rc = rename_flags(fd_, p.name.c_str(), out_, p.name.c_str(), RENAME_NOREPLACE);
        }
        if (rc != 0) {
            if (errno == EEXIST)
                elog_log(1, "Won't write over existing table file %s\n", path.c_str());
            else
                elog_log(1, "Can't create table file %s\n", path.c_str());
            take_back(done);
            return false;
        }
        done.push_back(p);
    }
    if (fsync(out_) != 0 && errno != EINVAL) {
        elog_log(1, "Can't write the directory %s of the new tables\n", dir_.c_str());
        take_back(done);
        return false;
    }
    return true;
}

void Staging::remove()
{
    if (fd_ < 0)
        return;
    // The list first: once it is gone, what is left is not taken back but only removed.
    if (unlinkat(fd_, kList, 0) == 0)
        fsync(fd_);
    clear();
    unlinkat(out_, name_.c_str(), AT_REMOVEDIR);
    fsync(out_);
    close(fd_);
    fd_ = -1;
}

// Rows for one output table, written in whole rows through the descriptor of its new file.
struct RowWriter {
    int fd = -1;
    off_t written = 0;
    std::string pending;

    bool put(const char *row, size_t n)
    {
        pending.append(row, n);
        return pending.size() < (1u << 16) || flush();
    }
    bool flush()
    {
        if (!vorn::write_all_at(fd, pending.data(), pending.size(), written))
            return false;
        written += static_cast<off_t>(pending.size());
        pending.clear();
        return true;
    }
};

// The base tables of a view's slots, each once in slot order, and the rows of each it names.
struct Tables {
    std::vector<int> slot_table;                // base table index of each slot
    std::vector<int> order;                     // base tables in slot order, each once
    std::map<int, std::vector<uint8_t>> wanted; // base table index -> records named
    std::map<int, unsigned long> learnt;        // base table index -> moves learnt when its numbers were had
    std::vector<std::string> names;             // the tables' names, in order
};

// Each output table once: the slots of a self-join share one file and one record set.
Tables tables_of(Dbptr view, const RowSource &src)
{
    Tables out;
    const int ns = src.slots();
    out.slot_table.resize(static_cast<size_t>(ns));
    Database *d = database_of(view.database);
    for (int k = 0; k < ns; ++k) {
        int ti = view.table;
        // A table's rows are named by today's numbers; a view's slots as the view had them.
        unsigned long learnt = learnt_of(table_of(d, ti));
        if (!src.offsets.empty()) {
            const auto *rr = static_cast<relref *>(gettbl(src.relation->relrefs, k));
            ti = rr->relation->index;
            learnt = rr->learnt;
        }
        out.slot_table[static_cast<size_t>(k)] = ti;
        const auto [at, first] = out.learnt.emplace(ti, learnt);
        at->second = std::min(at->second, learnt);
        if (!first)
            continue;
        int count = 0;
        dbquery(Dbptr{view.database, ti, dbALL, dbALL}, dbRECORD_COUNT, &count);
        out.wanted[ti].assign(static_cast<size_t>(std::max(count, 0)), 0);
        out.order.push_back(ti);
        out.names.emplace_back(relation_of(d, ti)->name);
    }
    std::vector<Dbptr> slots(static_cast<size_t>(ns));
    for (int r = 0; r < src.count; ++r) {
        src.get(r, slots.data());
        for (int k = 0; k < ns; ++k) {
            const int rec = slots[static_cast<size_t>(k)].record;
            auto &set = out.wanted[out.slot_table[static_cast<size_t>(k)]];
            if (rec >= 0 && static_cast<size_t>(rec) < set.size())
                set[static_cast<size_t>(rec)] = 1;
        }
    }
    return out;
}

// The rows are copied whole, without a read of their fields: before any is written, the runs of
// rows each table gives are looked at for a NUL in their texts. True after the message.
bool refuse_nul_copied(Dbptr view, const Tables &tables)
{
    for (const int ti : tables.order) {
        Resolved res;
        if (resolve(Dbptr{view.database, ti, dbALL, dbALL}, res) != dbTABLE)
            continue;
        // Runs of rows named (1) between rows not named (0).
        const std::vector<uint8_t> &set = tables.wanted.at(ti);
        const uint8_t *p = set.data(), *const e = p + set.size();
        while (p < e && (p = static_cast<const uint8_t *>(std::memchr(p, 1, static_cast<size_t>(e - p)))) != nullptr) {
            const auto *end = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(e - p)));
            if (end == nullptr)
                end = e;
            if (refuse_nul_rows(res.table, static_cast<int>(p - set.data()), static_cast<int>(end - set.data())))
                return true;
            p = end;
        }
    }
    return false;
}

// The rows of base table ti named in set (numbers had when learnt moves of it were known), in
// record order, written whole to a new file at path (number: the table's place among the
// output's). False after a message.
bool write_table(Dbptr view, int ti, const std::vector<uint8_t> &set, unsigned long learnt, const std::string &path,
                 int number)
{
    vorn::WholeFile file(path, vorn::WholeFile::plain_file | vorn::WholeFile::new_file);
    FILE *fp = file.open();
    if (fp == nullptr) {
        elog_log(1, "Can't create table file %s\n", path.c_str());
        return false;
    }
    Resolved res;
    if (resolve(Dbptr{view.database, ti, dbALL, dbALL}, res) != dbTABLE)
        return false;
    RowWriter w{fileno(fp), 0, {}};
    const auto rs = static_cast<size_t>(res.relation->size);
    int last = -1;
    for (size_t rec = 0; rec < set.size(); ++rec) {
        if (!set[rec])
            continue;
        if (refuse_stale_slot(res.table, static_cast<int>(rec), learnt) ||
            (rec < static_cast<size_t>(res.table->count) &&
             refuse_row(res.table, res.relation, res.table->data + rec * rs, static_cast<int>(rec))))
            return false;
        if (rec >= static_cast<size_t>(res.table->count) || !w.put(res.table->data + rec * rs, rs)) {
            elog_log(1, "Can't write record #%d to new table #%d\n", static_cast<int>(rec), number);
            return false;
        }
        last = static_cast<int>(rec);
    }
    if (!w.flush() || file.commit() != vorn::WholeFile::Result::ok) {
        elog_log(1, "Can't write record #%d to new table #%d\n", last, number);
        return false;
    }
    return true;
}

} // namespace

} // namespace vorn::db

using namespace vorn::db;

extern "C" {

int flatview(Dbptr view, const char *database, int overwrite)
{
    view.field = view.record = dbALL;
    RowSource src;
    // Nothing is written from a damaged table.
    if (database == nullptr || !src.open(view) || refuse_damaged_rows(view))
        return dbINVALID;
    if (src.count <= 0) {
        elog_log(0, "No records in table -- can't unjoin.\n");
        return dbINVALID;
    }
    Tables tables = tables_of(view, src);
    Staging stage(database);
    if (!stage.make() || !stage.check(view, tables.names, overwrite != 0, false)) {
        stage.remove();
        return dbINVALID;
    }
    // The rows as the tables held them at one moment: what another program's edit met half-way
    // is written again.
    auto write_all = [&] {
        if (!src.open(view))
            return false;
        tables = tables_of(view, src);
        if (refuse_nul_copied(view, tables))
            return false;
        for (size_t f = 0; f < tables.order.size(); ++f) {
            const int ti = tables.order[f];
            if (!write_table(view, ti, tables.wanted.at(ti), tables.learnt.at(ti), stage.staged(tables.names[f]),
                             static_cast<int>(f)))
                return false;
        }
        return true;
    };
    auto unwrite = [&](bool) {
        for (const std::string &name : tables.names)
            unlink(stage.staged(name).c_str());
    };
    if (!checked_read({view}, write_all, unwrite, false)) {
        stage.remove();
        return dbINVALID;
    }
    if (!stage.prepare(view, tables.names, overwrite != 0) || !stage.place()) {
        stage.abandon();
        return dbINVALID;
    }
    stage.remove();
    return 0;
}

} // extern "C"
