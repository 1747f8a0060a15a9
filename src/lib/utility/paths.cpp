// Absolute and mapped paths, directory trees, and compressed input.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "abspath.hpp"
#include "elog.h"
#include "pathutil_internal.hpp"
#include "stock.h"

extern char **environ;

namespace {

struct MapEntry {
    std::string pattern;
    std::string replacement;
    // Owned by the map and released with free on a reload; copies of an entry share the pointer.
    Regexp *prog;
};

// The path map, loaded on first use and reloaded by setmapcf.
std::vector<MapEntry> *path_map = nullptr;

// Empties the map, then fills it from the given file, or from the one datafile finds when given is
// null or empty. If none is found the map stays allocated but empty, so mappath does not search
// again on each call.
void load_map(const char *given)
{
    if (path_map == nullptr)
        path_map = new std::vector<MapEntry>;
    // The entries hold plain pointers, so clear alone would leak the compiled patterns.
    for (MapEntry &e : *path_map)
        std::free(e.prog);
    path_map->clear();

    std::string file;
    if (given != nullptr && given[0] != '\0') {
        file = given;
    } else {
        char *found = datafile("MAPPATH", "wd.cf");
        if (found == nullptr)
            return;
        file = found;
        std::free(found);
    }
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string pattern, replacement;
        // Blank lines and lines with a single word fail the extraction; it is tested first, so
        // pattern[0] is read only from a word that exists. Words after the second are ignored.
        if (!(words >> pattern >> replacement) || pattern[0] == '#')
            continue;
        Regexp *prog = vorn_regcomp(pattern.c_str());
        if (prog == nullptr)
            elog_die(0, "canonical name pattern '%s' from %s did not compile.\n", pattern.c_str(),
                     file.c_str());
        path_map->push_back({pattern, replacement, prog});
    }
}

bool is_directory(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries the path itself first and climbs only on ENOENT. With only /a there, /a/b/c fails, the
// recursion makes /a/b, and the last mkdir makes c. EEXIST counts as success even for something
// that is not a directory; makedir looks at that afterwards.
int make_tree(const std::string &p)
{
    if (mkdir(p.c_str(), 0775) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return -1;
    std::string parent = p;
    // Trailing slashes go first, so that "a/b//" yields the parent "a" and not "a/b/" again.
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    size_t k = parent.rfind('/');
    // A bare name, or one directly under the root, has no parent left to make.
    if (k == std::string::npos || k == 0)
        return -1;
    parent.resize(k);
    if (make_tree(parent) != 0)
        return -1;
    // Another process may have made the directory since the first attempt, so EEXIST is success
    // here too.
    return mkdir(p.c_str(), 0775) == 0 || errno == EEXIST ? 0 : -1;
}

bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char TEMP_PREFIX[] = "vornz";

} // namespace

namespace vorn {

// Splits at the last slash: "a/b" gives "a" and "b", "/b" gives "/" and "b", "b" gives "." and
// "b", "a/" gives "a" and an empty base. path must not view dir's own text, which is overwritten
// before base is taken.
void dirbase(std::string_view path, std::string &dir, std::string &base)
{
    size_t k = path.rfind('/');
    if (k == std::string_view::npos) {
        dir.assign(1, '.');
        base = path;
        return;
    }
    dir = k == 0 ? "/" : std::string(path.substr(0, k));
    base = path.substr(k + 1);
}

// The first entry in file order whose pattern substitutes decides the result, and later entries
// are not applied to it; so the order of lines in the map file matters. A path that matches
// nothing comes back unchanged.
std::string mappath(const std::string &path)
{
    if (path_map == nullptr)
        load_map(nullptr);
    std::string r;
    for (const MapEntry &e : *path_map)
        if (vorn::patsub(r, path.c_str(), e.prog, e.replacement.c_str()) == 1)
            return r;
    return path;
}

} // namespace vorn

extern "C" {

// A null path is split like an empty one, into "." and "". If either part cannot be delivered, dir
// is emptied when it has room, and the call fails.
int dirbase(const char *path, char *dir, size_t dirsize, char *base, size_t basesize)
{
    std::string d, b;
    vorn::dirbase(path != nullptr ? path : "", d, b);
    if (!vorn::put_result(d, dir, dirsize, "dirbase") || !vorn::put_result(b, base, basesize, "dirbase")) {
        if (dirsize)
            dir[0] = '\0';
        return -1;
    }
    return 0;
}

// A null or empty path goes back to the file that datafile finds.
void setmapcf(const char *path) { load_map(path); }

int mappath(const char *path, char *out, size_t outsize)
{
    if (path == nullptr)
        return -1;
    return vorn::put_result(vorn::mappath(path), out, outsize, "mappath") ? 0 : -1;
}

int abspath(const char *path, char *out, size_t outsize)
{
    // Only a relative path needs the stat; an absolute one is mapped without looking at the file
    // system.
    const bool relative = path != nullptr && path[0] != '\0' && path[0] != '/';
    return vorn::abspath_known(path, relative && is_directory(path), out, outsize);
}

} // extern "C"

// For a relative path only the directory has to exist, not the file. In /home/u, "sub/x.c" splits
// into "sub" and "x.c", realpath gives /home/u/sub, the map is applied to that directory, and
// "/x.c" is joined on afterwards, unmapped.
int vorn::abspath_known(const char *path, bool path_is_directory, char *out, size_t outsize)
{
    if (path == nullptr || path[0] == '\0') {
        elog_log(0, "abspath: empty path\n");
        return -1;
    }
    // An absolute path skips realpath, so its links and ".." parts stay as written.
    if (path[0] == '/')
        return ::mappath(path, out, outsize);
    std::string dir, base;
    // The whole path is resolved here and base stays empty, so nothing is joined on below.
    if (path_is_directory) {
        dir = path;
    } else {
        vorn::dirbase(path, dir, base);
        if (!is_directory(dir)) {
            elog_log(0, "directory does not exist: %s\n", dir.c_str());
            return -1;
        }
    }
    // realpath gives what entering the directory and reading it back would, without a chdir.
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) {
        elog_log(1, "Can't cd to directory %s\n", dir.c_str());
        return -1;
    }
    std::string r = vorn::mappath(real);
    std::free(real);
    if (!base.empty()) {
        // A directory that already ends in a slash, such as the root, gets no second one.
        if (r.empty() || r.back() != '/')
            r += '/';
        r += base;
    }
    return vorn::put_result(r, out, outsize, "abspath") ? 0 : -1;
}

