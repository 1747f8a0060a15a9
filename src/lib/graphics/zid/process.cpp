// Starting programs without a command interpreter: command-line parsing, lookup along a path
// list, redirections, foreground and background runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velsord.h"
#include "zid_internal.h"

// Turns a command line or an argument vector into a child process with fork and execve. my_system
// fills a Command through parse_line, spawn_daemon fills one from its arguments, and both hand it
// to run, which looks up the program, opens the redirections, builds the environment and forks. A
// foreground run waits and returns the exit status; a background run returns the process id;
// failures are negative codes. check_cmd does the same lookup without starting anything, and
// parse_on_1char is a separate string splitter.
extern char **environ;

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxWords = 99;

struct Redirect {
    // An empty name alone cannot tell an absent redirection from one without a name, so given
    // records that the operator was seen.
    std::string file;
    bool append = false;
    bool given = false;
};

struct Command {
    // Keeps any directory part for the lookup, while argv[0] from parse_line is only the last
    // component.
    std::string program;
    std::vector<std::string> argv;
    Redirect in, out, err;
    bool background = false;
};

// The command's lookup: 0 with the path found, or a check_cmd code (-1 said on standard error
// unless quiet).
int find_command(const std::string &cmd, const char *pathenv, std::string *found, bool quiet = false)
{
    // With a null pathenv or an unset variable the list is empty, and only a command containing a
    // slash can be found.
    const char *pv = pathenv != nullptr ? std::getenv(pathenv) : nullptr;
    const std::string paths = pv != nullptr ? pv : "";
    std::vector<std::string> candidates;
    if (cmd.find('/') != std::string::npos) {
        candidates.push_back(cmd);
    } else {
        // Only the path list: what is found here is exactly what runs.
        size_t start = 0;
        // The test is <= so that a trailing colon still yields its empty entry, which means the
        // current directory: "/bin:" has size 5, the second round starts at 5 and adds "./cmd".
        while (!paths.empty() && start <= paths.size()) {
            size_t colon = paths.find(':', start);
            if (colon == std::string::npos)
                colon = paths.size();
            std::string dir = paths.substr(start, colon - start);
            candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + cmd);
            start = colon + 1;
        }
    }
    for (const std::string &c : candidates) {
        struct stat st;
        if (::stat(c.c_str(), &st) != 0) {
            // A missing candidate lets the search go on; any other stat failure ends it, so a
            // later directory is not tried.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return errno == EACCES ? -2 : -4;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (::access(c.c_str(), R_OK | X_OK) != 0)
            return errno == EACCES ? -2 : -4;
        // Being writable is not required: a refusal for any reason but ETXTBSY falls through to
        // success. The path is set for -3 too, because run may still start a busy program when
        // share is nonzero.
        if (::access(c.c_str(), W_OK) != 0 && errno == ETXTBSY) {
            *found = c;
            return -3;
        }
        *found = c;
        return 0;
    }
    if (quiet)
        return -1;
    std::fprintf(stderr, "check_cmd: cmd   = %s\n", candidates.empty() ? cmd.c_str() : candidates.back().c_str());
    std::fprintf(stderr, "check_cmd: paths = %s\n", paths.c_str());
    return -1;
}

std::string first_word(const char *command)
{
    const char *p = command;
    while (*p == ' ')
        ++p;
    const char *e = p;
    // An ampersand ends the word as a blank does, so "prog&" yields "prog".
    while (*e != '\0' && *e != ' ' && *e != '&')
        ++e;
    return std::string(p, e);
}

