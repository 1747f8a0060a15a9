// Helpers of the loaders.
#include "loader_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "coords.h"
#include "elog.h"

void vabandon_run(const char *program, Dbptr db, const TableGuard &guard, int line, const char *format,
                  va_list args)
{
    elog_clear_register(1);
    std::vfprintf(stderr, format, args);
    dbclose(db);
    const bool restored = guard.restore();
    std::fprintf(stderr, "%s: Stopped at line %d; %s.\n", program, line,
                 restored ? "the database is left as it was" : "the database could not be put back");
    std::exit(1);
}

Dbptr null_scratch(Dbptr t)
{
    t.record = dbNULL;
    if (dbget(t, nullptr) != 0)
        return dbinvalid();
    t.record = dbSCRATCH;
    return t;
}

std::string table_filename(Dbptr db, const char *name)
{
    Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
    char *path = nullptr;
    if (t.table < 0 || dbquery(t, dbTABLE_FILENAME, &path) < 0 || path == nullptr)
        return std::string();
    return path;
}

int table_rows(Dbptr db, const char *name)
{
    Dbptr t = dblookup(db, nullptr, name, nullptr, nullptr);
    int n = 0;
    if (t.table < 0 || dbquery(t, dbRECORD_COUNT, &n) < 0)
        return 0;
    return n;
}

bool TableGuard::keep(Dbptr db, const char *name, bool whole)
{
    Kept k;
    k.path = table_filename(db, name);
    if (k.path.empty())
        return false;
    k.whole = whole;
    struct stat st;
    if (stat(k.path.c_str(), &st) == 0) {
        k.existed = true;
        k.size = static_cast<long long>(st.st_size);
        if (whole) {
            std::ifstream in(k.path, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            k.content = s.str();
        }
    }
    kept_.push_back(std::move(k));
    return true;
}

bool TableGuard::restore() const
{
    bool ok = true;
    for (const Kept &k : kept_) {
        bool done;
        if (!k.existed) {
            done = unlink(k.path.c_str()) == 0 || errno == ENOENT;
        } else if (k.whole) {
            const int fd = open(k.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            done = fd >= 0;
            size_t at = 0;
            while (done && at < k.content.size()) {
                const ssize_t n = write(fd, k.content.data() + at, k.content.size() - at);
                done = n > 0;
                at += n > 0 ? static_cast<size_t>(n) : 0;
            }
            if (fd >= 0 && close(fd) != 0)
                done = false;
        } else {
            done = truncate(k.path.c_str(), static_cast<off_t>(k.size)) == 0;
        }
        if (!done) {
            std::fprintf(stderr, "Can't restore table file '%s': %s\n", k.path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

bool read_line(FILE *fp, std::string &line, size_t max)
{
    line.clear();
    int c = getc_unlocked(fp);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        if (line.size() < max + 1)
            line += static_cast<char>(c);
        c = getc_unlocked(fp);
    }
    if (!line.empty() && line.back() == '\r' && line.size() <= max)
        line.pop_back();
    if (line.size() > max)
        line.resize(max);
    return true;
}

bool valid_date(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    int m = 0, d = 0;
    return doy2mday(mday2doy(year, month, day), year, &m, &d) == 0 && m == month && d == day;
}
