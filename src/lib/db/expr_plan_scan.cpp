// Scans of subsets by typed plans: the "&&" operands at a plan's root read block by block,
// a comparison of a field with a constant through a loop of its own.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coords.h"
#include "expr_plan_internal.hpp"

using namespace vorn::db;
using namespace vorn::db::expr;
using namespace vorn::db::expr::plan;

namespace {

// The steps of the "&&" operands under step i, in evaluation order.
void conjunct_steps(const std::vector<Step> &steps, int i, std::vector<int> &out)
{
    const Step &s = steps[static_cast<size_t>(i)];
    if (s.op == P_AND) {
        conjunct_steps(steps, s.a, out);
        conjunct_steps(steps, s.b, out);
    } else {
        out.push_back(i);
    }
}

// The relation code with its operands swapped.
int swapped(int code)
{
    switch (code) {
    case EX_LT: return EX_GT;
    case EX_LE: return EX_GE;
    case EX_GE: return EX_LE;
    case EX_GT: return EX_LT;
    default: return code;
    }
}

// The words of a text comparison's field holding the constant as the field holds it, when
// the constant is a text that a field can hold exactly so and the words lie inside the row.
void pad_text(Conjunct &c, int row_size)
{
    const uint32_t len = c.k.len;
    const char *lit = c.k.v.s;
    const int words = (c.width + 7) / 8;
    if (lit == nullptr || len == 0 || len > static_cast<uint32_t>(c.width) || words > 4 ||
        c.off + 8 * words > row_size || lit[0] == ' ' || lit[len - 1] == ' ')
        return;
    char text[32], in[32];
    std::memset(text, ' ', sizeof text);
    std::memset(in, 0, sizeof in);
    std::memcpy(text, lit, len);
    std::memset(in, 0xff, static_cast<size_t>(c.width));
    for (int w = 0; w < words; ++w) {
        std::memcpy(&c.padded[w], text + 8 * w, 8);
        std::memcpy(&c.mask[w], in + 8 * w, 8);
        c.padded[w] &= c.mask[w];
    }
    c.words = words;
}

// Whether the field text at f equals the constant of c, read by words: 1 it does, 0 it does
// not, -1 when only its span can tell (leading blanks or a zero byte).
inline int padded_equal(const Conjunct &c, const char *f)
{
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    uint64_t diff = 0, zero = 0;
    for (int w = 0; w < c.words; ++w) {
        uint64_t x;
        std::memcpy(&x, f + 8 * w, 8);
        diff |= (x ^ c.padded[w]) & c.mask[w];
        const uint64_t v = x | ~c.mask[w];
        zero |= (v - ones) & ~v & highs;
    }
    if (diff == 0)
        return 1;
    // Without a leading blank or a zero byte the text is the bytes less their trailing blanks,
    // which equals the constant only when the bytes are its padded form.
    return f[0] != ' ' && zero == 0 ? 0 : -1;
}

void build_conjuncts(ExprPlan &p)
{
    p.scan_built = true;
    std::vector<int> parts;
    conjunct_steps(p.steps, p.root, parts);
    for (int i : parts) {
        const Step &s = p.steps[static_cast<size_t>(i)];
        Conjunct c;
        c.step = i;
        if (s.op == P_CMP) {
            const Step &a = p.steps[static_cast<size_t>(s.a)];
            const Step &b = p.steps[static_cast<size_t>(s.b)];
            const Step *field = nullptr, *konst = nullptr;
            int code = s.code;
            if (a.op == P_FIELD && b.op == P_CONST) {
                field = &a;
                konst = &b;
            } else if (a.op == P_CONST && b.op == P_FIELD) {
                field = &b;
                konst = &a;
                code = swapped(code);
            }
            if (field != nullptr && field->cls == s.cls && konst->cls == s.cls) {
                c.kind = s.cls == C_INT ? Conjunct::K_INT : s.cls == C_REAL ? Conjunct::K_REAL : Conjunct::K_TEXT;
                c.off = field->off;
                c.width = field->width;
                c.k = konst->k;
                c.holds[0] = relation_holds(code, -1);
                c.holds[1] = relation_holds(code, 1);
                c.holds[2] = relation_holds(code, 0);
                c.holds[3] = code == EX_NE; // NaN: unordered
                c.fetch = c.off;
                c.fetch_end = c.off + c.width - 1;
                if (c.kind == Conjunct::K_TEXT)
                    pad_text(c, p.relation->size);
                p.conjuncts.push_back(std::move(c));
                continue;
            }
        }
        c.kind = Conjunct::K_PROGRAM;
        lower(p.steps, i, c.program);
        bool any = false;
        for (const Ins &x : c.program) {
            const bool field = x.op == I_FIELD_I || x.op == I_FIELD_R || x.op == I_FIELD_S;
            if (field && !x.null) {
                c.fetch = any ? std::min(c.fetch, x.off) : x.off;
                c.fetch_end = any ? std::max(c.fetch_end, x.off + x.width - 1) : x.off + x.width - 1;
                any = true;
            }
        }
        p.conjuncts.push_back(std::move(c));
    }
}

// Asks for the bytes from..to of row (every cache line of them), and its last byte when the
// pass checks it. Always inlined: a call of a function that only prefetches may be dropped as
// one without effects.
[[gnu::always_inline]] inline void ask_ahead(const char *row, int from, int to, size_t size, bool last)
{
    for (int at = from; at < to; at += 64)
        __builtin_prefetch(row + at);
    __builtin_prefetch(row + to);
    if (last)
        __builtin_prefetch(row + size - 1);
}

// The order of a text of n characters against the constant k (-1, 0, 1, as I_CMP_S).
inline int text_order(const char *t, uint32_t n, const Val &k)
{
    const int m = std::memcmp(t, k.v.s, n < k.len ? n : k.len);
    if (m != 0)
        return m < 0 ? -1 : 1;
    return n < k.len ? -1 : (n > k.len ? 1 : 0);
}
} // namespace

