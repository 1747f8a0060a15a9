// Command-line templates: a table-driven option parser, argument and file fetchers, and
// path joining and cleaning.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "pathutil_internal.hpp"
#include "stock.h"
#include "wholefile.hpp"

namespace {

// Walks a program's argv under an option table, then serves what is left as ordinary arguments.
// Each get_option call returns one option letter and leaves a state in P that decides what
// get_argument may hand out next, while ordinary words are packed towards the front of argv. When
// the words run out, get_option shortens argc and rewinds the cursor, and the argument and file
// fetchers then take the packed words from either end. The path functions further down do not
// touch this state.
enum class State {
    ready,
    arg_required,
    arg_optional,
    arg_optional_taken,
    arg_required_any,
    list,
    list_continued,
    all_retrieved,
    error
};

// One parse at a time per process, as the option table describes a program's command line.
struct Parser {
    // False until the first get_option call; until then get_argument and last_argument return
    // null.
    bool started = false;
    char **argv = nullptr;
    int argc0 = 0;          // argc when the parse started
    int cursor = 1;         // index of the next word
    int left = 0;           // words left from the cursor
    int gathered = 0;       // ordinary arguments moved to argv[1..]
    const char *compound = nullptr; // letters left of a compound option
    // A lone "-" is accepted as an ordinary argument once per parse.
    bool dash_seen = false;
    State state = State::ready;
    const Option_desc *table = nullptr;
    int nrows = 0;
};

Parser P;

bool is(const char *w, const char *s) { return std::strcmp(w, s) == 0; }

// The slot written is never past the one read, as gathered grows only when the cursor does, so no
// unread word is lost. After "-v" is consumed in "prog -v a", the cursor is 2 and "a" moves to
// argv[1].
void gather()
{
    P.argv[1 + P.gathered++] = P.argv[P.cursor++];
    P.left--;
}

void consume()
{
    P.cursor++;
    P.left--;
}

const Option_desc *by_letter(char c)
{
    for (int i = 0; i < P.nrows; i++)
        if (P.table[i].letter == c)
            return &P.table[i];
    return nullptr;
}

// Matches a single letter or a full name after one dash, and the first fitting row wins. The
// caller has already dealt with a bare "-", so w[1] is a real character.
const Option_desc *by_word(const char *w)
{
    for (int i = 0; i < P.nrows; i++) {
        const Option_desc &row = P.table[i];
        if ((w[1] == row.letter && w[2] == '\0') || (row.name != nullptr && is(w + 1, row.name)))
            return &row;
    }
    return nullptr;
}

// Hands out one letter per call: "-abc" gives 'a' now, and the next two get_option calls give 'b'
// and 'c'. An unknown letter, or one whose option takes an argument, drops the rest of the word.
int next_compound()
{
    char c = *P.compound++;
    // Null after the last letter sends the next get_option call on to the next word.
    if (*P.compound == '\0')
        P.compound = nullptr;
    const Option_desc *row = by_letter(c);
    if (row == nullptr) {
        P.compound = nullptr;
        elog_log(0, "get_option: unknown option...\n");
        return '-';
    }
    if (row->kind != 0) {
        P.compound = nullptr;
        elog_log(0, "get_option: illegal compound option\n");
        return '-';
    }
    P.state = State::ready;
    return c;
}

// The next word for an argument, after skipping one "--"; null when none is left.
const char *peek_skipping_dashes()
{
    if (P.left > 0 && is(P.argv[P.cursor], "--"))
        consume();
    return P.left > 0 ? P.argv[P.cursor] : nullptr;
}

char *take()
{
    char *w = P.argv[P.cursor];
    consume();
    return w;
}

// The stream in *fp is both the old one to close and the place for the new one, so after a failed
// open *fp is null.
FILE *open_fetched(const char *path, const char *mode, FILE **fp)
{
    FILE *f = open_file(fp != nullptr ? *fp : nullptr, path, mode);
    if (fp != nullptr)
        *fp = f;
    return f;
}

// Returns the file's name, not its stream; the stream goes out through fp. The result is null when
// there is no argument or the open fails.
char *fetch_file(char *arg, FILE **fp, const char *mode, const char *who, const char *what)
{
    if (arg == nullptr) {
        elog_log(0, "%s: empty argument list\n", who);
        return nullptr;
    }
    if (open_fetched(arg, mode, fp) == nullptr) {
        elog_log(0, "%s: can't open %s file '%s'\n", who, what, arg);
        return nullptr;
    }
    return arg;
}

} // namespace