// Splits a command line; 0, or -9 with a message when it is too long or has too many words.
int parse_line(const char *command, Command &c)
{
    if (std::strlen(command) > kMaxLine) {
        std::fprintf(stderr, "my_system: Command line too long.\n");
        return -9;
    }
    std::string line(command);
    size_t p = line.find_first_not_of(' ');
    if (p == std::string::npos)
        p = line.size();
    c.program = first_word(command);
    const size_t slash = c.program.rfind('/');
    // The text to split starts after the program's last slash, so "/usr/bin/ls -l" is split from
    // "ls -l" and argv[0] becomes "ls".
    std::string text = line.substr(p + (slash == std::string::npos ? 0 : slash + 1));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // The background mark is taken off before splitting, so it never becomes an argument, whether
    // or not a blank precedes it.
    if (!text.empty() && text.back() == '&') {
        c.background = true;
        text.pop_back();
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    }
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        // A quote counts only as the first character of a word; the quotes are dropped and blanks
        // between them kept. Without a closing quote the word runs to the end of the text.
        bool quoted = text[i] == '"';
        if (quoted) {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos)
                close = text.size();
            word = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            size_t end = text.find(' ', i);
            if (end == std::string::npos)
                end = text.size();
            word = text.substr(i, end - i);
            i = end;
        }
        if (word.empty())
            continue;
        auto redirect = [&](const char *prefix, Redirect &r, bool append) {
            const size_t n = std::strlen(prefix);
            // A quoted word is never a redirection, so ">" can be passed as a plain argument. The
            // file name is the rest of the same word, as in ">log".
            if (quoted || word.compare(0, n, prefix) != 0)
                return false;
            r.file = word.substr(n);
            r.append = append;
            r.given = true;
            return true;
        };
        // The longer operators must be tried first: ">" also matches the start of ">>log" and
        // would take ">log" as the file name. Redirections do not count towards the word limit.
        if (redirect("<", c.in, false) || redirect(">>", c.out, true) || redirect(">", c.out, false) ||
            redirect("2>>", c.err, true) || redirect("2>", c.err, false))
            continue;
        if (c.argv.size() >= kMaxWords) {
            std::fprintf(stderr, "my_system: Too many arguments.\n");
            return -9;
        }
        c.argv.push_back(word);
    }
    // Keeps argv[0] present even for a blank line, where it is an empty string.
    if (c.argv.empty())
        c.argv.push_back(slash == std::string::npos ? c.program : c.program.substr(slash + 1));
    return 0;
}

int open_redirect(const Redirect &r, int flags, const char *what)
{
    // Returns -1 both for no redirection and for a failed open; run tells them apart by given.
    if (!r.given)
        return -1;
    const int fd = ::open(r.file.c_str(), flags | O_CLOEXEC, 0660);
    if (fd < 0)
        std::fprintf(stderr, "my_system: Could not open standard %s file %s.\n", what, r.file.c_str());
    return fd;
}