extern "C" {

int makedir(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        elog_log(1, "Can't create writable directory %s\n", path ? path : "");
        return -1;
    }
    const int made = make_tree(path);
    // Saved at once, because the stat below overwrites errno.
    const int why = errno;
    struct stat st;
    // What stands at the path decides, not the result of make_tree: success needs a directory the
    // caller may write to.
    if (stat(path, &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            errno = ENOTDIR;
        else if (access(path, W_OK) == 0)
            return 0;
    } else if (made != 0) {
        // Why a directory on the way could not be made (a read-only parent), not that the
        // path is absent.
        errno = why;
    }
    elog_log(1, "Can't create writable directory %s\n", path);
    return -1;
}

// Names without .Z or .gz go straight to fopen. Others are decompressed in full by zcat into a
// temporary file before the call returns, so the stream can seek; the caller closes it with
// fclose.
FILE *zopen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string p = path;
    if (!ends_with(p, ".Z") && !ends_with(p, ".gz"))
        return fopen(path, mode);
    // Writes would go to the temporary copy and be lost.
    if (std::strpbrk(mode, "wa+") != nullptr) {
        errno = EINVAL;
        elog_log(0, "zopen: can't open compressed file %s for '%s'\n", path, mode);
        return nullptr;
    }
    // Fails with access's errno before any temporary file or process is made.
    if (access(path, R_OK) != 0)
        return nullptr;

    const char *tmpdir = std::getenv("TMPDIR");
    std::string templ = std::string(tmpdir && tmpdir[0] ? tmpdir : "/tmp") + "/" + TEMP_PREFIX + "XXXXXX";
    // mkostemp writes the chosen name into its argument, so it needs a writable, terminated
    // buffer.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        elog_log(1, "zopen: can't make a temporary file %s\n", templ.c_str());
        return nullptr;
    }
    unlink(name.data()); // the open descriptor keeps the data

    // A caller that ignores SIGCHLD (the script shells can) would have zcat reaped before its
    // status is read; take the default disposition while it runs.
    struct ChildSignalDefault {
        struct sigaction old {};
        ChildSignalDefault()
        {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(SIGCHLD, &dfl, &old);
        }
        // Runs on each return below, after zcat has been waited for. The disposition belongs to
        // the whole process, so other threads see the change meanwhile.
        ~ChildSignalDefault() { sigaction(SIGCHLD, &old, nullptr); }
    } child_signal;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output lacks the close-on-exec flag of fd, so it is the one zcat keeps.
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    // The "--" keeps a path that begins with '-' from being read as an option.
    char arg0[] = "zcat", dashes[] = "--";
    char *argv[] = {arg0, dashes, const_cast<char *>(path), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "zcat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns its error number, so it is put into errno for the message.
        errno = rc;
        elog_log(1, "zopen: can't run zcat for %s\n", path);
        close(fd);
        return nullptr;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        elog_log(0, "zopen: decompressing %s failed\n", path);
        close(fd);
        return nullptr;
    }
    // zcat wrote through a copy of this descriptor and shares its offset, which now stands at the
    // end of the data. Once fdopen succeeds, the stream owns fd.
    FILE *fp = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, mode) : nullptr;
    if (fp == nullptr) {
        elog_log(1, "zopen: can't read the decompressed copy of %s\n", path);
        close(fd);
    }
    return fp;
}

// Returns 0 once the compressor has started; its own exit status is never seen here.
int compress(const char *path)
{
    if (path == nullptr)
        return -1;
    // Started from an intermediate child that exits at once, so the compressor is never
    // left a zombie of ours; a pipe closed on exec tells whether it started.
    int pfd[2];
    // A successful exec closes the write end and the parent reads end of file; a failed fork or
    // exec sends its errno as one int instead.
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        elog_log(1, "compress: can't start compress for %s\n", path);
        return -1;
    }
    char arg0[] = "compress", dashes[] = "--";
    char *argv[] = {arg0, dashes, const_cast<char *>(path), nullptr};
    pid_t child = fork();
    if (child == 0) {
        close(pfd[0]);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp("compress", argv);
            int err = errno;
            ssize_t w = write(pfd[1], &err, sizeof err);
            (void)w;
            // _exit keeps the child from flushing stdio buffers copied from the parent, which
            // would write their contents twice.
            _exit(127);
        }
        if (grandchild < 0) {
            int err = errno;
            ssize_t w = write(pfd[1], &err, sizeof err);
            (void)w;
        }
        _exit(0);
    }
    // While the parent held its own write end open, the read below would never see end of file.
    close(pfd[1]);
    if (child < 0) {
        close(pfd[0]);
        elog_log(1, "compress: can't start compress for %s\n", path);
        return -1;
    }
    int err = 0;
    ssize_t n;
    while ((n = read(pfd[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(pfd[0]);
    int status;
    // Reaps the intermediate child only, which exits without waiting for the compressor.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
        errno = err;
        elog_log(1, "compress: can't start compress for %s\n", path);
        return -1;
    }
    return 0;
}

} // extern "C"
