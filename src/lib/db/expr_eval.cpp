// Expression evaluation: operators, conversions, field reads and writes, program runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "elog.h"
#include "expr_builtins_internal.hpp"
#include "expr_internal.hpp"

using namespace vorn::db;
using namespace vorn::db::expr;

namespace {

constexpr size_t PROGRAM_OUTPUT = 1024; // bytes of a program's output kept

// These are the types whose value is held in the i member of ExValue; relational, arithmetic and
// store_by_type all pick the member to read by this test.
bool int_type(int type) { return type == dbBOOLEAN || type == dbINTEGER || type == dbYEARDAY; }

// Signed 32-bit arithmetic that wraps instead of overflowing.
int32_t add32(int32_t a, int32_t b) { return wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub32(int32_t a, int32_t b) { return wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul32(int32_t a, int32_t b) { return wrap32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Negating through unsigned arithmetic keeps INT32_MIN defined: it wraps back to INT32_MIN.
int32_t neg32(int32_t a) { return wrap32(0u - static_cast<uint32_t>(a)); }

// floor of d as an integer; false when there is none (NaN, infinite or out of range).
bool floor32(double d, int32_t &out)
{
    const double f = std::floor(d);
    // Written as a negated range test because NaN fails both comparisons and so lands here too.
    // The cast below is undefined outside this range. Flooring comes first, so 2147483647.9 still
    // passes, and -2.5 becomes -3.
    if (!(f >= static_cast<double>(INT32_MIN) && f <= static_cast<double>(INT32_MAX))) {
        out = INT32_MIN;
        return false;
    }
    out = static_cast<int32_t>(f);
    return true;
}

// Reads the number a text begins with and ignores what follows: "12abc" gives 12 and "abc" gives
// 0. Values outside 32 bits are clamped, not wrapped, so "3000000000" gives 2147483647; strtoll
// itself stops at the 64-bit limits, which the clamp then brings down.
int32_t leading_integer(const char *s)
{
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// The copy has to find an owner: it is either passed to keep(), which frees it at the end of the
// row, or handed out as the string result of RowEvaluator::eval.
char *new_string(const char *s)
{
    char *copy;
    strdup_or_die(copy, s);
    return copy;
}

ExprNode *arg_at(const ExprNode *n, int i) { return static_cast<ExprNode *>(gettbl(n->args, i)); }

// ---- fields ----

// The row's record, resolved once per evaluation. False after a message.
bool row_record(EvalState &st)
{
    // Level 0 means not resolved yet. RowEvaluator::eval sets it for a new row, and assign() sets
    // it again after a write so that the next field read resolves the record afresh.
    if (st.level == 0) {
        Dbptr h = st.row;
        h.field = dbALL;
        st.level = resolve(h, st.rec);
    }
    return st.level == dbRECORD && st.rec.data != nullptr;
}

// The node's field in relation r, cached in the node for the table.
const Field *field_of(ExprNode *n, const Dbptr &row, const Relation *r)
{
    // A hit needs the relation, database, table and records_freed all unchanged. The last matters
    // because the cached value is a bare pointer: once the counter moves, the field is looked up
    // by name again.
    if (n->cache_relation == r && n->cache_database == row.database && n->cache_table == row.table &&
        n->cache_generation == records_freed)
        return n->cache_fieldp;
    const int fi = find_field(r, n->value.s);
    if (fi < 0) {
        elog_log(0, "no field %s in table %s.\n", n->value.s, r->name);
        return nullptr;
    }
    n->cache_database = row.database;
    n->cache_table = row.table;
    n->cache_field = fi;
    n->cache_relation = r;
    n->cache_generation = records_freed;
    n->cache_fieldp = static_cast<const Field *>(gettbl(r->fields, fi));
    return n->cache_fieldp;
}

// The text of the field of a field-reference or NULL node in the row: its bytes, width and
// field. False after a message.
bool field_text(ExprNode *n, EvalState &st, const char *&text, int &width, const Field *&field)
{
    // A copy, because a NULL node redirects it to the table's null record. That record is resolved
    // into a local for the same reason: st.row and st.rec must go on describing the real row for
    // the other nodes.
    Dbptr row = st.row;
    Resolved local;
    const Resolved *rec;
    if (n->kind == EX_NULL) {
        row.record = dbNULL;
        row.field = dbALL;
        if (resolve(row, local) != dbRECORD || local.data == nullptr)
            return false;
        rec = &local;
    } else {
        if (!row_record(st))
            return false;
        rec = &st.rec;
    }
    const Field *f = field_of(n, row, rec->relation);
    if (f == nullptr)
        return false;
    // The text is not copied: it points into the record, is bounded by width and must not be
    // treated as a terminated string.
    if (f->link || f->stored_in == rec->relation->index) {
        text = rec->data + f->offset;
        width = field_width(f);
    } else {
        // A view's field lives in a base table.
        Dbptr h = row;
        // Relies on field_of having run just above, which leaves the index of this node's field in
        // cache_field.
        h.field = n->cache_field;
        Resolved base;
        if (resolve(h, base) != dbFIELD || base.data == nullptr)
            return false;
        // From here on the base table's field stands in for the view's, so the caller takes the
        // type and the owning table from where the bytes really are.
        f = base.field;
        text = base.data;
        width = static_cast<int>(base.size);
    }
    field = f;
    return true;
}

// Reads the field of a field-reference or NULL node. False after a message.
bool read_field(ExprNode *n, EvalState &st, ExValue &out)
{
    const char *text;
    int width;
    const Field *f;
    if (!field_text(n, st, text, width, f))
        return false;
    const int type = field_type(f);
    // Another program may be writing the field in place: read again after it.
    auto failed = [&](int as, void *cell) {
        Table *t = table_of(database_of(st.row.database), f->stored_in);
        return convert_after_writers(t, f, text, width, as, cell) == 0;
    };
    switch (type) {
    case dbBOOLEAN:
    case dbINTEGER:
    case dbYEARDAY: {
        // Boolean fields are read by the integer conversion; the other two types convert as
        // themselves.
        const int as = type == dbBOOLEAN ? dbINTEGER : type;
        // Three attempts, cheapest first, each made only if the one before failed: the quick
        // parser, the full conversion, then a reread that allows for a concurrent writer. The read
        // fails only when all three do.
        return quick_integer(text, width, out.i) || dbd2c(text, width, as, &out.i) == 0 || failed(as, &out.i);
    }
    case dbREAL:
    case dbTIME:
        return quick_real(text, width, out.d) || dbd2c(text, width, type, &out.d) == 0 || failed(type, &out.d);
    case dbSTRING: {
        // The buffer belongs to the node, grows when a wider field turns up and is reused for the
        // next row. A text returned from here therefore lasts only until this node is read again,
        // which is why RowEvaluator::eval copies a string result.
        if (n->buffer_size < width + 1) {
            reallot(char *, n->buffer, static_cast<size_t>(width) + 1);
            n->buffer_size = width + 1;
        }
        const char *b, *e;
        // A true result from text_span does not refuse the field by itself; the read is given up
        // only when refuse_nul agrees.
        if (text_span(text, width, b, e) && refuse_nul(text, width))
            return false;
        const auto len = static_cast<size_t>(e - b);
        std::memcpy(n->buffer, b, len);
        n->buffer[len] = '\0';
        out.s = n->buffer;
        return true;
    }
    default: elog_log(0, "bad type %d of field %s\n", type, n->value.s); return false;
    }
}

// Whether a string field's text holds exactly lit, a text of len > 0 characters that neither
// starts nor ends with a blank: the codec's reading (blanks trimmed) without a copy. 1 it does, 0
// it does not, -1 when the read meets a zero byte (a row's damage, or the end of a caller's text):
// only its span can tell.
int holds_exactly(const char *t, int width, const char *lit, size_t len)
{
    const char *end = t + width;
    while (t < end && *t == ' ')
        t++;
    if (t < end && *t == '\0')
        return -1;
    // Besides settling fields that are too short (an all-blank one has nothing left here), this
    // keeps the loop below inside the field without a bounds test on each character.
    if (static_cast<size_t>(end - t) < len)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (t[i] != lit[i])
            return t[i] == '\0' ? -1 : 0;
    // After the match only blanks may follow. With the literal "ab", a field of "ab  " reaches the
    // end and gives 1, while "abc " stops at the c and gives 0.
    for (t += len; t < end && *t != '\0'; t++)
        if (*t != ' ')
            return 0;
    return t < end ? -1 : 1;
}

// A string field against a string literal, compared in place (the common subset test): the
// order as strcmp gives it, or for == and != only 0 or 1. False when the node is not of that form.
bool string_field_order(ExprNode *n, EvalState &st, int &c)
{
    ExprNode *f = n->left, *lit = n->right;
    // Only a field on the left and a literal on the right qualify. Returning false here has no
    // side effects, so operate() can evaluate both operands in the ordinary way.
    if (f->kind != EX_FIELD || lit->kind != EX_LITERAL || f->type != dbSTRING || lit->type != dbSTRING ||
        lit->value.s == nullptr)
        return false;
    const char *text;
    int width;
    const Field *field;
    const char *b, *e;
    const char *l = lit->value.s;
    const size_t litlen = std::strlen(l);
    if (field_text(f, st, text, width, field)) {
        // The field found at run time need not have the type recorded in the node. No error has
        // been counted yet, so falling back to the general path is still clean of double counting.
        if (field_type(field) != dbSTRING)
            return false;
        const int code = n->value.i;
        // The conditions are what holds_exactly requires: a literal that is not empty and has no
        // blank at either end. Ordering operators need a real order, not a yes or no, so they go
        // through the trimmed span as well.
        const int exact = (code == EX_EQ || code == EX_NE) && litlen > 0 && l[0] != ' ' && l[litlen - 1] != ' '
                              ? holds_exactly(text, width, l, litlen)
                              : -1;
        if (exact >= 0) {
            // The sign of 1 means nothing here, since only == and != reach this point.
            c = exact ? 0 : 1;
            return true;
        }
        if (text_span(text, width, b, e) && refuse_nul(text, width)) {
            st.errors++;
            b = e = "";
        }
    } else {
        // Counted as eval_node counts it; the rest of the tree sees an empty text.
        st.errors++;
        b = e = "";
    }
    const auto len = static_cast<size_t>(e - b);
    // Compares the common length first, then lets the shorter text sort first: "ab" against "abc"
    // agrees on two bytes, and 2 < 3 gives -1. Neither the span nor the field needs a terminator
    // for this.
    const int m = std::memcmp(b, l, std::min(len, litlen));
    c = m != 0 ? m : (len < litlen ? -1 : (len > litlen ? 1 : 0));
    return true;
}

// The left operand is the value and the right one a field node that supplies the target's name and
// type. The result is the value itself, set before the write, so it is the same whether the write
// is made, skipped or fails.
void assign(ExprNode *n, EvalState &st, ExValue &out)
{
    ExValue v;
    eval_node(n->left, st, v);
    out = v;
    const char *name = n->right->value.s;
    const int type = n->right->type;
    // Without the assign flag the expression is only computed. Boolean targets are not written in
    // either case.
    if (!st.assign || type == dbBOOLEAN)
        return;
    int rc;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY: rc = dbputv(st.row, nullptr, name, static_cast<int>(v.i), nullptr); break;
    case dbREAL:
    case dbTIME: rc = dbputv(st.row, nullptr, name, v.d, nullptr); break;
    default: rc = dbputv(st.row, nullptr, name, v.s, nullptr); break;
    }
    st.level = 0; // the write may have remapped the table
    if (rc == 0)
        return;
    switch (type) {
    case dbINTEGER:
    case dbYEARDAY: elog_log(0, "can't ASSIGN %d to %s\n", v.i, name); break;
    case dbREAL:
    case dbTIME: elog_log(0, "can't ASSIGN %10.5f to %s\n", v.d, name); break;
    default: elog_log(0, "can't ASSIGN %s to %s\n", v.s, name); break;
    }
    st.errors++;
}

// ---- conversions ----

void convert(ExprNode *n, EvalState &st, ExValue &out)
{
    // The source type is kept in the node's value and the target type is the node's own type; the
    // pair of them selects the conversion.
    ExValue v;
    eval_node(n->left, st, v);
    const int from = n->value.i;
    const int to = n->type;
    // Cleared first so that an invalid target type, which sets nothing, yields zero.
    out.raw = 0;
    switch (to) {
    case dbBOOLEAN:
        if (from == dbREAL || from == dbTIME) {
            // Tests the real itself rather than its integer part, so 0.5 is true although it
            // converts to the integer 0.
            out.i = v.d != 0.0;
            return;
        }
        if (from == dbSTRING) {
            // Any non-empty text is true, "0" and "false" included.
            out.i = v.s[0] != '\0';
            return;
        }
        break;
    case dbINTEGER:
    case dbYEARDAY:
        if (from == dbREAL || from == dbTIME) {
            // Reals round down, not toward zero: -2.5 becomes -3. When no integer fits, floor32
            // has already stored INT32_MIN, and the counted error makes the whole row invalid.
            if (!floor32(v.d, out.i)) {
                elog_log(0, "Can't convert %g to an integer\n", v.d);
                st.errors++;
            }
            return;
        }
        if (from == dbSTRING) {
            out.i = leading_integer(v.s);
            return;
        }
        break;
    case dbREAL:
        if (from == dbINTEGER || from == dbYEARDAY) {
            out.d = v.i;
            return;
        }
        if (from == dbSTRING) {
            out.d = std::strtod(v.s, nullptr);
            return;
        }
        break;
    case dbTIME:
        // A year-and-day number has to be turned into a time by epoch(), whereas a plain integer
        // is taken below as the time value itself.
        if (from == dbYEARDAY) {
            out.d = epoch(v.i);
            return;
        }
        if (from == dbINTEGER) {
            out.d = v.i;
            return;
        }
        if (from == dbSTRING) {
            out.d = str2epoch(v.s);
            return;
        }
        break;
    case dbSTRING: {
        char buf[64];
        switch (from) {
        // Literals are returned directly and must not go through keep(), which would have them
        // freed at the end of the row.
        case dbBOOLEAN: out.s = const_cast<char *>(v.i ? "true" : "false"); return;
        case dbINTEGER:
        case dbYEARDAY:
            std::snprintf(buf, sizeof buf, "%d", v.i);
            out.s = keep(st, new_string(buf));
            return;
        case dbREAL:
            std::snprintf(buf, sizeof buf, "%g", v.d);
            out.s = keep(st, new_string(buf));
            return;
        case dbTIME: out.s = keep(st, strtime(v.d)); return;
        default: break;
        }
        break;
    }
    default: return; // to the invalid type: nothing
    }
    // Logs the pair without adding to st.errors, so the row still gives a value.
    badconvert(from, to);
    // The one pair left (boolean to real) keeps its number rather than its bits.
    if ((to == dbREAL || to == dbTIME) && int_type(from))
        out.d = v.i;
    else
        out = v;
}

// ---- operators ----

template <typename T> int order(T a, T b) { return a < b ? -1 : (b < a ? 1 : (a == b ? 0 : 2)); }

void relational(ExprNode *n, const ExValue &l, const ExValue &r, ExValue &out)
{
    // The left operand's type decides how both are read, so the right operand must already have
    // been brought to the same kind.
    const int type = n->left->type;
    int c;
    if (int_type(type))
        c = order(l.i, r.i);
    else if (type == dbREAL || type == dbTIME) {
        c = order(l.d, r.d);
        if (c == 2) { // NaN: unordered, only "!=" holds
            out.i = n->value.i == EX_NE;
            return;
        }
    } else
        c = std::strcmp(l.s, r.s);
    out.i = relation_holds(n->value.i, c);
}

void arithmetic(ExprNode *n, const ExValue &l, const ExValue &r, EvalState &st, ExValue &out)
{
    const int code = n->value.i;
    if (int_type(n->type)) {
        switch (code) {
        case EX_PLUS: out.i = add32(l.i, r.i); return;
        case EX_MINUS: out.i = sub32(l.i, r.i); return;
        case EX_TIMES: out.i = mul32(l.i, r.i); return;
        case EX_POWER: out.i = pow32(l.i, r.i); return;
        default: break;
        }
        // Division and remainder share this check because both are undefined for a zero divisor on
        // integers.
        if (r.i == 0) {
            elog_log(0, "Integer %s by zero\n", code == EX_DIVIDE ? "division" : "remainder");
            st.errors++;
            out.i = INT32_MIN;
            return;
        }
        if (r.i == -1) // INT32_MIN / -1 wraps
            out.i = code == EX_DIVIDE ? neg32(l.i) : 0;
        else
            out.i = code == EX_DIVIDE ? l.i / r.i : l.i % r.i;
        return;
    }
    switch (code) {
    case EX_PLUS: out.d = l.d + r.d; return;
    case EX_MINUS: out.d = l.d - r.d; return;
    case EX_TIMES: out.d = l.d * r.d; return;
    case EX_DIVIDE: out.d = l.d / r.d; return;
    // This remainder takes the sign of the divisor: -7 mod 2 is -7 - (-4 * 2) = 1. The integer
    // branch uses the language's own operator, which gives -1 for the same operands.
    case EX_MOD: out.d = l.d - std::floor(l.d / r.d) * r.d; return;
    default: out.d = std::pow(l.d, r.d); return;
    }
}

void store_by_type(int type, const ExValue &v, ExValue &out)
{
    out.raw = 0;
    if (int_type(type))
        out.i = v.i;
    else
        out = v;
}

// The value of a literal, or of an integer literal read as a real or a time, without
// evaluating it (the usual right operand of a comparison). False for anything else.
inline bool constant_operand(const ExprNode *n, ExValue &out)
{
    if (n->kind == EX_LITERAL) {
        out = n->value;
        return true;
    }
    // Gives the same number convert() would for an integer turned into a real or a time, so 5 in
    // "x > 5" becomes 5.0 without a walk through the conversion node.
    if (n->kind == EX_CONVERT && n->left->kind == EX_LITERAL && n->value.i == dbINTEGER &&
        (n->type == dbREAL || n->type == dbTIME)) {
        out.raw = 0;
        out.d = n->left->value.i;
        return true;
    }
    return false;
}

// Operators that must not evaluate both operands, or that have a shortcut, finish inside the first
// switch. The others fall out of it, get their operands evaluated left then right, and are
// finished by the second switch.
void operate(ExprNode *n, EvalState &st, ExValue &out)
{
    const int code = n->value.i;
    ExValue l, r;
    l.raw = r.raw = 0;
    out.raw = 0;
    switch (code) {
    case EX_OR:
    case EX_AND:
        eval_node(n->left, st, l);
        // A true left operand answers -1 and leaves the right one unevaluated, so its errors and
        // assignments do not happen. Otherwise the right operand's value is passed on unchanged: 0
        // || 5 gives 5. Truth must thus be tested as nonzero, not compared with 1.
        if (code == EX_OR && l.i != 0) {
            out.i = -1;
            return;
        }
        if (code == EX_AND && l.i == 0) {
            out.i = 0;
            return;
        }
        eval_node(n->right, st, r);
        out.i = r.i;
        return;
    case EX_COND:
        eval_node(n->left, st, l);
        // Only the chosen branch is evaluated, so a division by zero in the other one does not
        // spoil the row.
        eval_node(l.i != 0 ? n->right : n->third, st, r);
        store_by_type(n->type, r, out);
        return;
    case EX_ASSIGN: assign(n, st, out); return;
    case EX_NEGATE:
        eval_node(n->left, st, l);
        if (n->type == dbREAL)
            out.d = -l.d;
        else
            out.i = neg32(l.i);
        return;
    case EX_LT:
    case EX_LE:
    case EX_EQ:
    case EX_GE:
    case EX_GT:
    case EX_NE: {
        int c;
        if (string_field_order(n, st, c)) {
            out.i = relation_holds(code, c);
            return;
        }
        break;
    }
    default: break;
    }
    // The left text stays valid while the right operand is evaluated, because each field node has
    // its own buffer and temporary strings live until the end of the row.
    eval_node(n->left, st, l);
    if (code == EX_MATCH || code == EX_NOMATCH) {
        const int len = re_match(n->right->value.re, l.s);
        // The pattern must cover the whole text, not just its start. A match of length 2 on "abc"
        // is no match, as the text has 3 characters; a negative length means nothing matched.
        const bool whole = len >= 0 && static_cast<size_t>(len) == std::strlen(l.s);
        out.i = code == EX_MATCH ? whole : !whole;
        return;
    }
    if (!constant_operand(n->right, r))
        eval_node(n->right, st, r);
    switch (code) {
    case EX_LT:
    case EX_LE:
    case EX_EQ:
    case EX_GE:
    case EX_GT:
    case EX_NE: relational(n, l, r, out); return;
    case EX_CONCAT: {
        const size_t a = std::strlen(l.s);
        const size_t b = std::strlen(r.s);
        char *s;
        allot(char *, s, a + b + 1);
        std::memcpy(s, l.s, a);
        // One byte more than the right text, to bring its terminator along.
        std::memcpy(s + a, r.s, b + 1);
        out.s = keep(st, s);
        return;
    }
    default: arithmetic(n, l, r, st, out); return;
    }
}

// ---- functions ----

void call(ExprNode *n, EvalState &st, ExValue &out)
{
    const ExFunction &f = functions[n->value.i];
    ExValue args[4];
    // Functions see zero or a null pointer in the slots that were not given, and at most four
    // arguments are passed on.
    std::memset(args, 0, sizeof args);
    int nargs = 0;
    out.raw = 0;
    if (n->kind == EX_PATSUB) {
        eval_node(n->left, st, args[0]);
        // The pattern is a compiled expression stored in the node, not a value, so it is taken
        // over as it is while the text and the replacement are evaluated.
        args[1].re = n->right->value.re;
        eval_node(n->third, st, args[2]);
        nargs = 3;
    } else if (n->kind != EX_AGGREGATE && n->args != nullptr) {
        nargs = maxtbl(n->args);
        if (nargs > 4)
            nargs = 4;
        for (int i = 0; i < nargs; i++)
            eval_node(arg_at(n, i), st, args[i]);
    }
    if (n->kind == EX_FUNCTION1) {
        const int a = f.argtype;
        const bool ok = int_type(f.result) || f.result == dbSTRING ? a >= 1 && a <= 5
                        : f.result == dbREAL || f.result == dbTIME ? a >= 1 && a <= 6
                                                                   : false;
        if (!ok) {
            elog_log(0, "unrecognized argument type %d to function %s\n", a, f.name);
            return;
        }
    }
    if (f.op == nullptr) {
        elog_log(0, "function not available: '%s'\n", f.name);
        st.errors++;
        return;
    }
    // Saved and restored because a function may itself evaluate expressions containing calls,
    // which set st.node in turn.
    ExprNode *outer = st.node;
    st.node = n;
    if (f.op(st, args, nargs, out) != 0)
        st.errors++;
    st.node = outer;
}

// ---- program runs ----

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // Marks the descriptor as closed, so closing it again does nothing and cannot hit a number
    // reused since.
    fd = -1;
}

// Runs a program directly, without a shell, so the arguments reach it as they are, with no
// splitting or expansion. At least one argument is required, since the first word names the
// program. The returned text is owned by st.temps.
char *run_program(ExprNode *n, EvalState &st)
{
    std::vector<std::string> words;
    for (int i = 0; i < maxtbl(n->args); i++) {
        ExValue v;
        eval_node(arg_at(n, i), st, v);
        words.emplace_back(v.s != nullptr ? v.s : "");
    }
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change from here until the child
    // has been started.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Made before fork: the child calls nothing but async-signal-safe functions.
    const std::string failure = "Couldn't exec " + words[0] + "\n";

    // Starting from -1 lets the failure paths close all six ends, whichever of the pipes were
    // opened.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, status[2] = {-1, -1};
    // The status pipe tells whether exec worked. Its write end closes by itself when exec
    // succeeds, so the parent reads end of file; when exec fails, the child sends its errno
    // through it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
        elog_log(1, "Can't open pipes\n");
        st.errors++;
        for (int *p : {in, out, status}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return keep(st, new_string(""));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        elog_log(1, "Can't fork");
        st.errors++;
        for (int *p : {in, out, status}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return keep(st, new_string(""));
    }
    if (pid == 0) {
        // Child: empty input, output and errors into the pipe, no stdio, no exit handlers.
        dup2(in[0], 0);
        // Descriptors made by dup2 do not carry the close-on-exec flag, so these stay open in the
        // new program while the original pipe ends vanish.
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(argv[0], argv.data());
        const int e = errno;
        ssize_t ignored = write(status[1], &e, sizeof e);
        // Descriptor 2 now leads to the output pipe, so the message becomes the text the
        // expression sees.
        ignored = write(2, failure.data(), failure.size());
        (void)ignored;
        _exit(127);
    }
    // With both ends closed here, the program finds end of file as soon as it reads its input.
    close_fd(in[0]);
    close_fd(in[1]);
    // The parent must drop its own copies of the write ends, or the reads below would wait for an
    // end of file that cannot come.
    close_fd(out[1]);
    close_fd(status[1]);
    std::string text;
    char buf[4096];
    // The output is drained before waitpid: a program that fills the pipe blocks until someone
    // reads, so waiting for it first could hang both sides.
    for (;;) {
        const ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The rest is read and dropped so that the program can finish.
        if (text.size() < PROGRAM_OUTPUT)
            text.append(buf, std::min(static_cast<size_t>(got), PROGRAM_OUTPUT - text.size()));
    }
    close_fd(out[0]);
    int exec_errno = 0;
    ssize_t got;
    do
        got = read(status[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    close_fd(status[0]);
    int wstatus = 0;
    // Collects the child so that it does not stay behind as a zombie; a signal merely restarts the
    // wait.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A complete errno means exec failed, the only outcome here that counts as an error. A program
    // that ran but exited nonzero or died from a signal is logged, and its output still stands as
    // the value.
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        errno = exec_errno;
        elog_log(1, "Couldn't exec %s\n", words[0].c_str());
        st.errors++;
    } else if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) {
        elog_log(0, "%s exited with status %d\n", words[0].c_str(), WEXITSTATUS(wstatus));
    } else if (WIFSIGNALED(wstatus)) {
        elog_log(0, "%s ended by signal %d\n", words[0].c_str(), WTERMSIG(wstatus));
    }
    // Drops a single newline only: "a\n\n" keeps its first one.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return keep(st, new_string(text.c_str()));
}

} // namespace

namespace vorn::db::expr {

// Hands a string over to the row: RowEvaluator::eval frees everything in st.temps when it is done.
// Pass only heap strings that nothing else frees, not literals or a node's buffer.
char *keep(EvalState &st, char *s)
{
    st.temps.push_back(s);
    return s;
}

void eval_node(ExprNode *n, EvalState &st, ExValue &out)
{
    switch (n->kind) {
    case EX_LITERAL: out = n->value; return;
    case EX_OPERATOR: operate(n, st, out); return;
    case EX_FIELD:
    case EX_NULL:
        out.raw = 0;
        if (!read_field(n, st, out)) {
            st.errors++;
            // The rest of the tree still sees a text.
            if (n->type == dbSTRING)
                out.s = const_cast<char *>("");
        }
        return;
    case EX_CONVERT: convert(n, st, out); return;
    case EX_EXEC: out.s = run_program(n, st); return;
    case EX_PIPE:
        // The pipe form has no value. The node keeps its string type so that the caller still
        // receives a string (the failure text) where it expects one.
        elog_log(0, "The program pipe form [| ] has no value\n");
        out.s = const_cast<char *>("");
        st.errors++;
        return;
    case EX_FUNCTION1:
    case EX_FUNCTION2:
    case EX_FUNCTION4:
    case EX_PATSUB:
    case EX_FUNCTION0:
    case EX_ROWFUNCTION:
    case EX_ROWFUNCTION1:
    case EX_AGGREGATE:
        call(n, st, out);
        // The string operators call strlen and strcmp without a null test, so a function that set
        // no text is given an empty one.
        if (n->type == dbSTRING && out.s == nullptr)
            out.s = const_cast<char *>("");
        return;
    default:
        elog_log(0, "** Error: Unknown kind %d in node!!\n", n->kind);
        out.raw = 0;
        st.errors++;
        return;
    }
}

} // namespace vorn::db::expr

namespace vorn::db::expr {

// Prepares a tree for evaluation over many rows. The loop context is made once here and kept,
// while the per-row state is reset by each call of eval.
RowEvaluator::RowEvaluator(ExprNode *tree, int assign) : tree_(tree)
{
    st_.assign = assign;
    st_.errors = 0;
    context_ = loop_context(tree, assign);
}

// Returns 1 or 0 for the truth of the value, or dbINVALID. The value goes to result as a 32-bit
// integer, a double or a char pointer according to the tree's type; a string is a fresh copy that
// the caller must free.
int RowEvaluator::eval(Dbptr db, void *result, const Resolved *rec)
{
    int planned;
    // When the plan can answer, both the value and the return code come from it and the tree is
    // not walked.
    if (plan_eval(tree_, db, rec, result, planned))
        return planned;
    st_.row = db;
    st_.errors = 0;
    st_.level = 0;
    // A record supplied by the caller must be that of db: setting the level makes row_record use
    // it without resolving the row.
    if (rec != nullptr) {
        st_.level = dbRECORD;
        st_.rec = *rec;
    }
    st_.node = nullptr;
    // A context made by an aggregate belongs to this row alone.
    if (st_.context != context_)
        st_.context = context_;
    ExValue v;
    v.raw = 0;
    eval_node(tree_, st_, v);
    const int type = tree_->type;
    int rc;
    // Any error, however deep in the tree, replaces the result with the marker for its type:
    // HUGE_VAL, a fixed text or INT32_MIN.
    if (st_.errors != 0) {
        v.raw = 0;
        if (type == dbREAL || type == dbTIME)
            v.d = HUGE_VAL;
        else if (type == dbSTRING)
            v.s = new_string("**Invalid expression**");
        else
            v.i = INT32_MIN;
        rc = dbINVALID;
    } else if (int_type(type)) {
        rc = v.i != 0;
    } else if (type == dbREAL || type == dbTIME) {
        rc = v.d != 0.0;
    } else if (type == dbSTRING) {
        // The text may sit in a node's buffer, in st.temps or in a literal, so it is copied before
        // the temporaries are freed below.
        v.s = new_string(v.s);
        rc = v.s[0] != '\0';
    } else {
        rc = dbINVALID;
    }
    // Markers for failed rows are delivered too. Only a tree of some other type that ran without
    // errors leaves result untouched.
    if (rc != dbINVALID || st_.errors != 0) {
        if (result != nullptr) {
            if (int_type(type) || (st_.errors != 0 && type != dbREAL && type != dbTIME && type != dbSTRING))
                std::memcpy(result, &v.i, sizeof v.i);
            else if (type == dbSTRING)
                std::memcpy(result, &v.s, sizeof v.s);
            else
                std::memcpy(result, &v.d, sizeof v.d);
        } else if (type == dbSTRING) {
            // With no place to deliver it, the copy made above would otherwise leak.
            std::free(v.s);
        }
    }
    for (char *s : st_.temps)
        std::free(s);
    st_.temps.clear();
    return rc;
}

} // namespace vorn::db::expr

extern "C" {

// Evaluates one row. The plan is tried before the evaluator is built, which spares making a loop
// context when the plan has the answer.
int dbex_eval(Dbptr db, ExprNode *tree, int assign, void *result)
{
    if (tree == nullptr) {
        elog_log(0, "dbex_eval: no expression\n");
        return dbINVALID;
    }
    int planned;
    if (vorn::db::expr::plan_eval(tree, db, nullptr, result, planned))
        return planned;
    return vorn::db::expr::RowEvaluator(tree, assign).eval(db, result);
}

// Compiles, evaluates once and frees the tree. On success it returns the type of the expression,
// not its truth, so the caller knows how to read result; a negative value reports failure of
// either step.
int dbex_evalstr(Dbptr db, const char *expr, void *result)
{
    ExprNode *tree = nullptr;
    const int type = dbex_compile(db, expr, &tree, 0);
    if (type < 0)
        return type;
    const int rc = dbex_eval(db, tree, 0, result);
    if (rc < 0)
        elog_log(0, "Couldn't evaluate '%s'\n", expr);
    dbex_free(tree);
    return rc < 0 ? rc : type;
}

const char *dbtypename(int type)
{
    // Indexed by type - 1, so the order must follow the numeric values of the type constants. The
    // strings are static and must not be freed.
    static const char *const names[] = {"dbBOOLEAN", "dbINTEGER", "dbREAL", "dbTIME",
                                        "dbYEARDAY", "dbSTRING",  "regular expression"};
    if (type >= 1 && type <= 7)
        return names[type - 1];
    if (type == dbINVALID)
        return "dbINVALID";
    return "** Unknown **";
}

void badconvert(int from, int to)
{
    elog_log(0, "Bad conversion (compile error) from %s to %s\n", dbtypename(from), dbtypename(to));
}

} // extern "C"