extern "C" {

// Needed to parse the same vector again, because get_option starts afresh by itself only when the
// argv pointer changes.
void get_option_reset(void) { P = Parser{}; }

// Returns an option letter, '-' after an error, or 0 at the end. For "prog -v a -o out b", with v
// of kind 0 and o of kind 1, it returns 'v', then 'o'; get_argument gives "out"; the last call
// returns 0 with argc 3 and "a" and "b" in argv[1] and argv[2].
int get_option(int *argc, char **argv, const Option_desc *table, int nrows)
{
    if (!P.started || argv != P.argv) {
        P = Parser{};
        P.started = true;
        P.argv = argv;
        P.argc0 = *argc;
        P.left = *argc - 1;
    }
    P.table = table;
    P.nrows = nrows;

    // These four states mean the last option's argument was not taken. A list already begun, or an
    // optional argument already taken, does not stop the parse.
    switch (P.state) {
    case State::arg_required:
    case State::arg_optional:
    case State::arg_required_any:
    case State::list:
        elog_log(0, "get_option: Option argument not retrieved\n");
        P.state = State::error;
        return '-';
    case State::all_retrieved:
        elog_log(0, "get_option: All options were retrieved\n");
        return '-';
    default:
        break;
    }

    if (P.compound != nullptr)
        return next_compound();

    while (P.left > 0) {
        const char *w = P.argv[P.cursor];
        if (is(w, "-")) {
            if (P.dash_seen) {
                consume();
                elog_log(0, "get_option: More than one '-' seen\n");
                return '-';
            }
            P.dash_seen = true;
            gather();
        } else if (is(w, "--")) {
            consume();
            // After "--" all words are ordinary, even those that begin with a dash.
            while (P.left > 0)
                gather();
        } else if (w[0] == '-') {
            // Consumed before the lookup, so a call after an error goes on with the following
            // word.
            consume();
            const Option_desc *row = by_word(w);
            // A word that no row names is read again as a run of single letters.
            if (row == nullptr) {
                P.compound = w + 1;
                return next_compound();
            }
            switch (row->kind) {
            case 0: P.state = State::ready; break;
            case 1: P.state = State::arg_required; break;
            case 2: P.state = State::arg_optional; break;
            case 3: P.state = State::arg_required_any; break;
            case 4: P.state = State::list; break;
            default:
                elog_log(0, "get_option: unknown option type\n");
                return '-';
            }
            return row->letter;
        } else {
            gather();
        }
    }

    // argv[argc0] is the vector's own terminator; slots below it are ours to rewrite.
    if (1 + P.gathered < P.argc0)
        P.argv[1 + P.gathered] = nullptr;
    *argc = P.gathered + 1;
    // The gathered words now fill argv[1] up to argv[gathered], so get_argument and last_argument
    // can read them with the same cursor and count.
    P.cursor = 1;
    P.left = P.gathered;
    P.state = State::all_retrieved;
    return 0;
}

// Returns a pointer into argv, not a copy, or null when there is nothing to give. The state left
// by get_option decides whether a word that begins with a dash is taken, refused or left alone.
char *get_argument(void)
{
    if (P.state == State::ready || P.state == State::arg_optional_taken) {
        elog_log(0, "get_argument: Argument not expected now\n");
        return nullptr;
    }
    if (!P.started || P.left <= 0)
        return nullptr;
    const char *w;
    switch (P.state) {
    case State::arg_required:
        if ((w = peek_skipping_dashes()) == nullptr)
            return nullptr;
        // Kind 1 refuses any word with a leading dash, so a value such as "-5" needs kind 3. The
        // word is not consumed.
        if (w[0] == '-') {
            elog_log(0, "get_argument: special argument not expected\n");
            P.state = State::error;
            return nullptr;
        }
        P.state = State::ready;
        return take();
    case State::arg_optional:
        if ((w = peek_skipping_dashes()) == nullptr)
            return nullptr;
        // The optional argument is absent; the word stays for get_option to read as an option.
        if (w[0] == '-') {
            P.state = State::ready;
            return nullptr;
        }
        P.state = State::arg_optional_taken;
        return take();
    case State::arg_required_any:
        if (peek_skipping_dashes() == nullptr)
            return nullptr;
        P.state = State::ready;
        return take();
    case State::list:
        // The first word of a list is taken even if it begins with a dash; only later ones can end
        // the list.
        if (peek_skipping_dashes() == nullptr)
            return nullptr;
        P.state = State::list_continued;
        return take();
    case State::list_continued:
        // The list ends at the next option word.
        if (P.argv[P.cursor][0] == '-') {
            P.state = State::ready;
            return nullptr;
        }
        return take();
    case State::all_retrieved:
    case State::error:
        return take();
    default:
        elog_log(0, "get_argument: internal error\n");
        return nullptr;
    }
}

// Returns the argument if it can be opened as a directory, which is closed again at once. On
// failure the argument has still been used up.
char *get_directory(void)
{
    char *arg = get_argument();
    if (arg == nullptr) {
        elog_log(0, "get_directory: empty argument list\n");
        return nullptr;
    }
    DIR *d = opendir(arg);
    if (d == nullptr)
        return nullptr;
    closedir(d);
    return arg;
}

char *get_input_file(FILE **fp)
{
    return fetch_file(get_argument(), fp, "r", "get_input_file", "input");
}

char *get_output_file(FILE **fp)
{
    return fetch_file(get_argument(), fp, "w", "get_output_file", "output");
}

char *last_argument(void)
{
    if (!P.started || P.left <= 0) {
        elog_log(0, "last_argument: empty argument list\n");
        return nullptr;
    }
    // Shrinking the count takes the word from the end, so get_argument will not give it again:
    // with cursor 1 and 3 words left, argv[3] is returned and 2 remain.
    P.left--;
    return P.argv[P.cursor + P.left];
}

static char *last_file(FILE **fp, const char *mode, const char *who, const char *what)
{
    if (!P.started || P.left <= 0) {
        elog_log(0, "%s: empty argument list\n", who);
        return nullptr;
    }
    P.left--;
    return fetch_file(P.argv[P.cursor + P.left], fp, mode, who, what);
}

char *last_input_file(FILE **fp) { return last_file(fp, "r", "last_input_file", "input"); }

char *last_output_file(FILE **fp) { return last_file(fp, "w", "last_output_file", "output"); }

FILE *open_file(FILE *old, const char *path, const char *mode)
{
    // The old stream is closed before anything is checked, so it is gone even when the new open
    // fails. The standard streams are spared, since "-" hands them out below.
    if (old != nullptr && old != stdin && old != stdout && fclose(old) != 0)
        elog_log(1, "open_file: unable to close the old file\n");
    if (path == nullptr) {
        elog_log(0, "open_file: NULL file name given\n");
        return nullptr;
    }
    const bool reading = mode != nullptr && is(mode, "r");
    const bool writing = mode != nullptr && is(mode, "w");
    // Only exactly "r" and "w" are accepted; "a" and "rb" are refused.
    if (!reading && !writing) {
        errno = EINVAL;
        elog_log(1, "open_file: can't open file '%s' for '%s'\n", path, mode ? mode : "");
        return nullptr;
    }
    if (is(path, "-"))
        return reading ? stdin : stdout;
    if (!(reading ? readable_file(path) : writable_file(path))) {
        elog_log(1, "open_file: can't open file '%s'\n", path);
        return nullptr;
    }
    if (reading) {
        FILE *f = fopen(path, mode);
        if (f == nullptr)
            elog_log(1, "open_file: can't open file '%s' for '%s'\n", path, mode);
        return f;
    }
    // The file written is the one named, never one a link planted there points to, and a
    // plain file: O_NONBLOCK keeps a pipe swapped in after the check from blocking the open.
    vorn::OutputTarget target;
    if (vorn::output_target(path, false, target) != 0) {
        // Logging may change errno, so it is kept for the second message.
        const int e = errno;
        if (target.explained)
            elog_log(0, "%s\n", target.why.c_str());
        errno = e;
        elog_log(1, "open_file: can't open file '%s' for '%s'\n", path, mode);
        return nullptr;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    FILE *f = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            errno = EINVAL;
        else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
            f = fdopen(fd, mode);
    }
    // No stream took over the descriptor, so it is closed here, with errno kept across the close
    // for the message.
    if (f == nullptr) {
        const int e = errno;
        if (fd >= 0)
            close(fd);
        errno = e;
        elog_log(1, "open_file: can't open file '%s' for '%s'\n", path, mode);
    }
    return f;
}

int readable_file(const char *path)
{
    if (path == nullptr) {
        elog_log(0, "readable_file: called with null file_name\n");
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        elog_log(1, "readable_file: can't stat file '%s'\n", path);
        return 0;
    }
    // Tested before the open, because opening a pipe for reading could block until a writer
    // appears.
    if (!S_ISREG(st.st_mode)) {
        elog_log(0, "readable_file: file '%s' is not regular\n", path);
        return 0;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int writable_file(const char *path)
{
    if (path == nullptr) {
        elog_log(0, "writable_file: called with null file_name\n");
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        // A name that does not exist yet counts as writable; its directory is not tested here.
        if (errno == ENOENT)
            return 1;
        elog_log(1, "writable_file: can't stat file '%s'\n", path);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        elog_log(0, "writable_file: file '%s' is not regular\n", path);
        return 0;
    }
    // Opened without O_TRUNC, so the test leaves the contents as they are.
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

// Splits at the last slash: "/a/b.c" gives "/a" and "b.c", while "b.c" gives an empty directory.
// Returns a pointer to the terminator of dir, or null if either part does not fit.
char *parse_path(const char *path, char *dir, size_t dirsize, char *base, size_t basesize)
{
    std::string_view p = path != nullptr ? path : "";
    std::string_view d, b = p;
    size_t slash = p.rfind('/');
    if (slash != std::string_view::npos) {
        // A name at the root keeps "/" as its directory.
        d = slash == 0 ? p.substr(0, 1) : p.substr(0, slash);
        b = p.substr(slash + 1);
    }
    if (!vorn::put_result(d, dir, dirsize, "parse_path") ||
        !vorn::put_result(b, base, basesize, "parse_path")) {
        // The directory may have fitted when the base did not; emptying it avoids leaving half a
        // result.
        if (dirsize)
            dir[0] = '\0';
        return nullptr;
    }
    return dir + d.size();
}

char *concat_paths(const char *dir, const char *path, char *out, size_t outsize)
{
    // The result is built apart from out, so out may be the same buffer as dir or path. An
    // absolute path replaces dir, and "a/" with "b" gives "a/b" with a single slash.
    std::string r;
    if (dir == nullptr || dir[0] == '\0')
        r = path != nullptr ? path : "";
    else if (path == nullptr || path[0] == '\0')
        r = dir;
    else if (path[0] == '/')
        r = path;
    else if (is(dir, ".") && std::strncmp(path, "./", 2) == 0)
        r = path;
    else {
        r = dir;
        if (r.back() != '/')
            r += '/';
        r += path;
    }
    return vorn::put_result(r, out, outsize, "concat_paths") ? out : nullptr;
}

// Works in place on the text alone, without looking at the file system or its links:
// "/a/./b/../c//" becomes "/a/c".
char *clean_path(char *path)
{
    if (path == nullptr || path[0] == '\0')
        return path;
    const bool absolute = path[0] == '/';
    // These views point into path itself, so the result is assembled in r before path is
    // overwritten.
    std::vector<std::string_view> parts;
    std::string_view p = path;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        std::string_view c = p.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".")
            continue;
        // Cancels the last kept name if there is one. At the root it is dropped, so "/../x" gives
        // "/x", while "../../a/.." gives "../..".
        if (c == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(c); // leading ".." of a relative path stays
            continue;
        }
        parts.push_back(c);
    }
    std::string r = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k)
            r += '/';
        r += parts[k];
    }
    // Only a relative path can cancel out to nothing, as "a/.." does.
    if (r.empty())
        r.assign(1, '.');
    // Never longer than the input: every kept byte came from it ("." replaces at least one).
    std::memcpy(path, r.c_str(), r.size() + 1);
    return path;
}