namespace vorn::db::expr {

bool PlanScan::ready(Dbptr table)
{
    plan_ = nullptr;
    if (!plans_on)
        return false;
    table.field = table.record = dbALL;
    ExprPlan *p = plan_for(tree_, table);
    if (p == nullptr || !int_type(p->type) || p->data == nullptr || p->relation == nullptr || p->relation->view ||
        (p->nulls && p->relation->null == nullptr))
        return false;
    if (!p->scan_built)
        build_conjuncts(*p);
    plan_ = p;
    return true;
}

int PlanScan::run(const char *rows, size_t size, char terminator, int first, int last, int8_t *verdict)
{
    int n = last - first;
    if (n <= 0)
        return last;
    ExprPlan &p = *plan_;
    const char *null = p.nulls ? p.relation->null : nullptr;
    Val *R = p.regs.data();
    sel_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        verdict[i] = 0;
        sel_[static_cast<size_t>(i)] = i;
    }
    int m = n;
    const char *const base = rows + static_cast<size_t>(first) * size;
    // The first condition's pass also looks at each row's terminator, and ends at the first row
    // without one.
    bool checking = terminator != '\0';
    for (const Conjunct &c : p.conjuncts) {
        int kept = 0;
        int32_t *sel = sel_.data();
        // The rows a pass reads lie far apart in a table far larger than the caches: each is
        // asked for a few rows ahead (with its terminator in the first pass).
        const int fetch = c.fetch, fetch_end = c.fetch_end;
        const int ahead_end = m - kScanAhead;
        auto ask = [&](int q) __attribute__((always_inline)) {
            if (q < ahead_end)
                ask_ahead(base + static_cast<size_t>(sel[q + kScanAhead]) * size, fetch, fetch_end, size, checking);
        };
        auto ended = [&](int i) {
            if (!checking || base[static_cast<size_t>(i) * size + size - 1] == terminator)
                return false;
            n = i;
            return true;
        };
        // Each row still held: kept (v 1), dropped (0), or given up (-1) for the general path.
        auto keep = [&](int i, int v) {
            if (v > 0)
                sel[kept++] = i;
            else if (v < 0)
                verdict[i] = -1;
        };
        switch (c.kind) {
        case Conjunct::K_INT:
            for (int q = 0; q < m; ++q) {
                const int i = sel[q];
                ask(q);
                if (ended(i))
                    break;
                int32_t v;
                if (!quick_integer(base + static_cast<size_t>(i) * size + c.off, c.width, v)) {
                    keep(i, -1);
                    continue;
                }
                const int32_t k = c.k.v.i;
                keep(i, c.holds[v < k ? 0 : v > k ? 1 : 2]);
            }
            break;
        case Conjunct::K_REAL:
            for (int q = 0; q < m; ++q) {
                const int i = sel[q];
                ask(q);
                if (ended(i))
                    break;
                double v;
                if (!quick_real(base + static_cast<size_t>(i) * size + c.off, c.width, v)) {
                    keep(i, -1);
                    continue;
                }
                const double k = c.k.v.d;
                keep(i, c.holds[v < k ? 0 : k < v ? 1 : v == k ? 2 : 3]);
            }
            break;
        case Conjunct::K_TEXT:
            if (c.holds[2] != c.holds[0] && c.holds[0] == c.holds[1]) {
                // "==" and "!=": the length first, then the characters.
                const char *lit = c.k.v.s;
                const uint32_t len = c.k.len;
                for (int q = 0; q < m; ++q) {
                    const int i = sel[q];
                    ask(q);
                    if (ended(i))
                        break;
                    const char *f = base + static_cast<size_t>(i) * size + c.off;
                    int same = c.words > 0 ? padded_equal(c, f) : -1;
                    if (same < 0) {
                        const char *b, *e;
                        if (text_span(f, c.width, b, e)) {
                            keep(i, -1);
                            continue;
                        }
                        same = static_cast<uint32_t>(e - b) == len;
                        for (uint32_t j = 0; same && j < len; ++j)
                            same = b[j] == lit[j];
                    }
                    keep(i, same ? c.holds[2] : c.holds[0]);
                }
                break;
            }
            for (int q = 0; q < m; ++q) {
                const int i = sel[q];
                ask(q);
                if (ended(i))
                    break;
                const char *b, *e;
                if (text_span(base + static_cast<size_t>(i) * size + c.off, c.width, b, e)) {
                    keep(i, -1);
                    continue;
                }
                const int o = text_order(b, static_cast<uint32_t>(e - b), c.k);
                keep(i, c.holds[o < 0 ? 0 : o > 0 ? 1 : 2]);
            }
            break;
        case Conjunct::K_PROGRAM:
            for (int q = 0; q < m; ++q) {
                const int i = sel[q];
                ask(q);
                if (ended(i))
                    break;
                if (!execute(c.program.data(), c.program.size(), base + static_cast<size_t>(i) * size, null, R)) {
                    keep(i, -1);
                    continue;
                }
                keep(i, R[c.step].v.i != 0);
            }
            break;
        }
        checking = false;
        m = kept;
        if (m == 0)
            break;
    }
    for (int q = 0; q < m; ++q)
        verdict[sel_[static_cast<size_t>(q)]] = 1;
    return first + n;
}

} // namespace vorn::db::expr