// The environment of the child: ours with DISPLAY replaced when one is given.
std::vector<std::string> child_environment(const char *display)
{
    std::vector<std::string> env;
    // The comparison includes the equals sign, so a variable whose name merely begins with DISPLAY
    // is kept. Dropping the old entry leaves a single DISPLAY in the child.
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (display == nullptr || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (display != nullptr)
        env.push_back(std::string("DISPLAY=") + display);
    return env;
}

bool read_full(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        // End of file before n bytes also gives false, which run relies on to recognise a
        // successful exec.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Starts a parsed command: the foreground exit status, the background process id, or a
// negative code.
int run(const Command &c, int share, int *coreflag, int *termsig, const char *display)
{
    // Cleared before the first return, so a lookup or redirection failure leaves zeros here.
    if (coreflag != nullptr)
        *coreflag = 0;
    if (termsig != nullptr)
        *termsig = 0;
    std::string path;
    const int found = find_command(c.program, "PATH", &path);
    if (found == -1 || found == -2 || found == -4 || (found == -3 && share == 0))
        return found;

    int fds[3] = {-1, -1, -1};
    // Opened in order, stopping at the first failure, so an unreadable input file does not cause
    // the output file to be truncated.
    fds[0] = open_redirect(c.in, O_RDONLY, "input");
    bool bad = c.in.given && fds[0] < 0;
    if (!bad) {
        fds[1] = open_redirect(c.out, O_WRONLY | O_CREAT | (c.out.append ? O_APPEND : O_TRUNC), "output");
        bad = c.out.given && fds[1] < 0;
    }
    if (!bad) {
        fds[2] = open_redirect(c.err, O_WRONLY | O_CREAT | (c.err.append ? O_APPEND : O_TRUNC), "error");
        bad = c.err.given && fds[2] < 0;
    }
    auto close_fds = [&] {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    };
    if (bad) {
        close_fds();
        return -5;
    }

    // Everything the child needs is made before the fork.
    std::vector<std::string> env = child_environment(display);
    // These hold pointers into the strings of env and args, so neither vector may change or go
    // away before the execve.
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = c.argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // A background child is started through an intermediate process that ends at once, so that
    // it is never left a zombie of ours; a close-on-exec pipe brings back its process id and,
    // when the exec fails, the error.
    int report[2] = {-1, -1};
    if (c.background && ::pipe2(report, O_CLOEXEC) != 0) {
        close_fds();
        std::fprintf(stderr, "my_system: Could not fork process.\n");
        return -6;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        close_fds();
        if (c.background) {
            ::close(report[0]);
            ::close(report[1]);
        }
        std::fprintf(stderr, "my_system: Could not fork process.\n");
        return -6;
    }
    if (pid == 0) {
        if (c.background) {
            const pid_t grandchild = ::fork();
            // The intermediate process leaves by _exit, which does not flush the stdio buffers it
            // inherited and so avoids printing the parent's pending output twice.
            if (grandchild != 0)
                ::_exit(grandchild < 0 ? 1 : 0);
            const pid_t self = ::getpid();
            if (::write(report[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self))
                ::_exit(127);
        }
        // The descriptor made by dup2 does not inherit close-on-exec, so the copy on 0, 1 or 2
        // survives the exec while the opened original is closed by it.
        for (int i = 0; i < 3; ++i)
            if (fds[i] >= 0 && ::dup2(fds[i], i) < 0)
                ::_exit(127);
        ::execve(path.c_str(), argv.data(), envp.data());
        if (c.background) {
            const int e = errno;
            if (::write(report[1], &e, sizeof e) < 0)
                ::_exit(127);
        }
        ::_exit(127);
    }
    close_fds();

    // The parent gives up its write end before reading; otherwise the pipe would never reach end
    // of file and the second read would block while the child runs.
    if (c.background) {
        ::close(report[1]);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid_t child = -1;
        int exec_errno = 0;
        // The pipe carries the process id, then an errno only if execve failed. A successful exec
        // closes the last write end, so the second read meets end of file. No id at all means the
        // second fork or the report itself failed.
        const bool have_pid = read_full(report[0], &child, sizeof child);
        const bool exec_failed = have_pid && read_full(report[0], &exec_errno, sizeof exec_errno);
        ::close(report[0]);
        if (!have_pid) {
            std::fprintf(stderr, "my_system: Could not fork process.\n");
            return -6;
        }
        // Maps the exec error to the same codes the lookup uses.
        if (exec_failed)
            return exec_errno == ENOENT ? -1 : exec_errno == EACCES ? -2 : -4;
        return child;
    }

    int status = 0;
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) {
        std::fprintf(stderr, "my_system: Error waiting for process.\n");
        return -7;
    }
    if (WIFSIGNALED(status)) {
        if (termsig != nullptr)
            *termsig = WTERMSIG(status);
        if (coreflag != nullptr)
            *coreflag = WCOREDUMP(status) ? 1 : 0;
        return -8;
    }
    // A foreground child that fails in dup2 or execve ends with 127, which comes back here as an
    // ordinary exit status.
    return WEXITSTATUS(status);
}

} // namespace

namespace zid {

int spawn_daemon(char *const *argv, const char *display)
{
    Command c;
    c.program = argv[0];
    for (char *const *a = argv; *a != nullptr; ++a)
        c.argv.emplace_back(*a);
    // A daemon that is not on PATH is taken from beside the running program, where an
    // installed or staged tree keeps it.
    std::string found;
    // Only "not found" leads to the fallback; a program on PATH that is refused for another reason
    // is left for run to report. The quiet lookup avoids a message for a daemon that may yet be
    // found.
    if (c.program.find('/') == std::string::npos && find_command(c.program, "PATH", &found, true) == -1) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink adds no terminator, so the length is used; a result that fills the buffer may
        // be cut short and is ignored.
        if (n > 0 && static_cast<size_t>(n) < sizeof self - 1) {
            std::string dir(self, static_cast<size_t>(n));
            dir.resize(dir.rfind('/') + 1);
            const std::string beside = dir + c.program;
            struct stat st;
            // The replacement contains a slash, so run takes it directly without searching PATH,
            // while argv[0] stays as the caller gave it.
            if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(beside.c_str(), X_OK) == 0)
                c.program = beside;
        }
    }
    c.background = true;
    return run(c, 1, nullptr, nullptr, display);
}

} // namespace zid

extern "C" {

int my_system(const char *command, int share, int *coreflag, int *termsig)
{
    Command c;
    const int parsed = parse_line(command != nullptr ? command : "", c);
    // A rejected line never reaches run, so coreflag and termsig keep the caller's values.
    if (parsed != 0)
        return parsed;
    return run(c, share, coreflag, termsig, nullptr);
}

int check_cmd(const char *command, const char *pathenv)
{
    std::string found;
    return find_command(first_word(command != nullptr ? command : ""), pathenv, &found);
}

char *parse_on_1char(char *string, int parse_char1)
{
    if (string == nullptr || *string == '\0')
        return nullptr;
    // Searching for a zero character would find the terminator, and p + 1 would then point past
    // the string.
    char *p = parse_char1 != '\0' ? std::strchr(string, parse_char1) : nullptr;
    // With no separator left the result is the empty end of the string, for which the next call
    // returns null. On "a:b" with a colon, successive calls return "b", then "", then null.
    if (p == nullptr)
        return string + std::strlen(string);
    *p = '\0';
    return p + 1;
}

} // extern "C"
