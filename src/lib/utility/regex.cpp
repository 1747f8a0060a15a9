// The pattern engine: patterns compile into a node program matched by backtracking.
//
// Node layout: opcode byte, 16-bit offset to the next node (high byte first, 0 = none,
// backward for a back node), then the operand (a zero-terminated string for literal runs
// and sets; the operand node for star and plus; the first alternative for branch).
// Matching keeps its choice points on an explicit stack, so a long subject cannot overflow
// the machine stack. A search that backtracks a lot remembers the states it has tried, so that
// no state is tried twice and every pattern is answered in polynomial time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elog.h"
#include "pathutil_internal.hpp"
#include "stock.h"

namespace {

constexpr unsigned char MAGIC = 0234;

enum : unsigned char {
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    WORDA = 12,
    WORDZ = 13,
    OPEN = 20,  // OPEN + n, n = 1..9
    CLOSE = 30, // CLOSE + n
};

constexpr long MAXPROG = 32767;
// Node visits of one search after which it remembers the states it tries.
long memo_after = 4096;

// Flags of a compiled piece.
enum : int { WORST = 0, HASWIDTH = 1, SIMPLE = 2, SPSTART = 4 };

inline bool ismult(char c) { return c == '*' || c == '+' || c == '?'; }

const char META[] = "^$.[()|?+*\\\n";

inline unsigned char op(const unsigned char *p) { return p[0]; }
inline unsigned next_offset(const unsigned char *p) { return (unsigned(p[1]) << 8) | p[2]; }
inline const unsigned char *operand(const unsigned char *p) { return p + 3; }

inline const unsigned char *regnext(const unsigned char *p)
{
    unsigned off = next_offset(p);
    if (off == 0)
        return nullptr;
    return op(p) == BACK ? p - off : p + off;
}

inline bool isword(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Two passes: with code null only the size is counted; the second pass writes.
struct Compiler {
    const char *parse = nullptr;
    int npar = 1;
    unsigned char *code = nullptr;
    long size = 0;
    const char *err = nullptr;

    static constexpr long NONE = -1;

    bool fail(const char *e)
    {
        if (err == nullptr)
            err = e;
        return false;
    }

    long regnode(unsigned char o)
    {
        long at = size;
        if (code) {
            code[at] = o;
            code[at + 1] = 0;
            code[at + 2] = 0;
        }
        size += 3;
        return at;
    }

    void regc(unsigned char c)
    {
        if (code)
            code[size] = c;
        size++;
    }

    // Inserts a node of opcode o before the node at opnd (the operand moves up).
    void reginsert(unsigned char o, long opnd)
    {
        if (code) {
            std::memmove(code + opnd + 3, code + opnd, static_cast<size_t>(size - opnd));
            code[opnd] = o;
            code[opnd + 1] = 0;
            code[opnd + 2] = 0;
        }
        size += 3;
    }

    long next_of(long p) const
    {
        const unsigned char *q = code + p;
        const unsigned char *n = regnext(q);
        return n ? n - code : NONE;
    }

    // Sets the next pointer of the last node in the chain starting at p.
    void regtail(long p, long val)
    {
        if (!code)
            return;
        long scan = p;
        for (long t; (t = next_of(scan)) != NONE;)
            scan = t;
        long off = code[scan] == BACK ? scan - val : val - scan;
        code[scan + 1] = static_cast<unsigned char>((off >> 8) & 0377);
        code[scan + 2] = static_cast<unsigned char>(off & 0377);
    }

    // regtail on the operand of a branch node; nothing for other nodes.
    void regoptail(long p, long val)
    {
        if (!code || code[p] != BRANCH)
            return;
        regtail(p + 3, val);
    }

    bool reg(bool paren, int *flagp, long *out);
    bool regbranch(int *flagp, long *out);
    bool regpiece(int *flagp, long *out);
    bool regatom(int *flagp, long *out);
};

bool Compiler::reg(bool paren, int *flagp, long *out)
{
    *flagp = HASWIDTH;
    long ret = NONE;
    int parno = 0;
    if (paren) {
        if (npar >= VORN_NSUBEXP)
            return fail("too many ()");
        parno = npar++;
        ret = regnode(static_cast<unsigned char>(OPEN + parno));
    }
    int flags;
    long br;
    if (!regbranch(&flags, &br))
        return false;
    if (ret != NONE)
        regtail(ret, br);
    else
        ret = br;
    if (!(flags & HASWIDTH))
        *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*parse == '|' || *parse == '\n') {
        parse++;
        if (!regbranch(&flags, &br))
            return false;
        regtail(ret, br);
        if (!(flags & HASWIDTH))
            *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }
    long ender = regnode(static_cast<unsigned char>(paren ? CLOSE + parno : END));
    regtail(ret, ender);
    if (code)
        for (long b = ret; b != NONE; b = next_of(b))
            regoptail(b, ender);
    if (paren) {
        if (*parse++ != ')')
            return fail("unmatched ()");
    } else if (*parse != '\0') {
        return fail(*parse == ')' ? "unmatched ()" : "junk on end");
    }
    *out = ret;
    return true;
}

bool Compiler::regbranch(int *flagp, long *out)
{
    *flagp = WORST;
    long ret = regnode(BRANCH);
    long chain = NONE;
    while (*parse != '\0' && *parse != '|' && *parse != '\n' && *parse != ')') {
        int flags;
        long latest;
        if (!regpiece(&flags, &latest))
            return false;
        *flagp |= flags & HASWIDTH;
        if (chain == NONE)
            *flagp |= flags & SPSTART;
        else
            regtail(chain, latest);
        chain = latest;
    }
    if (chain == NONE)
        regnode(NOTHING);
    *out = ret;
    return true;
}

bool Compiler::regpiece(int *flagp, long *out)
{
    int flags;
    long ret;
    if (!regatom(&flags, &ret))
        return false;
    char o = *parse;
    if (!ismult(o)) {
        *flagp = flags;
        *out = ret;
        return true;
    }
    if (!(flags & HASWIDTH) && o != '?')
        return fail("*+ operand could be empty");
    *flagp = o != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (o == '*' && (flags & SIMPLE)) {
        reginsert(STAR, ret);
    } else if (o == '*') {
        // x* as (x&|): loop back to the branch after x.
        reginsert(BRANCH, ret);
        regoptail(ret, regnode(BACK));
        regoptail(ret, ret);
        regtail(ret, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else if (o == '+' && (flags & SIMPLE)) {
        reginsert(PLUS, ret);
    } else if (o == '+') {
        // x+ as x(&|): after x, either loop back or go on.
        long next = regnode(BRANCH);
        regtail(ret, next);
        regtail(regnode(BACK), ret);
        regtail(next, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else {
        // x? as (x|).
        reginsert(BRANCH, ret);
        regtail(ret, regnode(BRANCH));
        long next = regnode(NOTHING);
        regtail(ret, next);
        regoptail(ret, next);
    }
    parse++;
    if (ismult(*parse))
        return fail("nested *?+");
    *out = ret;
    return true;
}

bool Compiler::regatom(int *flagp, long *out)
{
    *flagp = WORST;
    long ret;
    switch (*parse++) {
    case '^':
        ret = regnode(BOL);
        break;
    case '$':
        ret = regnode(EOL);
        break;
    case '.':
        ret = regnode(ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
    case '[': {
        if (*parse == '^') {
            ret = regnode(ANYBUT);
            parse++;
        } else {
            ret = regnode(ANYOF);
        }
        if (*parse == ']' || *parse == '-')
            regc(static_cast<unsigned char>(*parse++));
        while (*parse != '\0' && *parse != ']') {
            if (*parse == '-') {
                parse++;
                if (*parse == ']' || *parse == '\0') {
                    regc('-');
                } else {
                    int lo = static_cast<unsigned char>(parse[-2]);
                    int hi = static_cast<unsigned char>(*parse);
                    if (lo > hi)
                        return fail("invalid [] range");
                    for (int c = lo + 1; c <= hi; c++)
                        regc(static_cast<unsigned char>(c));
                    parse++;
                }
            } else {
                regc(static_cast<unsigned char>(*parse++));
            }
        }
        regc('\0');
        if (*parse != ']')
            return fail("unmatched []");
        parse++;
        *flagp |= HASWIDTH | SIMPLE;
        break;
    }
    case '(': {
        int flags;
        if (!reg(true, &flags, &ret))
            return false;
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
    }
    case '\0':
    case '|':
    case '\n':
    case ')':
        return fail("internal urp"); // the callers stop before these
    case '?':
    case '+':
    case '*':
        return fail("?+* follows nothing");
    case '\\':
        if (*parse == '\0')
            return fail("trailing \\");
        if (*parse == '<' || *parse == '>') {
            ret = regnode(*parse == '<' ? WORDA : WORDZ);
            parse++;
            break;
        }
        ret = regnode(EXACTLY);
        regc(static_cast<unsigned char>(*parse++));
        regc('\0');
        *flagp |= HASWIDTH | SIMPLE;
        break;
    default: {
        parse--;
        size_t len = std::strcspn(parse, META);
        if (len == 0)
            return fail("internal urp");
        // A quantifier applies to the last literal character alone.
        if (len > 1 && ismult(parse[len]))
            len--;
        *flagp |= HASWIDTH;
        if (len == 1)
            *flagp |= SIMPLE;
        ret = regnode(EXACTLY);
        for (size_t i = 0; i < len; i++)
            regc(static_cast<unsigned char>(*parse++));
        regc('\0');
        break;
    }
    }
    *out = ret;
    return true;
}

// ---- matching ----

struct Choice {
    const unsigned char *node; // branch to try next, or the star/plus node
    const char *input;         // branch: where it starts; star: the start of the run
    size_t trail;              // captures trail length to restore
    int count;                 // star: the next count to try
};

struct Undo {
    const char **slot;
    const char *old;
};

// The (node, position) states tried, for the nodes where paths meet (branches, star and plus).
// What follows a state never depends on how it was reached: captures do not steer matching,
// and every loop takes at least one character, so a state is never met again inside its own
// attempt. A state met a second time has therefore failed before, also when it was first met
// from an earlier start position, and can fail at once; the first success found, captures
// included, is the one full backtracking finds. Bits in pages made on first use.
struct Memo {
    bool on = false;
    std::vector<int32_t> id; // per program offset, -1 for nodes not remembered
    size_t positions = 0;    // subject length + 1
    size_t page_bits = 0;
    size_t pages_per_node = 0;
    std::vector<std::unique_ptr<uint64_t[]>> pages;

    static bool kept(unsigned char o) { return o == BRANCH || o == STAR || o == PLUS; }

    void start(const unsigned char *program, const char *subject)
    {
        // Nodes lie back to back, the end node last; literal and set operands are strings.
        int nodes = 0;
        const unsigned char *p = program + 1;
        for (;;) {
            const unsigned char o = op(p);
            size_t len = 3;
            if (o == EXACTLY || o == ANYOF || o == ANYBUT)
                len += std::strlen(reinterpret_cast<const char *>(operand(p))) + 1;
            if (id.size() < static_cast<size_t>(p - program) + len)
                id.resize(static_cast<size_t>(p - program) + len, -1);
            id[static_cast<size_t>(p - program)] = kept(o) ? nodes++ : -1;
            if (o == END)
                break;
            p += len;
        }
        positions = std::strlen(subject) + 1;
        page_bits = 64;
        while (page_bits < positions && page_bits < (size_t{1} << 15))
            page_bits *= 2;
        pages_per_node = (positions + page_bits - 1) / page_bits;
        pages.resize(static_cast<size_t>(nodes) * pages_per_node);
        on = true;
    }

    // True when the state was tried before; marks it tried.
    bool seen(size_t node, size_t position)
    {
        const int32_t n = id[node];
        if (n < 0 || position >= positions)
            return false;
        std::unique_ptr<uint64_t[]> &page =
            pages[static_cast<size_t>(n) * pages_per_node + position / page_bits];
        if (!page)
            page = std::make_unique<uint64_t[]>(page_bits / 64);
        const size_t bit = position % page_bits;
        uint64_t &word = page[bit / 64];
        const uint64_t mask = uint64_t{1} << (bit % 64);
        if (word & mask)
            return true;
        word |= mask;
        return false;
    }

    void stop()
    {
        on = false;
        id.clear();
        std::vector<std::unique_ptr<uint64_t[]>>().swap(pages);
    }
};

struct Matcher {
    Regexp *prog = nullptr;
    const char *bol = nullptr;
    long steps = 0;
    Memo memo;
    std::vector<Choice> stack;
    std::vector<Undo> trail;

    void set(const char **slot, const char *v)
    {
        trail.push_back({slot, *slot});
        *slot = v;
    }

    void undo_to(size_t n)
    {
        while (trail.size() > n) {
            *trail.back().slot = trail.back().old;
            trail.pop_back();
        }
    }

    size_t repeat(const unsigned char *p, const char *s) const;
    bool run(const unsigned char *scan, const char *input, const char **end);
    bool star_next(Choice &c, const unsigned char *&scan, const char *&input);
};

size_t Matcher::repeat(const unsigned char *p, const char *s) const
{
    const char *o = reinterpret_cast<const char *>(operand(p));
    const char *start = s;
    switch (op(p)) {
    case ANY:
        return std::strlen(s);
    case EXACTLY:
        while (*s && *s == *o)
            s++;
        break;
    case ANYOF:
        while (*s && std::strchr(o, *s))
            s++;
        break;
    case ANYBUT:
        while (*s && !std::strchr(o, *s))
            s++;
        break;
    default:
        elog_log(0, "internal foulup\n");
        return 0;
    }
    return static_cast<size_t>(s - start);
}

// Finds the next count to try for a star or plus choice; false when none is left.
bool Matcher::star_next(Choice &c, const unsigned char *&scan, const char *&input)
{
    const unsigned char *next = regnext(c.node);
    int min = op(c.node) == STAR ? 0 : 1;
    char nextch = next && op(next) == EXACTLY ? static_cast<char>(*operand(next)) : '\0';
    while (c.count >= min) {
        int n = c.count--;
        if (nextch == '\0' || c.input[n] == nextch) {
            input = c.input + n;
            scan = next;
            return true;
        }
    }
    return false;
}

// Runs the program from scan at input; on success *end is where the match ends.
bool Matcher::run(const unsigned char *scan, const char *input, const char **end)
{
    stack.clear();
    trail.clear();
    for (;;) {
        bool ok = true;
        while (ok) {
            if (scan == nullptr) {
                elog_log(0, "corrupted pointers\n");
                return false;
            }
            const unsigned char *program = reinterpret_cast<const unsigned char *>(prog->program);
            if (++steps >= memo_after && !memo.on)
                memo.start(program, bol);
            unsigned char o = op(scan);
            if (memo.on && Memo::kept(o) &&
                memo.seen(static_cast<size_t>(scan - program), static_cast<size_t>(input - bol))) {
                ok = false;
                continue;
            }
            const unsigned char *next = regnext(scan);
            switch (o) {
            case BOL:
                ok = input == bol;
                break;
            case EOL:
                ok = *input == '\0';
                break;
            case WORDA:
                ok = isword(static_cast<unsigned char>(*input)) &&
                     (input == bol || !isword(static_cast<unsigned char>(input[-1])));
                break;
            case WORDZ:
                // Before any non-word character (or the end), whatever precedes it.
                ok = !isword(static_cast<unsigned char>(*input));
                break;
            case ANY:
                if ((ok = *input != '\0'))
                    input++;
                break;
            case EXACTLY: {
                const char *s = reinterpret_cast<const char *>(operand(scan));
                if (*s != *input) {
                    ok = false;
                    break;
                }
                size_t len = std::strlen(s);
                if (len > 1 && std::strncmp(s, input, len) != 0) {
                    ok = false;
                    break;
                }
                input += len;
                break;
            }
            case ANYOF:
                ok = *input != '\0' &&
                     std::strchr(reinterpret_cast<const char *>(operand(scan)), *input) != nullptr;
                if (ok)
                    input++;
                break;
            case ANYBUT:
                ok = *input != '\0' &&
                     std::strchr(reinterpret_cast<const char *>(operand(scan)), *input) == nullptr;
                if (ok)
                    input++;
                break;
            case NOTHING:
            case BACK:
                break;
            case BRANCH:
                if (next == nullptr || op(next) != BRANCH) {
                    next = operand(scan); // a lone alternative needs no choice point
                } else {
                    stack.push_back({next, input, trail.size(), 0});
                    next = operand(scan);
                }
                break;
            case STAR:
            case PLUS: {
                Choice c{scan, input, trail.size(),
                         static_cast<int>(repeat(operand(scan), input))};
                const unsigned char *s2;
                const char *i2;
                if (!star_next(c, s2, i2)) {
                    ok = false;
                    break;
                }
                if (c.count >= (o == STAR ? 0 : 1))
                    stack.push_back(c);
                input = i2;
                next = s2;
                break;
            }
            case END:
                *end = input;
                return true;
            default:
                if (o > OPEN && o < OPEN + VORN_NSUBEXP) {
                    // The last time a group is entered on the way to the end is what counts.
                    set(&prog->startp[o - OPEN], input);
                } else if (o > CLOSE && o < CLOSE + VORN_NSUBEXP) {
                    set(&prog->endp[o - CLOSE], input);
                } else {
                    elog_log(0, "memory corruption\n");
                    return false;
                }
                break;
            }
            if (ok)
                scan = next;
        }
        // Backtrack to the latest choice point.
        for (;;) {
            if (stack.empty())
                return false;
            Choice &c = stack.back();
            undo_to(c.trail);
            if (op(c.node) == BRANCH) {
                const unsigned char *alt = c.node;
                input = c.input;
                scan = operand(alt);
                const unsigned char *after = regnext(alt);
                if (after != nullptr && op(after) == BRANCH)
                    c.node = after;
                else
                    stack.pop_back();
                break;
            }
            const unsigned char *s2;
            const char *i2;
            if (star_next(c, s2, i2)) {
                if (c.count < (op(c.node) == STAR ? 0 : 1))
                    stack.pop_back();
                scan = s2;
                input = i2;
                break;
            }
            stack.pop_back();
        }
    }
}

// Reused between searches so that matching short fields allocates nothing.
thread_local Matcher scratch;

Matcher &matcher_for(Regexp *prog, const char *string)
{
    scratch.prog = prog;
    scratch.bol = string;
    scratch.steps = 0;
    return scratch;
}

bool regtry(Matcher &m, const char *at)
{
    Regexp *prog = m.prog;
    for (int i = 0; i < VORN_NSUBEXP; i++) {
        prog->startp[i] = nullptr;
        prog->endp[i] = nullptr;
    }
    const char *end;
    if (m.run(reinterpret_cast<const unsigned char *>(prog->program) + 1, at, &end)) {
        prog->startp[0] = at;
        prog->endp[0] = end;
        return true;
    }
    return false;
}

bool usable(Regexp *prog, const char *string)
{
    if (prog == nullptr || string == nullptr) {
        elog_log(0, "NULL parameter\n");
        return false;
    }
    if (static_cast<unsigned char>(prog->program[0]) != MAGIC) {
        elog_log(0, "corrupted program\n");
        return false;
    }
    return true;
}

// Search from the start only (anchored) or at every candidate position.
bool search(Regexp *prog, const char *string, bool only_at_start)
{
    if (!usable(prog, string))
        return false;
    if (prog->regmust != nullptr && std::strstr(string, prog->regmust) == nullptr)
        return false;
    Matcher &m = matcher_for(prog, string);
    bool found = false;
    if (prog->reganch || only_at_start) {
        if (prog->regstart == '\0' || *string == prog->regstart)
            found = regtry(m, string);
    } else if (prog->regstart != '\0') {
        for (const char *s = string; (s = std::strchr(s, prog->regstart)) != nullptr; s++)
            if ((found = regtry(m, s)))
                break;
    } else {
        for (const char *s = string;; s++) {
            if ((found = regtry(m, s)) || *s == '\0')
                break;
        }
    }
    if (m.memo.on)
        m.memo.stop();
    // Keep the scratch stacks small between searches of long subjects.
    if (m.stack.capacity() > 65536 || m.trail.capacity() > 65536) {
        m.stack = {};
        m.trail = {};
    }
    return found;
}

Regexp *current = nullptr; // the program of re_comp and re_exec

const char NOT_COMPILED[] = "expression could not be compiled\n";

} // namespace

extern "C" {

Regexp *vorn_regcomp(const char *exp)
{
    if (exp == nullptr) {
        elog_log(0, "NULL argument\n");
        return nullptr;
    }
    Compiler c;
    c.parse = exp;
    c.regc(MAGIC);
    int flags;
    long top;
    if (!c.reg(false, &flags, &top)) {
        elog_log(0, "%s\n", c.err);
        return nullptr;
    }
    if (c.size >= MAXPROG) {
        elog_log(0, "regexp too big\n");
        return nullptr;
    }
    const long size = c.size;
    Regexp *r = static_cast<Regexp *>(std::malloc(sizeof(Regexp) + static_cast<size_t>(size)));
    if (r == nullptr) {
        elog_log(0, "out of space\n");
        return nullptr;
    }
    std::memset(r, 0, sizeof(Regexp));
    c = Compiler{};
    c.parse = exp;
    c.code = reinterpret_cast<unsigned char *>(r->program);
    c.regc(MAGIC);
    if (!c.reg(false, &flags, &top) || c.size != size) {
        elog_log(0, "%s\n", c.err ? c.err : "internal urp");
        std::free(r);
        return nullptr;
    }

    // A single top-level branch gives the cheap pre-checks.
    const unsigned char *scan = c.code + 1;
    if (op(regnext(scan)) == END) {
        scan = operand(scan);
        if (op(scan) == EXACTLY)
            r->regstart = static_cast<char>(*operand(scan));
        else if (op(scan) == BOL)
            r->reganch = 1;
        if (flags & HASWIDTH) {
            const unsigned char *longest = nullptr;
            size_t len = 0;
            for (; scan != nullptr; scan = regnext(scan)) {
                if (op(scan) == EXACTLY) {
                    size_t l = std::strlen(reinterpret_cast<const char *>(operand(scan)));
                    if (l >= len) {
                        longest = operand(scan);
                        len = l;
                    }
                }
            }
            if (longest != nullptr) {
                r->regmust = const_cast<char *>(reinterpret_cast<const char *>(longest));
                r->regmlen = static_cast<int>(len);
            }
        }
    }
    return r;
}

int vorn_regexec(Regexp *prog, const char *string) { return search(prog, string, false) ? 1 : 0; }

const char *re_compile_pattern(const char *pattern, int, Re_buffer *buffer)
{
    if (buffer == nullptr) {
        elog_log(0, "NULL argument\n");
        return NOT_COMPILED;
    }
    buffer->program = vorn_regcomp(pattern);
    return buffer->program != nullptr ? nullptr : NOT_COMPILED;
}

int re_search(Re_buffer *buffer, const char *string)
{
    Regexp *prog = buffer != nullptr ? buffer->program : nullptr;
    if (!search(prog, string, false))
        return -1;
    return static_cast<int>(prog->startp[0] - string);
}

int re_match(Re_buffer *buffer, const char *string)
{
    Regexp *prog = buffer != nullptr ? buffer->program : nullptr;
    if (!search(prog, string, true))
        return -1;
    return static_cast<int>(prog->endp[0] - prog->startp[0]);
}

void re_free(Re_buffer *buffer)
{
    if (buffer != nullptr) {
        std::free(buffer->program);
        std::free(buffer);
    }
}

const char *re_comp(const char *pattern)
{
    std::free(current);
    current = vorn_regcomp(pattern);
    return current != nullptr ? nullptr : NOT_COMPILED;
}

int re_exec(const char *string) { return vorn_regexec(current, string); }

int patsub(const char *string, Re_buffer *buffer, const char *tmpl, char *out, size_t outsize)
{
    if (buffer == nullptr || string == nullptr || tmpl == nullptr) {
        elog_log(0, "NULL parameter\n");
        if (out != nullptr && outsize > 0)
            out[0] = '\0';
        return -1;
    }
    std::string r;
    int n = vorn::patsub(r, string, buffer->program, tmpl);
    return vorn::put_result(r, out, outsize, "patsub") ? n : -1;
}

} // extern "C"

namespace vorn {

long regex_memo_after(long steps)
{
    const long old = memo_after;
    memo_after = steps;
    return old;
}

int patsub(std::string &out, const char *string, Regexp *prog, const char *tmpl)
{
    out.clear();
    if (!search(prog, string, false)) {
        out = string != nullptr ? string : "";
        return 0;
    }
    out.append(string, prog->startp[0]);
    for (const char *t = tmpl; *t; t++) {
        if (*t == '$') {
            if (*++t == '\0')
                break;
            if (*t >= '0' && *t <= '9') {
                int d = *t - '0';
                if (prog->startp[d] != nullptr && prog->endp[d] != nullptr &&
                    prog->endp[d] > prog->startp[d])
                    out.append(prog->startp[d], prog->endp[d]);
            }
        } else if (*t == '\\') {
            if (*++t == '\0')
                break;
            out += *t;
        } else {
            out += *t;
        }
    }
    out += prog->endp[0];
    return 1;
}

} // namespace vorn