int add_slash(char *s, size_t size)
{
    if (s == nullptr)
        return -1;
    size_t n = std::strlen(s);
    // An empty string stays empty, since a slash would turn it into the root.
    if (n == 0 || s[n - 1] == '/')
        return 0;
    // Room for the text, the slash and the terminator: "ab" needs a size of 4.
    if (n + 2 > size) {
        elog_log(0, "add_slash: no room for the slash after '%s'\n", s);
        return -1;
    }
    s[n] = '/';
    s[n + 1] = '\0';
    return 0;
}

// Removes one slash at most, and "/" becomes an empty string.
char *del_slash(char *s)
{
    if (s != nullptr) {
        size_t n = std::strlen(s);
        if (n > 0 && s[n - 1] == '/')
            s[n - 1] = '\0';
    }
    return s;
}

} // extern "C"

namespace vorn {

bool put_result(std::string_view s, char *out, size_t size, const char *who)
{
    // A result is copied whole or not at all. The size must exceed the length to leave room for
    // the terminator: 4 characters need 5 bytes.
    if (out == nullptr || s.size() >= size) {
        elog_log(0, "%s: a result of %zu characters does not fit in %zu\n", who, s.size(), size);
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return false;
    }
    // An empty view may hold a null pointer, as the directory in parse_path does when there is no
    // slash, and memcpy must not be given one.
    if (!s.empty())
        std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
}

} // namespace vorn
