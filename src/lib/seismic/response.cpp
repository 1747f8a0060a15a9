// Instrument responses: the stage list, the text file around the stage blocks, evaluation,
// normalisation, comparison, accessors and the by-reference entries.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "elog.h"
#include "response.h"
#include "response_internal.h"

// Each id equals its row index: the reader finds a row by name and stores the id, and
// write_response indexes the table with it. Reordering rows without renumbering would write wrong
// source words.
extern "C" const Response_srctype Srctypes[Nsrctypes] = {
    {0, "theoretical"},
    {1, "measured"},
    {2, "unknown"},
};

namespace {

// The stage types; the trace library has a table of the same name, so this one stays here.
struct Type {
    // Must equal the row's index in Types, because the code goes from a group's type straight to
    // Types[type].
    int id;
    const char *name;
    // Copies the stage data of the first group into the second and returns 0 on success. It gets
    // whole groups, whereas the entries below take the bare data pointer.
    int (*copy)(Response_group *, Response_group *);
    // Reads the block that follows a stage's header line. Any result other than 0 ends the reading
    // and becomes the result of read_response.
    int (*read)(rsp::Reader &, Response_group *);
    int (*write)(FILE *, const void *);
    int (*print)(FILE *, const void *);
    // Writes amplitude and phase for one frequency and returns an error count, which eval_response
    // adds up.
    int (*eval)(double, const void *, double *, double *);
    void (*free)(void *);
    int (*compare)(const void *, const void *);
    int (*norm)(double, void *);
};

// Makes a function with the table's void pointer signature out of a typed one. Calling the typed
// function through a cast function pointer would be undefined behaviour, whereas converting the
// data pointer inside a real function is well defined. The four templates below do the same for
// other signatures.
template <class T, int (*F)(FILE *, const T *)>
int write_as(FILE *fp, const void *d)
{
    return F(fp, static_cast<const T *>(d));
}
template <class T, int (*F)(double, const T *, double *, double *)>
int eval_as(double w, const void *d, double *amp, double *phase)
{
    return F(w, static_cast<const T *>(d), amp, phase);
}
template <class T, void (*F)(T *)>
void free_as(void *d)
{
    F(static_cast<T *>(d));
}
template <class T, int (*F)(const T *, const T *)>
int compare_as(const void *a, const void *b)
{
    return F(static_cast<const T *>(a), static_cast<const T *>(b));
}
template <class T, int (*F)(double, T *)>
int norm_as(double w, void *d)
{
    return F(w, static_cast<T *>(d));
}

// The rows must stand in the order of the rsp type numbers. Each row has to name the same struct
// in all its adapters, since the casts inside them check nothing.
const Type Types[rsp::kNtypes] = {
    {rsp::kPaz, "paz", copy_paz, rsp::read_paz_block, write_as<Paz, write_paz>, write_as<Paz, print_paz>,
     eval_as<Paz, eval_paz>, free_as<Paz, free_paz>, compare_as<Paz, compare_paz>, norm_as<Paz, norm_paz>},
    {rsp::kFap, "fap", copy_fap, rsp::read_fap_block, write_as<Fap, write_fap>, write_as<Fap, print_fap>,
     eval_as<Fap, eval_fap>, free_as<Fap, free_fap>, compare_as<Fap, compare_fap>, norm_as<Fap, norm_fap>},
    {rsp::kFir, "fir", copy_fir, rsp::read_fir_block, write_as<Fir, write_fir>, write_as<Fir, print_fir>,
     eval_as<Fir, eval_fir>, free_as<Fir, free_fir>, compare_as<Fir, compare_fir>, norm_as<Fir, norm_fir>},
    {rsp::kIir, "iir", copy_iir, rsp::read_iir_block, write_as<Iir, write_iir>, write_as<Iir, print_iir>,
     eval_as<Iir, eval_iir>, free_as<Iir, free_iir>, compare_as<Iir, compare_iir>, norm_as<Iir, norm_iir>},
};

// Guards each use of a group's type as an index. A new group has type -1 until its header line has
// been read.
bool valid_type(int type) { return type >= 0 && type < rsp::kNtypes; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void free_value(void *v) { std::free(v); }

// Frees what a stage owns, leaving the record itself.
void free_group_contents(Response_group *gp)
{
    // The data is released by its type's own function, so the type must still match the data at
    // this point. The pointers are cleared afterwards, which makes a second call on the same group
    // harmless.
    if (gp->data != nullptr && valid_type(gp->type))
        Types[gp->type].free(gp->data);
    gp->data = nullptr;
    if (gp->comments != nullptr)
        freetbl(gp->comments, free_value);
    gp->comments = nullptr;
    if (gp->pairs != nullptr)
        freearr(gp->pairs, free_value);
    gp->pairs = nullptr;
}

// Returns a malloc'd copy including the terminator, or null after logging. The owner releases it
// with free_value or free.
char *copy_text(const char *s, const char *var)
{
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(rsp::alloc(n, 1, var, __LINE__, __FILE__));
    if (p != nullptr)
        std::memcpy(p, s, n);
    return p;
}

// Stores a comment line and its pair; false when out of memory.
bool keep_comment(const char *line, Tbl *comments, Arr *pairs)
{
    // Both destinations are optional. The line goes in whole, newline included, which is why
    // write_response can put it back without adding one. Blank lines are kept here too, but give
    // no pair.
    if (comments != nullptr) {
        char *copy = copy_text(line, "comment");
        if (copy == nullptr)
            return false;
        pushtbl(comments, copy);
    }
    if (pairs != nullptr && line[0] == '#') {
        // As large as a full line, because extract cuts the key and the value to fit kLineMax
        // bytes.
        char key[rsp::kLineMax], value[rsp::kLineMax];
        if (extract(line, key, value)) {
            char *v = copy_text(value, "value");
            if (v == nullptr)
                return false;
            // setarr hands back the value the key had before. Freeing it means that when a key is
            // repeated, the last value wins and the earlier one doesn't leak.
            std::free(setarr(pairs, key, v));
        }
    }
    return true;
}

struct CopyPairs {
    Arr *to;
    bool ok;
};

void copy_pair(void *key, void *value, void *priv)
{
    auto *cp = static_cast<CopyPairs *>(priv);
    // This callback has no way to stop the walk, so after a failed copy the remaining pairs pass
    // through untouched and the caller looks at ok at the end.
    if (!cp->ok)
        return;
    char *v = copy_text(static_cast<const char *>(value), "value");
    if (v == nullptr) {
        cp->ok = false;
        return;
    }
    std::free(setarr(cp->to, static_cast<const char *>(key), v));
}

// Takes an index from 0 and returns null outside the list. The pointer leads into the groups
// array, so adding a stage, which may move that array, makes it stale.
Response_group *stage_at(Response *rp, int index)
{
    if (rp == nullptr || index < 0 || index >= rp->ngroups)
        return nullptr;
    return &rp->groups[index];
}

// By-reference callers count stages from 1: stage 1 is index 0, and stage 0 becomes -1, which
// stage_at refuses.
Response_group *stage_of(Response **rpp, const int *stage)
{
    if (rpp == nullptr || stage == nullptr)
        return nullptr;
    return stage_at(*rpp, *stage - 1);
}

template <class T>
T *stage_data(Response_group *gp, int type)
{
    // The tag is checked before the cast, so asking a paz stage for fir data gives null. The
    // caller must pass the type number that belongs to T.
    if (gp == nullptr || gp->type != type || gp->data == nullptr)
        return nullptr;
    return static_cast<T *>(gp->data);
}

// Reads stages until the end of the file. It returns 0 with a response the caller owns, or nonzero
// with *rpp null: -1 for lack of memory, 501 for a bad line or header, or whatever a block reader
// returned.
int read_named(FILE *fp, const std::string &name, Response **rpp)
{
    *rpp = nullptr;
    Response *rp = new_response();
    if (rp == nullptr)
        return -1;
    rsp::Reader rd{fp, name};
    char line[rsp::kLineMax];
    for (;;) {
        // A fresh group for each stage, made before its header is read so that the comment lines
        // above the header collect in it.
        Response_group g;
        init_response_group(&g);
        int r = rsp::next_line(rd, line, g.comments, g.pairs);
        if (r == 1) {
            // Comments after the last stage belong to no stage.
            free_group_contents(&g);
            *rpp = rp;
            return 0;
        }
        // Set up for failure: -2 from next_line is lack of memory and becomes -1, and everything
        // else is a format error unless the block below replaces it.
        int result = r == -2 ? -1 : 501;
        if (r == 0) {
            // Fields missing from a short line keep these defaults. An empty source or type then
            // matches no table row and is refused, while a missing free word is accepted as empty.
            char src[rsp::kLineMax] = "", type[rsp::kLineMax] = "";
            char name16[17] = "", free52[53] = "";
            int stage = -1;
            // One character past each fixed field, to tell an overflow from a fit.
            std::sscanf(line, "%1023s %d %16s %1023s %52s", src, &stage, name16, type, free52);
            g.stage = stage;
            for (const auto &s : Srctypes)
                if (std::strcmp(src, s.name) == 0)
                    g.src = s.id;
            for (const auto &t : Types)
                if (std::strcmp(type, t.name) == 0)
                    g.type = t.id;
            // The checks go from left to right for a reason. A 20-character name fills name16 with
            // 16 characters and the other 4 land in type, so testing the name first puts the blame
            // on the right field.
            if (g.src < 0) {
                elog_log(0, "Bad source = '%s' in file\n", src);
            } else if (std::strlen(name16) > 15) {
                rsp::format_error(rd, "stage name longer than 15 characters");
            } else if (g.type < 0) {
                elog_log(0, "Unknown filter type = '%s'", type);
            } else if (std::strlen(free52) > 51) {
                rsp::format_error(rd, "free word longer than 51 characters");
            } else {
                // The length checks above bound both copies to 15 and 51 characters plus the
                // terminator.
                std::strcpy(g.name, name16);
                std::strcpy(g.freeword, free52);
                result = Types[g.type].read(rd, &g);
                // On success the response has taken over the group's lists and data, so the loop
                // continues past the cleanup below. Freeing them here would leave the stored stage
                // with dangling pointers.
                if (result == 0 && add_response_group(rp, &g) < 0)
                    result = -1;
                if (result == 0)
                    continue;
            }
        }
        // The group isn't part of the response at this point, so each is released once and the
        // stages read so far go too.
        free_group_contents(&g);
        free_response(rp);
        return result;
    }
}

} // namespace

namespace rsp {

// Finds a name for messages by following the descriptor's link under /proc on Linux. Where that
// doesn't work, or the stream is null, the name is just "stream".
std::string stream_name(FILE *fp)
{
    int fd = fp != nullptr ? fileno(fp) : -1;
    if (fd >= 0) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink doesn't terminate its output, so one byte is held back for the terminator
        // written below.
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            return target;
        }
    }
    return "stream";
}

