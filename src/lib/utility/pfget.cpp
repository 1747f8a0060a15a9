// Parameter files: typed getters, prompts, paths name{key}[index], putters and freeing.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "elog.h"
#include "pf.h"
#include "stock.h"

namespace {

// Path creation stores placeholders up to the index; a path from a script must not make
// the list allocate without bound.
constexpr long long kMaxIndexBeyond = 1000000;

inline bool arraylike(const Pf *pf) { return pf->type == PFFILE || pf->type == PFARR; }

// For a table the key argument carries the index in the pointer itself and must not be
// dereferenced. Index 0 is therefore the null pointer on common platforms, so a null key on a
// table means its first entry.
inline int as_index(const char *key) { return static_cast<int>(reinterpret_cast<intptr_t>(key)); }
inline const char *as_key(int i) { return reinterpret_cast<const char *>(static_cast<intptr_t>(i)); }

const char *type_name(int type)
{
    switch (type) {
    case PFFILE:
    case PFSTRING:
        return "scalar";
    case PFTBL:
        return "table";
    case PFARR:
        return "array";
    case PFPROMPT:
        return "prompt";
    default:
        return "invalid";
    }
}

Pf *child(Pf *pf, const char *key)
{
    if (arraylike(pf))
        return key != nullptr ? static_cast<Pf *>(getarr(pf->value.arr, key)) : nullptr;
    if (pf->type == PFTBL)
        return static_cast<Pf *>(gettbl(pf->value.tbl, as_index(key)));
    return nullptr;
}

[[noreturn]] void pfdie(Pf *pf, const char *key, const char *expected, int got)
{
    // Tables come first because their key is a number: printed with %s, as below, it would be
    // taken for an address.
    if (pf != nullptr && pf->type == PFTBL)
        elog_die(0, "wrong parameter type for #%d : expected %s but got %s\n", as_index(key), expected,
                 type_name(got));
    if (key == nullptr)
        key = "";
    if (got == PFINVALID)
        elog_die(0, "program needs value for '%s', not found in parameter file\n", key);
    elog_die(0, "wrong parameter type for '%s' : expected %s but got %s\n", key, expected, type_name(got));
}

// The text of a string or prompt value (*answer: a prompt's answer to free), else the
// program ends.
const char *scalar_or_die(Pf *pf, const char *key, char **answer)
{
    void *v = nullptr;
    int t = pfget(pf, key, &v);
    *answer = nullptr;
    if (t == PFSTRING)
        return static_cast<const char *>(v);
    if (t == PFPROMPT) {
        *answer = static_cast<char *>(v);
        return *answer;
    }
    pfdie(pf, key, "scalar", v == nullptr ? PFINVALID : t);
}

// free_content and free_child reach each other through freearr and freetbl, and so release a whole
// tree. free_content alone keeps the node, which lets pfset refill it in place.
void free_child(void *p);

void free_content(Pf *pf)
{
    switch (pf->type) {
    case PFFILE:
    case PFARR:
        freearr(pf->value.arr, free_child);
        break;
    case PFTBL:
        freetbl(pf->value.tbl, free_child);
        break;
    case PFSTRING:
    case PFPROMPT:
        std::free(pf->value.s);
        break;
    default:
        break;
    }
    pf->value.s = nullptr;
}

// Children of a container; placeholders (type 6) the tree made are freed as well.
void free_child(void *p)
{
    Pf *pf = static_cast<Pf *>(p);
    if (pf == nullptr)
        return;
    free_content(pf);
    std::free(pf);
}

Pf *placeholder()
{
    Pf *pf;
    callot(Pf *, pf, 1);
    pf->type = PFANY;
    return pf;
}

// Meant for placeholders: it overwrites value without freeing anything, so a node with content
// would lose it.
void become(Pf *pf, int type)
{
    pf->type = type;
    if (type == PFTBL)
        pf->value.tbl = newtbl(0);
    else
        pf->value.arr = newarr(nullptr);
}

void put_in_arr(Pf *arr, const char *key, Pf *node)
{
    Pf *old = static_cast<Pf *>(setarr(arr->value.arr, key, node));
    if (old != nullptr)
        free_child(old);
}

bool index_too_far(Pf *list, long long index)
{
    // The sum is made in long long so that it cannot overflow an int. With 10 entries the highest
    // index accepted is 1000010; the first test keeps index + 1 within an int.
    return index > INT_MAX - 1 || index > static_cast<long long>(maxtbl(list->value.tbl)) + kMaxIndexBeyond;
}

void put_in_tbl(Pf *list, int index, Pf *node)
{
    Tbl *t = list->value.tbl;
    if (index < 0) {
        pushtbl(t, node);
        return;
    }
    // The old entry has to be fetched before settbl overwrites the slot, or it could no longer be
    // freed.
    Pf *old = index < maxtbl(t) ? static_cast<Pf *>(gettbl(t, index)) : nullptr;
    settbl(t, index, node);
    if (old != nullptr && old != node)
        free_child(old);
}

// ---- path steps ----

int step_name(Pf **cur, const std::string &name, int create)
{
    Pf *pf = *cur;
    if (pf->type == PFANY && create)
        become(pf, PFARR);
    // A name works on the top file node as well as on an array. A scalar or list in the way counts
    // as not found when only looking, but as a mismatch when creating, since it is not overwritten
    // to make room.
    if (!arraylike(pf))
        return create ? PFRESOLVE_MISMATCH : PFRESOLVE_NOTFOUND;
    Pf *c = static_cast<Pf *>(getarr(pf->value.arr, name.c_str()));
    if (c == nullptr) {
        if (!create)
            return PFRESOLVE_NOTFOUND;
        c = placeholder();
        setarr(pf->value.arr, name.c_str(), c);
    }
    *cur = c;
    return 0;
}

int step_index(Pf **cur, long long index, int create)
{
    Pf *pf = *cur;
    if (pf->type == PFANY && create)
        become(pf, PFTBL);
    if (pf->type != PFTBL)
        return PFRESOLVE_MISMATCH;
    Pf *c = index < maxtbl(pf->value.tbl) ? static_cast<Pf *>(gettbl(pf->value.tbl, static_cast<int>(index)))
                                          : nullptr;
    if (c == nullptr) {
        if (!create)
            return PFRESOLVE_NOTFOUND;
        if (index_too_far(pf, index)) {
            elog_log(0, "list index %lld is too far beyond the end of the list (%d entries)\n", index,
                     maxtbl(pf->value.tbl));
            return PFRESOLVE_MISMATCH;
        }
        // The placeholder joins the tree at once, and the next step or pfset settles its type. If
        // a later step fails, it stays there.
        c = placeholder();
        settbl(pf->value.tbl, static_cast<int>(index), c);
    }
    *cur = c;
    return 0;
}

int step_key(Pf **cur, const std::string &key, int create)
{
    Pf *pf = *cur;
    if (pf->type == PFANY && create)
        become(pf, PFARR);
    // Unlike step_name, this takes an array node only and reports another type as a mismatch even
    // when just looking.
    if (pf->type != PFARR)
        return PFRESOLVE_MISMATCH;
    Pf *c = static_cast<Pf *>(getarr(pf->value.arr, key.c_str()));
    if (c == nullptr) {
        if (!create)
            return PFRESOLVE_NOTFOUND;
        c = placeholder();
        setarr(pf->value.arr, key.c_str(), c);
    }
    *cur = c;
    return 0;
}

inline bool ends_name(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Callback for applyarr. Passes on the node's own string pointer, not a duplicate, and leaves out
// prompts and nested containers.
void arr_string(void *key, void *value, void *priv)
{
    Pf *pf = static_cast<Pf *>(value);
    if (pf != nullptr && pf->type == PFSTRING)
        setarr(static_cast<Arr *>(priv), static_cast<const char *>(key), pf->value.s);
}

// The reverse of arr_string: wraps a string in a node that then owns it, so the string must come
// from malloc and the caller must not free it afterwards. Null values are left out.
void arr_node(void *key, void *value, void *priv)
{
    if (value == nullptr)
        return;
    Pf *node;
    allot(Pf *, node, 1);
    node->type = PFSTRING;
    node->value.s = static_cast<char *>(value);
    setarr(static_cast<Arr *>(priv), static_cast<const char *>(key), node);
}

bool write_all(int fd, const char *s, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        s += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

extern "C" {

// ---- getting ----

int pfget(Pf *pf, const char *key, void **out)
{
    *out = nullptr;
    if (pf == nullptr || pf->type == PFINVALID || pf->type == PFANY)
        return PFINVALID;
    Pf *c = pf;
    // A scalar passed in directly answers for itself and ignores key.
    if (pf->type != PFSTRING && pf->type != PFPROMPT) {
        c = child(pf, key);
        if (c == nullptr)
            return PFINVALID;
    }
    // Who owns *out depends on the type: a string or container still belongs to the tree, while a
    // prompt asks the user now and yields an allocated answer that the caller frees.
    switch (c->type) {
    case PFSTRING:
        *out = c->value.s;
        break;
    case PFPROMPT:
        *out = pfprompt(c->value.s);
        break;
    default:
        *out = c;
        break;
    }
    return c->type;
}

char *pfget_string(Pf *pf, const char *key)
{
    void *v = nullptr;
    int t = pfget(pf, key, &v);
    if (t == PFSTRING || t == PFPROMPT)
        return static_cast<char *>(v);
    if (v == nullptr)
        return nullptr;
    pfdie(pf, key, "scalar", t);
}

int pfget_int(Pf *pf, const char *key)
{
    char *answer;
    const char *s = scalar_or_die(pf, key, &answer);
    errno = 0;
    char *end;
    long v = std::strtol(s, &end, 10);
    // A bad number is reported but a value still comes back: "abc" gives 0, digits followed by
    // text that whitespace rejects give the leading number, and 3000000000 is cut to INT_MAX,
    // 2147483647.
    bool bad = end == s || !whitespace(end);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        bad = true;
        v = v > 0 ? INT_MAX : INT_MIN;
    }
    if (bad)
        elog_complain(0, "Bad integer value: '%s'\n", s);
    // s may point into answer, so this waits until the message is out. For a stored string answer
    // is null and free does nothing.
    std::free(answer);
    return static_cast<int>(v);
}

double pfget_double(Pf *pf, const char *key)
{
    char *answer;
    const char *s = scalar_or_die(pf, key, &answer);
    errno = 0;
    char *end;
    double v = std::strtod(s, &end);
    // ERANGE can also mean a number too close to zero; that passes, and only an overflow to
    // infinity is reported. A written "inf" passes as well, since it is no range error.
    bool bad = end == s || !whitespace(end) || (errno == ERANGE && std::isinf(v));
    if (bad)
        elog_complain(0, "Bad floating point value: '%s'\n", s);
    std::free(answer);
    return v;
}

int pfget_boolean(Pf *pf, const char *key)
{
    static const char *const yes[] = {"yes", "ok", "y", "true", "1", "on"};
    static const char *const no[] = {"no", "n", "false", "0", "off"};
    char *answer;
    const char *s = scalar_or_die(pf, key, &answer);
    std::string lower = s;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Yes words give -1, not 1, so callers should test for non-zero. No words and unknown ones
    // both give 0, the latter with a complaint.
    int result = 0;
    bool known = false;
    for (const char *w : yes)
        if (lower == w) {
            result = -1;
            known = true;
        }
    for (const char *w : no)
        if (lower == w)
            known = true;
    if (!known)
        elog_complain(0, "Bad boolean value '%s'\n", s);
    std::free(answer);
    return result;
}

Tbl *pfget_tbl(Pf *pf, const char *key)
{
    void *v = nullptr;
    int t = pfget(pf, key, &v);
    if (t != PFTBL) {
        elog_log(0, "expected a list, but got type %d\n", t);
        if (t == PFPROMPT)
            std::free(v);
        return nullptr;
    }
    Pf *list = static_cast<Pf *>(v);
    int n = maxtbl(list->value.tbl);
    Tbl *out = newtbl(n);
    // Runs pfget on each index, so a prompt in the list asks the user here and puts an allocated
    // answer in out. Strings are the tree's own pointers, and missing entries are pushed as null,
    // which keeps the indexes equal.
    for (int i = 0; i < n; i++) {
        void *e = nullptr;
        pfget(list, as_key(i), &e);
        pushtbl(out, e);
    }
    return out;
}

Arr *pfget_arr(Pf *pf, const char *key)
{
    void *v = nullptr;
    int t = pfget(pf, key, &v);
    // Unlike in pfget_tbl, an absent key gives null without a message, and a wrong type ends the
    // program.
    if (v == nullptr)
        return nullptr;
    if (t != PFARR && t != PFFILE) {
        if (t == PFPROMPT)
            std::free(v);
        pfdie(pf, key, "array", t);
    }
    Arr *out = newarr(nullptr);
    // The strings still belong to the tree, so they must not be freed through the result or used
    // after pffree.
    applyarr(static_cast<Pf *>(v)->value.arr, arr_string, out);
    return out;
}

int pfmaxtbl(Pf *pf) { return pf != nullptr && pf->type == PFTBL ? maxtbl(pf->value.tbl) : 0; }

Tbl *pfkeys(Pf *pf) { return pf != nullptr && arraylike(pf) ? keysarr(pf->value.arr) : nullptr; }

int pfeval(Pf *pf, const char *path, char **out)
{
    Pf *v = nullptr;
    if (pfresolve(pf, path, 0, &v) == 0 && v != nullptr && v->type == PFSTRING) {
        *out = v->value.s;
        return 0;
    }
    *out = nullptr;
    return -1;
}

// ---- prompting ----

char *pfprompt(const char *prompt)
{
    if (prompt == nullptr)
        prompt = "? ";
    // Talks to the terminal directly, so prompting works while standard input or output is
    // redirected.
    int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        elog_die(1, "Can't open /dev/tty for prompt.\n");
    std::string text = std::string(prompt) + " : ";
    write_all(fd, text.data(), text.size());
    close(fd);
    fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        elog_die(1, "Can't open /dev/tty for prompt.\n");
    // One byte at a time, so that typed-ahead lines stay for the next prompt.
    std::string line;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // The count is tested first because c is unset when no byte came. End of input or a read
        // error ends the line just as a newline does, so the answer may be empty.
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    close(fd);
    char *answer;
    strdup_or_die(answer, line.c_str());
    return answer;
}

// ---- paths ----

int pfresolve(Pf *pf, const char *path, int create, Pf **out)
{
    if (pf == nullptr)
        return PFRESOLVE_NOTFOUND;
    if (path == nullptr)
        path = "";
    // The path is read left to right, each step moving cur one node down. For site{two words}[2]
    // step_name takes site, step_key takes two words and step_index takes 2. *out is written only
    // when all steps worked; an empty path yields pf itself.
    Pf *cur = pf;
    bool first = true;
    const char *s = path;
    while (*s != '\0') {
        char c = *s;
        if (c == ' ' || c == '\t') {
            ++s;
            continue;
        }
        int r;
        if (!first && c == '[') {
            const char *j = s + 1;
            long long index = 0;
            while (std::isdigit(static_cast<unsigned char>(*j))) {
                // Stops growing once past INT_MAX, so a long run of digits cannot overflow: the
                // value ends at 21474836479 at most, which step_index turns down.
                if (index <= INT_MAX)
                    index = index * 10 + (*j - '0');
                ++j;
            }
            // Without digits right up to the ] this is no index: in a[x] the brackets are passed
            // over further down and x is read as a name.
            if (j > s + 1 && *j == ']') {
                if ((r = step_index(&cur, index, create)) != 0)
                    return r;
                s = j + 1;
                continue;
            }
        }
        if (!first && c == '{') {
            const char *j = s + 1;
            while (*j != '\0' && *j != '{' && *j != '}')
                ++j;
            if (j > s + 1 && *j == '}') {
                // Outer blanks are trimmed and inner ones kept, so braces can reach keys with
                // spaces, at which a plain name would end.
                const char *a = s + 1, *b = j;
                while (a < b && (*a == ' ' || *a == '\t'))
                    ++a;
                while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
                    --b;
                if ((r = step_key(&cur, std::string(a, b), create)) != 0)
                    return r;
                s = j + 1;
                continue;
            }
        }
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            ++s;
            continue;
        }
        const char *j = s;
        while (!ends_name(*j))
            ++j;
        if ((r = step_name(&cur, std::string(s, j), create)) != 0)
            return r;
        first = false;
        s = j;
    }
    *out = cur;
    return 0;
}

int pfvalue(Pf *pf, const char *key, Pf **out)
{
    *out = nullptr;
    if (pf == nullptr || pf->type == PFANY) // a placeholder holds nothing yet
        return -1;
    if (pf->type >= PFINVALID || pf->type < 0)
        elog_die(0, "invalid pf type = %d\n", pf->type);
    *out = child(pf, key);
    return *out != nullptr ? 0 : -1;
}

int pfadd_arr(Pf *pf, const char *key)
{
    if (pf == nullptr || key == nullptr)
        return -1;
    if (pf->type == PFANY)
        become(pf, PFARR);
    if (!arraylike(pf))
        return -1;
    // Whatever stood under key is freed and replaced by the placeholder; a path step or pfset
    // gives it a type later.
    put_in_arr(pf, key, placeholder());
    return 0;
}

int pfadd_tbl(Pf *pf, int index)
{
    if (pf == nullptr)
        return -1;
    if (pf->type == PFANY)
        become(pf, PFTBL);
    if (pf->type != PFTBL)
        return -1;
    if (index_too_far(pf, index)) {
        elog_log(0, "list index %d is too far beyond the end of the list (%d entries)\n", index,
                 maxtbl(pf->value.tbl));
        return -1;
    }
    put_in_tbl(pf, index, placeholder());
    return 0;
}

// ---- putting ----

Pf *pfnew(int type)
{
    Pf *pf;
    callot(Pf *, pf, 1);
    pf->type = type;
    if (type == PFFILE || type == PFARR)
        pf->value.arr = newarr(nullptr);
    else if (type == PFTBL)
        pf->value.tbl = newtbl(0);
    return pf;
}

// Takes over a Tbl or Arr passed as value, whose entries must be Pf nodes because free_child
// treats them as such. Strings are duplicated, so the caller keeps its own. A null value gives an
// empty container or string. In a table, key carries the index, and a negative one appends.
void pfput(Pf *pf, const char *key, void *value, int type)
{
    if (type < PFFILE || type > PFPROMPT)
        elog_die(0, "Bad type in pfput : %d\n", type);
    if (pf == nullptr || (!arraylike(pf) && pf->type != PFTBL))
        elog_die(0, "Bad pf pointer in pfput.\n");
    Pf *node;
    allot(Pf *, node, 1);
    switch (type) {
    case PFTBL:
        node->type = PFTBL;
        node->value.tbl = value != nullptr ? static_cast<Tbl *>(value) : newtbl(0);
        break;
    case PFFILE: // a file node only stands at the top: stored below it as an array
    case PFARR:
        node->type = PFARR;
        node->value.arr = value != nullptr ? static_cast<Arr *>(value) : newarr(nullptr);
        break;
    default:
        node->type = type;
        strdup_or_die(node->value.s, value != nullptr ? static_cast<const char *>(value) : "");
        break;
    }
    if (pf->type == PFTBL)
        put_in_tbl(pf, as_index(key), node);
    else
        put_in_arr(pf, key, node);
}

void pfput_string(Pf *pf, const char *key, const char *value)
{
    pfput(pf, key, const_cast<char *>(value), PFSTRING);
}

void pfput_int(Pf *pf, const char *key, int value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    pfput(pf, key, buf, PFSTRING);
}

void pfput_double(Pf *pf, const char *key, double value)
{
    char buf[64];
    // %g keeps six significant digits: 1234567 is stored as 1.23457e+06, so reading it back gives
    // 1234570.
    std::snprintf(buf, sizeof buf, "%g", value);
    pfput(pf, key, buf, PFSTRING);
}

void pfput_boolean(Pf *pf, const char *key, int value)
{
    pfput(pf, key, const_cast<char *>(value ? "True" : "False"), PFSTRING);
}

void pfput_tbl(Pf *pf, const char *key, Tbl *strings)
{
    int n = strings != nullptr ? maxtbl(strings) : 0;
    Tbl *list = newtbl(n);
    for (int i = 0; i < n; i++) {
        char *s = static_cast<char *>(gettbl(strings, i));
        // A null string leaves a null slot, so later entries keep their indexes. Each node takes
        // over its string, while the strings table itself stays with the caller.
        Pf *node = nullptr;
        if (s != nullptr) {
            allot(Pf *, node, 1);
            node->type = PFSTRING;
            node->value.s = s;
        }
        pushtbl(list, node);
    }
    pfput(pf, key, list, PFTBL);
}

void pfput_arr(Pf *pf, const char *key, Arr *strings)
{
    Arr *arr = newarr(nullptr);
    if (strings != nullptr)
        applyarr(strings, arr_node, arr);
    pfput(pf, key, arr, PFARR);
}

int pfset(Pf *pf, const char *path, const char *value)
{
    Pf *node = nullptr;
    if (pfresolve(pf, path, 1, &node) != 0 || node == nullptr)
        return -1;
    if (node == pf) // an empty path: the tree itself never becomes a string
        return -1;
    char *copy;
    // Copied before free_content because value may point into the text being replaced, as when a
    // string from pfget is set again at its own path.
    strdup_or_die(copy, value != nullptr ? value : "");
    free_content(node);
    node->type = PFSTRING;
    node->value.s = copy;
    return 0;
}

void pffree(Pf *pf)
{
    // A placeholder passed in directly is left as it is; those inside a tree are freed by
    // free_child.
    if (pf == nullptr || pf->type == PFINVALID || pf->type == PFANY)
        return;
    free_child(pf);
}

} // extern "C"
