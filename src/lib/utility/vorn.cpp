// The product root, data-file search, environment references and environment files.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "datafiles.hpp"
#include "elog.h"
#include "pathutil_internal.hpp"
#include "stock.h"

namespace {

// The tests build a program of their own with another default, under their control.
#ifndef VORN_DEFAULT_ROOT
#define VORN_DEFAULT_ROOT "/opt/vorn"
#endif
// Returned as it stands by getvorn and root_above; being static storage, it needs no interning.
const char DEFAULT_ROOT[] = VORN_DEFAULT_ROOT;

// Roots handed out stay valid for the whole process, though each call recomputes.
const char *intern(const std::string &s)
{
    // Made with new and never deleted, so the pointers handed out outlive even the static
    // destructors at exit. A set never moves its strings when others are inserted, and the same
    // root asked for twice gives the same pointer.
    static auto *pool = new std::set<std::string>;
    return pool->insert(s).first->c_str();
}

bool readable(const std::string &p) { return access(p.c_str(), R_OK) == 0; }

// "/usr/bin/prog" gives "/usr/bin", "/prog" gives "/" and a bare "prog" gives ".".
std::string up_to_last_slash(const std::string &p)
{
    size_t k = p.rfind('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? "/" : p.substr(0, k);
}

// An absolute path comes back as written, its links unresolved; a relative one goes through
// realpath against the current directory. Empty when that fails, which root_above turns into the
// default root.
std::string absolute_dir(const std::string &dir)
{
    if (!dir.empty() && dir[0] == '/')
        return dir;
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string r = real;
    std::free(real);
    return r;
}

// The copy belongs to the caller; envfile below releases such strings with std::free.
char *copy(const std::string &s)
{
    char *c;
    strdup_or_die(c, s.c_str());
    return c;
}

// Adds a slash only where dir does not already end in one; an empty dir gives "/name".
std::string join(const std::string &dir, const std::string &name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

} // namespace

namespace vorn {

// Takes the first regular file along PATH that may be executed; a directory of that name is passed
// over. Empty when there is none, when PATH is unset or when the name is empty.
std::string find_on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    if (path == nullptr || name == nullptr || name[0] == '\0')
        return {};
    std::string p = path;
    size_t b = 0;
    for (;;) {
        size_t e = p.find(':', b);
        std::string dir = p.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (dir.empty())
            dir.assign(1, '.'); // as the shell reads an empty PATH element
        std::string cand = join(dir, name);
        struct stat st;
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
            return cand;
        if (e == std::string::npos)
            return {};
        // After a trailing colon b equals the length, so substr yields one more empty element,
        // which is searched as the current directory.
        b = e + 1;
    }
}

std::string own_file()
{
    char buf[4096];
    // readlink writes no NUL and cuts a long target silently, so a result that fills the room is
    // refused as possibly cut.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf - 1)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Lists candidates in order of precedence without checking that they exist; datafile takes the
// first readable one. With var holding "/a:/b/f.dat", /a a directory and file "env/x.env", they
// are /a/env/x.env, /a/x.env, /b/f.dat and last env/x.env under the root's data directory.
std::vector<std::string> datafile_places(const char *var, const char *file)
{
    std::vector<std::string> places;
    if (file == nullptr)
        return places;
    const std::string name = file;
    const size_t slash = name.rfind('/');
    const char *value = var != nullptr && var[0] != '\0' ? std::getenv(var) : nullptr;
    const std::string v = value != nullptr ? value : "";
    // An unset variable skips the loop; one set to nothing passes once with an empty element and
    // adds nothing.
    for (size_t b = 0; value != nullptr;) {
        const size_t e = v.find(':', b);
        const std::string elem = v.substr(b, e == std::string::npos ? std::string::npos : e - b);
        struct stat st;
        if (!elem.empty() && stat(elem.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            places.push_back(join(elem, name));
            if (slash != std::string::npos)
                places.push_back(join(elem, name.substr(slash + 1)));
        } else if (!elem.empty()) {
            // An element that is no directory stands for the file itself, whatever its name.
            places.push_back(elem);
        }
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    places.push_back(join(join(getvorn(), "data"), name));
    return places;
}

} // namespace vorn

namespace {

// The root above a program's bin directory, or the default. With with_data, only a root that
// holds the product's data (its schemas) counts: ~/bin or /usr/local/bin is no product root.
const char *root_above(std::string dir, bool with_data = false)
{
    dir = absolute_dir(dir);
    // A failed absolute_dir arrives here empty and is caught by the length test. "/opt/x/bin"
    // becomes "/opt/x"; "/bin" alone becomes empty and is returned as "/".
    if (dir.size() < 4 || dir.compare(dir.size() - 4, 4, "/bin") != 0)
        return DEFAULT_ROOT;
    dir.resize(dir.size() - 4);
    struct stat st;
    if (with_data && (stat((dir + "/data/schemas2").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return DEFAULT_ROOT;
    return intern(dir.empty() ? "/" : dir);
}

} // namespace

extern "C" {

// The root, decided afresh at each call: VORN if set, even to nothing; else from the program's
// first argument; else from its executable file; else the default. The result is interned or
// static, so it survives later changes to the environment and must not be freed.
const char *getvorn(void)
{
    if (const char *v = std::getenv("VORN"))
        return intern(v);
    char **argv = nullptr;
    if (elog_query(ELOG_ARGV, 0, &argv) != 0 || argv == nullptr || argv[0] == nullptr ||
        argv[0][0] == '\0') {
        // A program that keeps its arguments to itself is still a file: the root above its bin
        // directory when that is an installed or staged tree with its data (wherever it is),
        // else the default.
        const std::string self = vorn::own_file();
        return self.empty() ? DEFAULT_ROOT : root_above(up_to_last_slash(self), true);
    }
    std::string prog = argv[0];
    std::string dir;
    // With a slash the argument is a path already; a bare name has to be looked up as the shell
    // would have done.
    if (prog.find('/') != std::string::npos) {
        dir = up_to_last_slash(prog);
    } else {
        // Along PATH only: the data-file search would come back here for the root.
        std::string found = vorn::find_on_path(prog.c_str());
        if (found.empty())
            return DEFAULT_ROOT;
        dir = up_to_last_slash(found);
    }
    // Unlike the way through own_file, this one does not ask that the root hold the schemas.
    return root_above(dir);
}

// The first candidate of datafile_places that can be read, as a copy the caller frees; null when
// none can. access judges by the real user id, not the effective one.
char *datafile(const char *var, const char *file)
{
    if (file == nullptr)
        return nullptr;
    for (const std::string &cand : vorn::datafile_places(var, file))
        if (readable(cand))
            return copy(cand);
    return nullptr;
}

// Builds "dir/name.suffix", leaving out a null or empty dir or suffix, and searches for it as
// datafile does: "env", "prog" and "env" make "env/prog.env".
char *datapath(const char *var, const char *dir, const char *name, const char *suffix)
{
    if (name == nullptr)
        return nullptr;
    std::string file;
    if (dir != nullptr && dir[0] != '\0')
        file = std::string(dir) + "/";
    file += name;
    if (suffix != nullptr && suffix[0] != '\0')
        file += std::string(".") + suffix;
    return datafile(var, file.c_str());
}

// Replaces $NAME and ${NAME} by their values in a single pass: an inserted value is not scanned
// again, so a dollar sign inside it stays. The caller frees the result.
char *expand_env(const char *s)
{
    if (s == nullptr)
        return nullptr;
    std::string r;
    const char *p = s;
    while (*p) {
        if (*p != '$') {
            r += *p++;
            continue;
        }
        // Keeps the place of the dollar sign, so that the whole reference can be copied back if it
        // has no value.
        const char *ref = p++;
        std::string name;
        if (*p == '{') {
            // Without a closing brace the name runs to the end of the string.
            const char *close = std::strchr(++p, '}');
            const char *end = close ? close : p + std::strlen(p);
            name.assign(p, end);
            p = close ? close + 1 : end;
        } else {
            // Only a colon or slash ends a bare name: "$A-b/c" looks up "A-b".
            const char *end = p + std::strcspn(p, ":/");
            name.assign(p, end);
            p = end;
        }
        if (name.size() > 1023)
            name.resize(1023);
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr)
            r += value;
        else
            r.append(ref, p); // an unset reference stays as written
    }
    return copy(r);
}

// Sets variables from the program's file in the root's data/env, if there is one; a file not found
// is no error. Each line takes effect before the next is read, so a later value may refer to an
// earlier name.
int envfile(const char *program)
{
    char *path = datapath(nullptr, "env", program, "env");
    if (path == nullptr)
        return 0;
    std::ifstream in(path);
    std::free(path);
    std::string line;
    while (std::getline(in, line)) {
        const char *blanks = " \t";
        size_t nb = line.find_first_not_of(blanks);
        // Blank lines, and those whose first visible character is a hash, are skipped.
        if (nb == std::string::npos || line[nb] == '#')
            continue;
        size_t ne = line.find_first_of(blanks, nb);
        std::string name = line.substr(nb, ne == std::string::npos ? std::string::npos : ne - nb);
        std::string value;
        if (ne != std::string::npos) {
            size_t vb = line.find_first_not_of(blanks, ne);
            if (vb != std::string::npos) {
                // The value is one word: a blank or a hash ends it, so "A b#c" sets A to "b". A
                // name with nothing after it is set to the empty string.
                size_t ve = line.find_first_of(" \t#", vb);
                value = line.substr(vb, ve == std::string::npos ? std::string::npos : ve - vb);
            }
        }
        char *expanded = expand_env(value.c_str());
        // setenv rather than putenv of a new string: a replaced value is not leaked.
        setenv(name.c_str(), expanded, 1);
        std::free(expanded);
    }
    return 0;
}

// Points each named variable at its path under the root. One already set is left alone unless
// force is given, and an entry without a name is skipped.
int fixup_env(const Env_default *items, int count, int force)
{
    int sum = 0;
    for (int i = 0; i < count; i++) {
        if (items[i].name == nullptr)
            continue;
        if (!force && std::getenv(items[i].name) != nullptr)
            continue;
        // The root is asked for on each round, so an entry that sets VORN moves the ones after it.
        // A null path gives the root with a slash at its end.
        std::string value = join(getvorn(), items[i].path ? items[i].path : "");
        sum += setenv(items[i].name, value.c_str(), 1);
    }
    // setenv gives 0 or -1, so the sum is 0 when all went well and otherwise minus the number of
    // failures.
    return sum;
}

} // extern "C"