// Reports the line most recently counted, so rd.line has to be advanced before this is called.
void format_error(const Reader &rd, const char *what)
{
    elog_log(0, "Response file '%s', line %d: %s\n", rd.name.c_str(), rd.line, what);
}

void nomem(size_t nbytes, const char *var, int line, const char *file)
{
    elog_complain(1, "Out of memory at line %d in '%s'\n\tCan't malloc %zu bytes for %s\n", line, file, nbytes, var);
}

// Returns uninitialised room for n items of the given size, or null after logging. The caller
// frees it.
void *alloc(size_t n, size_t size, const char *var, int line, const char *file)
{
    // The product is tested by division first, since a wrapped multiplication would give a small
    // block for a huge request.
    if (size != 0 && n > SIZE_MAX / size) {
        nomem(SIZE_MAX, var, line, file);
        return nullptr;
    }
    size_t nbytes = n * size;
    // A request for nothing still gets one byte, so a null result can only mean failure, whatever
    // malloc does with zero.
    void *p = std::malloc(nbytes != 0 ? nbytes : 1);
    if (p == nullptr)
        nomem(nbytes, var, line, file);
    return p;
}

// Skips and stores comment and blank lines until a data line comes. Returns 0 with the line, 1 at
// the end of the file, -1 after logging a bad line or read error, and -2 when memory ran out. The
// line buffer must hold kLineMax bytes.
int next_line(Reader &rd, char *line, Tbl *comments, Arr *pairs)
{
    for (;;) {
        int len = 0, c = 0;
        bool nul = false;
        while ((c = getc(rd.fp)) != EOF) {
            // Tested before the byte is stored, which leaves room for the terminator. The newline
            // counts towards the limit as well.
            if (len == kLineMax - 1) {
                ++rd.line;
                format_error(rd, "line longer than 1023 characters");
                return -1;
            }
            // A NUL is only noted here, so the whole line is consumed and counted before it is
            // refused. Text functions would otherwise stop there and ignore the rest.
            nul = nul || c == 0;
            line[len++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        // getc returns EOF for an error as well as for the end. The interrupted line hasn't been
        // counted yet, hence the + 1.
        if (c == EOF && std::ferror(rd.fp)) {
            elog_log(1, "Response file '%s', line %d: read error\n", rd.name.c_str(), rd.line + 1);
            return -1;
        }
        // Nothing read at all is the real end. A last line without a newline has a length, so it
        // is handled as a line now and the next call reports the end.
        if (len == 0)
            return 1;
        line[len] = 0;
        ++rd.line;
        if (nul) {
            format_error(rd, "NUL byte in line");
            return -1;
        }
        // Only the first character decides. A line that starts with a space is data, even if
        // nothing else is on it or a # comes later.
        if (line[0] != '#' && line[0] != '\n')
            return 0;
        if (!keep_comment(line, comments, pairs))
            return -2;
    }
}

} // namespace rsp

extern "C" {

Response *new_response(void)
{
    Response *rp;
    if (RSP_ALLOC(rp, 1) == nullptr)
        return nullptr;
    rp->ngroups = 0;
    // Must match the number of groups allocated below, since add_response_group trusts it when
    // deciding whether to grow.
    rp->maxgroups = 5;
    rp->name = nullptr;
    if (RSP_ALLOC(rp->groups, 5) == nullptr) {
        std::free(rp);
        return nullptr;
    }
    return rp;
}

// Makes a new reader for each call, so line numbers in messages count from this call and not from
// the top of the file. Lack of memory is folded into -1.
int nextline(FILE *fp, char *line, Tbl *comments, Arr *pairs)
{
    rsp::Reader rd{fp, rsp::stream_name(fp)};
    int r = rsp::next_line(rd, line, comments, pairs);
    return r < 0 ? -1 : r;
}

// Splits "# key : value". For "# sta : ABC\n" the key is "sta" and the value is "ABC\n", as the
// newline is kept. Without a colon the value is empty but the line still counts. Both buffers need
// kLineMax bytes and are emptied even when 0 is returned.
int extract(const char *line, char *key, char *value)
{
    key[0] = 0;
    value[0] = 0;
    if (line == nullptr || line[0] != '#')
        return 0;
    const char *p = line + 1;
    while (is_blank(*p))
        ++p;
    const char *k = p;
    while (*p != 0 && !is_blank(*p) && *p != ':' && *p != '\n')
        ++p;
    size_t klen = std::min<size_t>(static_cast<size_t>(p - k), rsp::kLineMax - 1);
    // Lines such as "#\n" or "#: x" have no key and so yield no pair.
    if (klen == 0)
        return 0;
    std::memcpy(key, k, klen);
    key[klen] = 0;
    while (is_blank(*p))
        ++p;
    if (*p == ':') {
        ++p;
        while (is_blank(*p))
            ++p;
        size_t vlen = std::min<size_t>(std::strlen(p), rsp::kLineMax - 1);
        std::memcpy(value, p, vlen);
        value[vlen] = 0;
    }
    return 1;
}

void init_response_group(Response_group *gp)
{
    // -1 marks source, stage and type as not set; the reader, the writer and valid_type all test
    // for it.
    gp->src = -1;
    gp->stage = -1;
    gp->name[0] = 0;
    gp->type = -1;
    gp->freeword[0] = 0;
    // The group owns both containers from here on, so even one that is never filled in has to be
    // released.
    gp->comments = newtbl(0);
    gp->pairs = newarr(nullptr);
    gp->data = nullptr;
}

Response_group *new_response_group(void)
{
    Response_group *gp;
    if (RSP_ALLOC(gp, 1) == nullptr)
        return nullptr;
    init_response_group(gp);
    return gp;
}

// Appends by plain struct copy and returns the new index. From then on the response owns the lists
// and data, and the caller must not free them. On -1 nothing was taken over and they are still the
// caller's.
int add_response_group(Response *rp, Response_group *gp)
{
    if (rp == nullptr || gp == nullptr)
        return -1;
    if (rp->ngroups >= rp->maxgroups) {
        // Doubling would overflow an int beyond this point.
        if (rp->maxgroups > INT_MAX / 2)
            return -1;
        // Capacity goes 5, 10, 20 and so on; a response with no capacity starts at 5.
        int cap = rp->maxgroups > 0 ? rp->maxgroups * 2 : 5;
        size_t nbytes = static_cast<size_t>(cap) * sizeof(Response_group);
        // Kept in a separate pointer, because a failed realloc leaves the old array valid and the
        // response must keep it. A successful one may move every stage.
        auto *grown = static_cast<Response_group *>(std::realloc(rp->groups, nbytes));
        if (grown == nullptr) {
            rsp::nomem(nbytes, "rp->groups", __LINE__, __FILE__);
            return -1;
        }
        rp->groups = grown;
        rp->maxgroups = cap;
    }
    rp->groups[rp->ngroups] = *gp;
    return rp->ngroups++;
}

// Makes a deep copy of a stage. A negative index or one equal to ngroups appends, a smaller one
// replaces that stage, and a larger one is refused. Returns the stage's index or -1.
int copy_response_group(Response_group *gp, Response *rp, int index)
{
    if (gp == nullptr || rp == nullptr || index > rp->ngroups)
        return -1;
    // Data can only be copied by its type's function; without a valid type there is none. A stage
    // without data is copied as it is.
    if (gp->data != nullptr && !valid_type(gp->type))
        return -1;
    bool append = index < 0 || index == rp->ngroups;
    Response_group g;
    g.src = gp->src;
    // The copy is numbered by its place in the target, counted from 0, and not by the number the
    // source stage carried.
    g.stage = append ? rp->ngroups : index;
    std::memcpy(g.name, gp->name, sizeof g.name);
    // Terminates the copy even if the source filled its whole field.
    g.name[sizeof g.name - 1] = 0;
    g.type = gp->type;
    std::memcpy(g.freeword, gp->freeword, sizeof g.freeword);
    g.freeword[sizeof g.freeword - 1] = 0;
    g.comments = newtbl(0);
    g.pairs = newarr(nullptr);
    g.data = nullptr;
    bool ok = true;
    for (int i = 0; ok && gp->comments != nullptr && i < maxtbl(gp->comments); ++i) {
        char *c = copy_text(static_cast<const char *>(gettbl(gp->comments, i)), "comment");
        if (c == nullptr)
            ok = false;
        else
            pushtbl(g.comments, c);
    }
    // The pairs are copied through a callback, which reports lack of memory in cp.ok because the
    // walk itself gives no result.
    if (ok && gp->pairs != nullptr) {
        CopyPairs cp{g.pairs, true};
        applyarr(gp->pairs, copy_pair, &cp);
        ok = cp.ok;
    }
    if (ok && gp->data != nullptr)
        ok = Types[gp->type].copy(gp, &g) == 0;
    if (ok && append) {
        // When the append succeeds the response owns the contents of g. When it fails they are
        // still local and fall through to the cleanup below.
        int at = add_response_group(rp, &g);
        if (at >= 0)
            return at;
        ok = false;
    }
    if (!ok) {
        free_group_contents(&g);
        return -1;
    }
    // The copy is complete before the old stage goes, so a failure leaves the response intact.
    free_group_contents(&rp->groups[index]);
    // A plain struct copy hands the contents over. Since the old stage goes last, copying a stage
    // onto its own index works too.
    rp->groups[index] = g;
    return index;
}

int read_response(FILE *fp, Response **rpp)
{
    if (rpp == nullptr)
        return -1;
    if (fp == nullptr) {
        *rpp = nullptr;
        return -1;
    }
    return read_named(fp, rsp::stream_name(fp), rpp);
}

// Writes the stages in order and returns 0 only once the stream has been flushed without error. A
// stage that can't be written stops the work, but the ones before it have already gone to the
// stream.
int write_response(FILE *fp, Response *rp)
{
    if (fp == nullptr || rp == nullptr)
        return -1;
    int result = 0;
    for (int i = 0; result == 0 && i < rp->ngroups; ++i) {
        const Response_group *gp = &rp->groups[i];
        // The source and type are used as table indexes just below, so they are checked first.
        if (gp->src < 0 || gp->src >= Nsrctypes || !valid_type(gp->type) || gp->data == nullptr) {
            elog_log(0, "write_response: stage %d has no source, type or data\n", i + 1);
            return -1;
        }
        for (int k = 0; result == 0 && gp->comments != nullptr && k < maxtbl(gp->comments); ++k)
            if (std::fputs(static_cast<const char *>(gettbl(gp->comments, k)), fp) < 0)
                result = -1;
        // The number written is the stage's position counted from 1, not its stored stage field,
        // so a file comes out renumbered after stages were added or replaced. The widths are
        // minimums and longer words aren't cut.
        if (result == 0 && std::fprintf(fp, "%-12s %2d %-12s %-6s %s\n", Srctypes[gp->src].name, i + 1, gp->name,
                                        Types[gp->type].name, gp->freeword) < 0)
            result = -1;
        if (result == 0)
            result = Types[gp->type].write(fp, gp->data);
    }
    // Buffered output fails only when flushed: a full disk must not pass for success.
    if (std::fflush(fp) != 0 || std::ferror(fp) || result != 0) {
        elog_log(1, "write_response: can't write '%s'\n", rsp::stream_name(fp).c_str());
        return result != 0 ? result : -1;
    }
    return 0;
}

int print_response(FILE *fp, Response *rp) { return write_response(fp, rp); }

int eval_response(double omega, Response *rp, double *real, double *imag)
{
    // The neutral values for a chain: amplitudes multiply and phases add. Stages with (2, 0.5) and
    // (3, -0.2) give amplitude 6 and phase 0.3. A response with no stages gives 1 + 0i.
    double amp = 1.0, phase = 0.0;
    int errors = 0;
    if (rp == nullptr) {
        // A null response counts as one error, yet the outputs are still set, to 1 + 0i.
        errors = 1;
    } else {
        for (int i = 0; i < rp->ngroups; ++i) {
            const Response_group *gp = &rp->groups[i];
            if (!valid_type(gp->type) || gp->data == nullptr) {
                // A stage that can't be evaluated is counted and passed over, as if its gain were
                // 1. The sum is therefore incomplete whenever the return value isn't 0.
                ++errors;
                continue;
            }
            double a = 1.0, p = 0.0;
            errors += Types[gp->type].eval(omega, gp->data, &a, &p);
            amp *= a;
            phase += p;
        }
    }
    *real = amp * std::cos(phase);
    *imag = amp * std::sin(phase);
    return errors;
}

int normalize_response(Response *rp, double omega)
{
    for (int i = 0; rp != nullptr && i < rp->ngroups; ++i) {
        Response_group *gp = &rp->groups[i];
        // Stages without a usable type or data are passed over, and what the norm functions return
        // is not looked at, so the result is 0 in every case.
        if (valid_type(gp->type) && gp->data != nullptr)
            Types[gp->type].norm(omega, gp->data);
    }
    return 0;
}

void free_response(Response *rp)
{
    if (rp == nullptr)
        return;
    // The contents of each stage go before the array that holds the pointers to them.
    for (int i = 0; i < rp->ngroups; ++i)
        free_group_contents(&rp->groups[i]);
    std::free(rp->groups);
    std::free(rp->name);
    std::free(rp);
}

// Returns 0 for equal and 1 for different. Only stage count, types and data matter; names,
// sources, comments and pairs don't. Two null responses are equal.
int compare_response(Response *a, Response *b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : 1;
    if (a->ngroups != b->ngroups)
        return 1;
    for (int i = 0; i < a->ngroups; ++i) {
        const Response_group *ga = &a->groups[i], *gb = &b->groups[i];
        if (ga->type != gb->type)
            return 1;
        // Two stages of the same type that both lack data count as equal; data on one side only is
        // a difference.
        if (ga->data == nullptr || gb->data == nullptr) {
            if (ga->data != gb->data)
                return 1;
            continue;
        }
        if (valid_type(ga->type) && Types[ga->type].compare(ga->data, gb->data) != 0)
            return 1;
    }
    return 0;
}

int get_response_nstages(Response *rp, int *nstages)
{
    *nstages = rp != nullptr ? rp->ngroups : 0;
    return 0;
}

int get_response_stage_type(Response *rp, int index, char *type)
{
    const Response_group *gp = stage_at(rp, index);
    if (gp == nullptr || !valid_type(gp->type))
        return -1;
    // The caller's buffer needs at least 4 bytes: the type names have three letters plus the
    // terminator.
    std::strcpy(type, Types[gp->type].name);
    return 0;
}

int get_response_stage_paz(Response *rp, int index, int *npoles, Response_complex *poles, int *nzeros,
                           Response_complex *zeros)
{
    const Paz *paz = stage_data<Paz>(stage_at(rp, index), rsp::kPaz);
    // On entry the counts say how much room the arrays have, and on return how much was filled.
    // Room for 2 poles when the stage has 3 gives -1 and both counts 0, with nothing copied.
    if (paz == nullptr || *npoles < paz->npoles || *nzeros < paz->nzeros) {
        *npoles = 0;
        *nzeros = 0;
        return -1;
    }
    for (int i = 0; i < paz->npoles; ++i)
        poles[i] = paz->poles[i];
    for (int i = 0; i < paz->nzeros; ++i)
        zeros[i] = paz->zeros[i];
    *npoles = paz->npoles;
    *nzeros = paz->nzeros;
    return 0;
}

int get_response_stage_fir_ncoefs(Response *rp, int index, double *srate, int *dec_factor, int *nnum, int *nden)
{
    const Fir *fir = stage_data<Fir>(stage_at(rp, index), rsp::kFir);
    // On failure the outputs are left alone, so callers must look at the result before using them.
    if (fir == nullptr)
        return -1;
    *srate = fir->srate;
    *dec_factor = fir->dec_factor;
    *nnum = fir->nnum;
    *nden = fir->nden;
    return 0;
}

int get_response_stage_fir_coefs(Response *rp, int index, int *nnum, double **num_coefs, double **num_coef_errors,
                                 int *nden, double **den_coefs, double **den_coef_errors)
{
    // Hands out the stage's own arrays, not copies. They must not be freed by the caller and are
    // valid until the stage is replaced or the response is freed.
    Fir *fir = stage_data<Fir>(stage_at(rp, index), rsp::kFir);
    if (fir == nullptr)
        return -1;
    *nnum = fir->nnum;
    *num_coefs = fir->num_coefs;
    *num_coef_errors = fir->num_coef_errors;
    *nden = fir->nden;
    *den_coefs = fir->den_coefs;
    *den_coef_errors = fir->den_coef_errors;
    return 0;
}

// Works out decimation factors from sample rates, walking from the last stage back. With fir rates
// 1000 and 200 and a final rate of 40, the last stage gets 200 / 40 = 5 and the first 1000 / 200 =
// 5. Other stage types are passed over.
int fixresp(Response *rp, double final_srate)
{
    double next = final_srate;
    for (int i = rp != nullptr ? rp->ngroups - 1 : -1; i >= 0; --i) {
        Fir *fir = stage_data<Fir>(&rp->groups[i], rsp::kFir);
        if (fir == nullptr)
            continue;
        if (next > 0.0) {
            // The fraction is dropped: 100 / 40 gives 2.
            double q = std::trunc(fir->srate / next);
            // Out of int range (or not a number) leaves the factor as it was.
            if (q >= INT_MIN && q <= INT_MAX)
                fir->dec_factor = static_cast<int>(q);
        }
        // This stage's input rate is the output rate of the fir stage before it, so next moves on
        // even where the factor was left as it was.
        next = fir->srate;
    }
    return 0;
}

// The inverse of fixresp: sample rates from decimation factors. With factors 5 and 5 and a final
// rate of 40, the last fir stage gets 200 and the first 1000. The backward order matters, since
// each rate depends on the one after it.
int fixsrate(Response *rp, double final_srate)
{
    double next = final_srate;
    for (int i = rp != nullptr ? rp->ngroups - 1 : -1; i >= 0; --i) {
        Fir *fir = stage_data<Fir>(&rp->groups[i], rsp::kFir);
        if (fir == nullptr)
            continue;
        fir->srate = fir->dec_factor * next;
        next = fir->srate;
    }
    return 0;
}

void to_polar(double real, double imag, double *amp, double *phase)
{
    *amp = std::sqrt(real * real + imag * imag);
    *phase = *amp == 0.0 ? 0.0 : std::atan2(imag, real);
}

void to_complex(double amp, double phase, double *real, double *imag)
{
    *real = amp * std::cos(phase);
    *imag = amp * std::sin(phase);
}

// Multiplies a + bi by c + di: 1 + 2i times 3 + 4i is (3 - 8) + (4 + 6)i = -5 + 10i.
Response_complex cmult(double a, double b, double c, double d)
{
    return Response_complex{a * c - b * d, a * d + b * c};
}

Response_complex cdiv(Response_complex x, Response_complex y)
{
    // The squared size of y, which is the divisor after multiplying by the conjugate, so y must
    // not be zero. For (-5 + 10i) / (3 + 4i) it is 25, giving 25/25 + (50/25)i = 1 + 2i.
    double m = y.real * y.real + y.imag * y.imag;
    return Response_complex{(x.real * y.real + x.imag * y.imag) / m, (x.imag * y.real - x.real * y.imag) / m};
}

void readresp_(char *fname, Response **rpp, int fname_len)
{
    *rpp = nullptr;
    std::string name;
    // Fortran passes a blank-padded name and its length, without a terminator. The name ends at
    // the first blank or NUL, so a path with a space in it is cut there.
    for (int i = 0; fname != nullptr && i < fname_len && i < rsp::kLineMax - 1; ++i) {
        if (fname[i] == ' ' || fname[i] == 0)
            break;
        name += fname[i];
    }
    FILE *fp = std::fopen(name.c_str(), "r");
    if (fp == nullptr)
        return;
    // There is no status to return: the caller tells failure by the handle still being null,
    // whether the file didn't open or didn't parse.
    Response *rp = nullptr;
    read_named(fp, name, &rp);
    std::fclose(fp);
    *rpp = rp;
}

void evlresp_(float *omega, Response **rpp, float *real, float *imag)
{
    // The error count is dropped here. A null handle therefore gives 1 + 0i, the same as a
    // response without stages.
    double re = 0.0, im = 0.0;
    eval_response(*omega, rpp != nullptr ? *rpp : nullptr, &re, &im);
    *real = rsp::narrow(re);
    *imag = rsp::narrow(im);
}

void freeresp_(Response **rpp)
{
    // The caller's handle isn't cleared and must not be used again after this.
    if (rpp != nullptr)
        free_response(*rpp);
}

void getrespnstages_(Response **rpp, int *nstages) { get_response_nstages(rpp != nullptr ? *rpp : nullptr, nstages); }

int getresptype_(Response **rpp, int *stage, char *type, int type_len)
{
    const Response_group *gp = stage_of(rpp, stage);
    if (gp == nullptr || !valid_type(gp->type))
        return -1;
    const char *name = Types[gp->type].name;
    size_t n = std::strlen(name);
    // Fills the Fortran string to its full length with blanks and no terminator: a length of 6
    // gives "paz   ", and a length below 3 cuts the name. On the -1 return above, the string is
    // left untouched.
    for (int i = 0; i < type_len; ++i)
        type[i] = static_cast<size_t>(i) < n ? name[i] : ' ';
    return type_len;
}

} // extern "C"

namespace {

void put_complex(float *out, const Response_complex *in, int n)
{
    // Stores real and imaginary parts in turn, so out needs 2 * n floats: item 1 goes to out[2]
    // and out[3]. A null array on either side is skipped, so callers may leave out the errors.
    for (int i = 0; out != nullptr && in != nullptr && i < n; ++i) {
        out[2 * i] = rsp::narrow(in[i].real);
        out[2 * i + 1] = rsp::narrow(in[i].imag);
    }
}

void put_real(float *out, const double *in, int n)
{
    for (int i = 0; out != nullptr && in != nullptr && i < n; ++i)
        out[i] = rsp::narrow(in[i]);
}

// Poles and zeros by reference, shared by paz and iir stages.
template <class T>
void get_poles_zeros(const T *s, float *factor, double value, int *npoles, float *poles, float *pole_errors,
                     int *nzeros, float *zeros, float *zero_errors)
{
    // The room must be read before the counts are cleared, because the same variables carry both.
    // If either list doesn't fit, or there is no such stage, the factor and both counts stay 0 and
    // no array is touched.
    int pole_room = *npoles, zero_room = *nzeros;
    *factor = 0.0f;
    *npoles = 0;
    *nzeros = 0;
    if (s == nullptr || pole_room < s->npoles || zero_room < s->nzeros)
        return;
    *factor = rsp::narrow(value);
    put_complex(poles, s->poles, s->npoles);
    put_complex(pole_errors, s->pole_errors, s->npoles);
    put_complex(zeros, s->zeros, s->nzeros);
    put_complex(zero_errors, s->zero_errors, s->nzeros);
    *npoles = s->npoles;
    *nzeros = s->nzeros;
}

} // namespace

extern "C" {

void getresppaz_(Response **rpp, int *stage, float *normfac, int *npoles, float *poles, float *pole_errors, int *nzeros,
                 float *zeros, float *zero_errors)
{
    const Paz *paz = stage_data<Paz>(stage_of(rpp, stage), rsp::kPaz);
    // The factor is an argument, evaluated before the null test inside get_poles_zeros, so a
    // missing stage has to be caught here as well.
    get_poles_zeros(paz, normfac, paz != nullptr ? paz->A0 : 0.0, npoles, poles, pole_errors, nzeros, zeros,
                    zero_errors);
}

void getrespiir_(Response **rpp, int *stage, float *gain, int *npoles, float *poles, float *pole_errors, int *nzeros,
                 float *zeros, float *zero_errors)
{
    const Iir *iir = stage_data<Iir>(stage_of(rpp, stage), rsp::kIir);
    // As for paz stages, but the factor handed back is the stage's gain.
    get_poles_zeros(iir, gain, iir != nullptr ? iir->gain : 0.0, npoles, poles, pole_errors, nzeros, zeros,
                    zero_errors);
}

void getrespfir_(Response **rpp, int *stage, float *srate, int *nnum, float *num_coefs, float *num_coef_errors,
                 int *nden, float *den_coefs, float *den_coef_errors)
{
    const Fir *fir = stage_data<Fir>(stage_of(rpp, stage), rsp::kFir);
    // The same room-in, count-out rule as for poles and zeros: the sizes are saved first, and
    // unless both lists fit the rate and counts come back as 0.
    int num_room = *nnum, den_room = *nden;
    *srate = 0.0f;
    *nnum = 0;
    *nden = 0;
    if (fir == nullptr || num_room < fir->nnum || den_room < fir->nden)
        return;
    *srate = rsp::narrow(fir->srate);
    put_real(num_coefs, fir->num_coefs, fir->nnum);
    put_real(num_coef_errors, fir->num_coef_errors, fir->nnum);
    put_real(den_coefs, fir->den_coefs, fir->nden);
    put_real(den_coef_errors, fir->den_coef_errors, fir->nden);
    *nnum = fir->nnum;
    *nden = fir->nden;
}

} // extern "C"
