// Typed plans of expression trees. A tree made only of constants, fields of one table (and
// their null values), operators and numeric conversions is turned, the first time it is
// evaluated on a table, into a flat list of typed steps with every field's offset, width and
// type found once. A row is then evaluated with no resolution, no field lookup, no state and
// no temporaries: the common subset and key expressions over large tables.
//
// A plan never decides anything unusual. A field text that is not a plain number, a row that
// cannot be read straight from its mapping, an integer division by zero, a floor out of range:
// the plan gives up on the row before anything is logged or stored, and the general evaluator
// evaluates it from the start, with its messages and error counts. Plans hold no side effects
// (no assignments, programs or functions), so a row given up is evaluated exactly once as far
// as anyone can see.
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

namespace vorn::db::expr::plan {

bool plans_on = true;

// ---- making a plan ----

bool literal_char(char c) { return c != '\0' && std::strchr("^$.[()|?+*\\\n", c) == nullptr; }

// The shape of a pattern, and its literal; false for every other pattern.
bool pattern_shape(const char *pat, int &shape, const char *&lit, size_t &len)
{
    if (pat == nullptr)
        return false;
    const size_t n = std::strlen(pat);
    const bool lead = n >= 2 && pat[0] == '.' && pat[1] == '*';
    size_t b = lead ? 2 : 0;
    size_t e = b;
    while (e < n && literal_char(pat[e]))
        ++e;
    const bool trail = e + 2 == n && pat[e] == '.' && pat[e + 1] == '*';
    if (e != n && !trail)
        return false;
    lit = pat + b;
    len = e - b;
    shape = lead ? (trail ? S_CONTAINS : S_SUFFIX) : (trail ? S_PREFIX : S_EXACT);
    return true;
}

// The conversion of a to out; false when the general path must decide (a floor out of range).
bool convert(Op op, const Val &a, Val &out)
{
    out.v.raw = 0;
    out.len = 0;
    switch (op) {
    case P_I2D: out.v.d = a.v.i; return true;
    case P_YD2T: out.v.d = epoch(a.v.i); return true;
    case P_D2B: out.v.i = a.v.d != 0.0; return true;
    case P_S2B: out.v.i = a.len != 0; return true;
    default: {
        const double f = std::floor(a.v.d);
        if (!(f >= static_cast<double>(INT32_MIN) && f <= static_cast<double>(INT32_MAX)))
            return false;
        out.v.i = static_cast<int32_t>(f);
        return true;
    }
    }
}

Class class_of(int type) { return int_type(type) ? C_INT : real_type(type) ? C_REAL : C_STR; }

class Builder {
public:
    Builder(ExprPlan &p, const Relation *r) : p_(p), r_(r) {}

    // The step of node n, or -1 when n has no plan.
    int build(const ExprNode *n)
    {
        if (n == nullptr || n->type < dbBOOLEAN || n->type > dbSTRING)
            return -1;
        Step s;
        s.cls = class_of(n->type);
        switch (n->kind) {
        case EX_LITERAL:
            s.op = P_CONST;
            s.k.v = n->value;
            if (s.cls == C_STR) {
                if (n->value.s == nullptr)
                    return -1;
                s.k.len = static_cast<uint32_t>(std::strlen(n->value.s));
            }
            return add(s);
        case EX_FIELD:
        case EX_NULL: return field(n, s);
        case EX_CONVERT: return conversion(n, s);
        case EX_OPERATOR: return operate(n, s);
        default: return -1;
        }
    }

private:
    ExprPlan &p_;
    const Relation *r_;

    int add(const Step &s)
    {
        p_.steps.push_back(s);
        return static_cast<int>(p_.steps.size()) - 1;
    }

    int field(const ExprNode *n, Step &s)
    {
        if (n->value.s == nullptr)
            return -1;
        const int fi = find_field(r_, n->value.s);
        if (fi < 0)
            return -1;
        const auto *f = static_cast<const Field *>(gettbl(r_->fields, fi));
        // A view's fields live in its base tables: read through the slots by the general path.
        if (f == nullptr || f->link || f->stored_in != r_->index)
            return -1;
        // The value is read by the field's own type; the tree must expect that class.
        const int type = field_type(f);
        if (type < dbBOOLEAN || type > dbSTRING || class_of(type) != s.cls)
            return -1;
        s.op = n->kind == EX_NULL ? P_NULL : P_FIELD;
        s.off = f->offset;
        s.width = field_width(f);
        if (s.off < 0 || s.width <= 0 || s.off + s.width > r_->size)
            return -1;
        if (n->kind == EX_NULL)
            p_.nulls = true;
        return add(s);
    }

    int conversion(const ExprNode *n, Step &s)
    {
        const int from = n->value.i;
        const int to = n->type;
        if (n->left == nullptr || n->left->type != from)
            return -1;
        if (to == dbBOOLEAN && real_type(from))
            s.op = P_D2B;
        else if (to == dbBOOLEAN && from == dbSTRING)
            s.op = P_S2B;
        else if ((to == dbINTEGER || to == dbYEARDAY) && real_type(from))
            s.op = P_D2I;
        else if (to == dbREAL && (from == dbINTEGER || from == dbYEARDAY))
            s.op = P_I2D;
        else if (to == dbTIME && from == dbINTEGER)
            s.op = P_I2D;
        else if (to == dbTIME && from == dbYEARDAY)
            s.op = P_YD2T;
        else
            return -1; // conversions to text make temporaries; the rest log
        s.a = build(n->left);
        if (s.a < 0)
            return -1;
        // A converted constant is a constant (the general path folds only some of them).
        if (p_.steps[static_cast<size_t>(s.a)].op == P_CONST) {
            Val v;
            const Step *steps = p_.steps.data();
            if (convert(s.op, steps[s.a].k, v)) {
                p_.steps.pop_back();
                Step k;
                k.op = P_CONST;
                k.cls = s.cls;
                k.k = v;
                return add(k);
            }
        }
        return add(s);
    }

    int operate(const ExprNode *n, Step &s)
    {
        const int code = n->value.i;
        s.code = code;
        switch (code) {
        case EX_OR:
        case EX_AND:
            if (!int_type(n->left->type) || n->right == nullptr || !int_type(n->right->type))
                return -1;
            s.op = code == EX_OR ? P_OR : P_AND;
            return binary(n, s);
        case EX_COND:
            if (n->left == nullptr || !int_type(n->left->type) || n->right == nullptr || n->third == nullptr ||
                class_of(n->right->type) != s.cls || class_of(n->third->type) != s.cls)
                return -1;
            s.op = P_COND;
            s.a = build(n->left);
            s.b = s.a < 0 ? -1 : build(n->right);
            s.c = s.b < 0 ? -1 : build(n->third);
            return s.c < 0 ? -1 : add(s);
        case EX_NEGATE:
            if (n->left == nullptr || (n->type != dbREAL && !int_type(n->type)) || class_of(n->left->type) != s.cls)
                return -1;
            s.op = P_NEG;
            s.a = build(n->left);
            return s.a < 0 ? -1 : add(s);
        case EX_LT:
        case EX_LE:
        case EX_EQ:
        case EX_GE:
        case EX_GT:
        case EX_NE:
            // Compared by the left operand's type, which compiling made the right's.
            if (n->left == nullptr || n->right == nullptr ||
                class_of(n->left->type) != class_of(n->right->type) || !int_type(n->type))
                return -1;
            s.op = P_CMP;
            s.cls = class_of(n->left->type);
            return binary(n, s);
        case EX_MATCH:
        case EX_NOMATCH: {
            const ExprNode *pat = n->right;
            if (n->left == nullptr || n->left->type != dbSTRING || pat == nullptr || pat->kind != EX_LITERAL ||
                pat->type != EX_REGEXP || pat->value.re == nullptr)
                return -1;
            const char *lit;
            size_t len;
            if (!pattern_shape(pat->source, s.code, lit, len))
                return -1;
            s.op = P_MATCH;
            s.neg = code == EX_NOMATCH;
            s.k.v.s = const_cast<char *>(lit);
            s.k.len = static_cast<uint32_t>(len);
            s.a = build(n->left);
            return s.a < 0 ? -1 : add(s);
        }
        case EX_PLUS:
        case EX_MINUS:
        case EX_TIMES:
        case EX_DIVIDE:
        case EX_MOD:
        case EX_POWER:
            if (s.cls == C_STR || n->left == nullptr || n->right == nullptr || class_of(n->left->type) != s.cls ||
                class_of(n->right->type) != s.cls)
                return -1;
            s.op = P_ARITH;
            return binary(n, s);
        default: return -1; // assignments, concatenation
        }
    }

    int binary(const ExprNode *n, Step &s)
    {
        s.a = build(n->left);
        s.b = s.a < 0 ? -1 : build(n->right);
        return s.b < 0 ? -1 : add(s);
    }
};

// ---- evaluating ----

bool holds_shape(int shape, const char *t, uint32_t n, const char *lit, uint32_t len)
{
    switch (shape) {
    case S_EXACT: return n == len && std::memcmp(t, lit, len) == 0;
    case S_PREFIX: return n >= len && std::memcmp(t, lit, len) == 0;
    case S_SUFFIX: return n >= len && std::memcmp(t + n - len, lit, len) == 0;
    default:
        if (len == 0)
            return true;
        for (uint32_t i = 0; i + len <= n; ++i)
            if (t[i] == lit[0] && std::memcmp(t + i, lit, len) == 0)
                return true;
        return false;
    }
}

// The program of step i and its operands, appended to out.
void lower(const std::vector<Step> &steps, int i, std::vector<Ins> &out)
{
    const Step &s = steps[static_cast<size_t>(i)];
    Ins x;
    x.dst = i;
    x.a = s.a;
    x.b = s.b;
    x.code = static_cast<uint8_t>(s.code);
    switch (s.op) {
    case P_CONST: return;
    case P_FIELD:
    case P_NULL:
        x.op = s.cls == C_INT ? I_FIELD_I : s.cls == C_REAL ? I_FIELD_R : I_FIELD_S;
        x.null = s.op == P_NULL;
        x.off = s.off;
        x.width = s.width;
        break;
    case P_I2D:
    case P_YD2T:
    case P_D2I:
    case P_D2B:
    case P_S2B:
        lower(steps, s.a, out);
        x.op = I_CONVERT;
        x.code = s.op;
        break;
    case P_CMP:
        lower(steps, s.a, out);
        lower(steps, s.b, out);
        x.op = s.cls == C_INT ? I_CMP_I : s.cls == C_REAL ? I_CMP_R : I_CMP_S;
        break;
    case P_MATCH:
        lower(steps, s.a, out);
        x.op = I_MATCH;
        x.neg = s.neg;
        x.lit = s.k.v.s;
        x.len = s.k.len;
        break;
    case P_ARITH:
        lower(steps, s.a, out);
        lower(steps, s.b, out);
        x.op = s.cls == C_INT ? I_ARITH_I : I_ARITH_R;
        break;
    case P_NEG:
        lower(steps, s.a, out);
        x.op = s.cls == C_REAL ? I_NEG_R : I_NEG_I;
        break;
    case P_OR:
    case P_AND: {
        lower(steps, s.a, out);
        x.op = s.op == P_AND ? I_SKIP_AND : I_SKIP_OR;
        const size_t skip = out.size();
        out.push_back(x);
        lower(steps, s.b, out);
        Ins m;
        m.op = I_MOVE_I;
        m.dst = i;
        m.a = s.b;
        out.push_back(m);
        out[skip].target = static_cast<int>(out.size());
        return;
    }
    case P_COND: {
        lower(steps, s.a, out);
        Ins jf;
        jf.op = I_SKIP_NOT;
        jf.a = s.a;
        const size_t first = out.size();
        out.push_back(jf);
        lower(steps, s.b, out);
        Ins m;
        m.op = s.cls == C_INT ? I_MOVE_I : I_MOVE;
        m.dst = i;
        m.a = s.b;
        out.push_back(m);
        Ins j;
        j.op = I_JUMP;
        const size_t second = out.size();
        out.push_back(j);
        out[first].target = static_cast<int>(out.size());
        lower(steps, s.c, out);
        m.a = s.c;
        out.push_back(m);
        out[second].target = static_cast<int>(out.size());
        return;
    }
    }
    out.push_back(x);
}

// Runs the program over the row (its record, and the null record when the plan reads it) into
// R; false gives the row up.
bool execute(const Ins *prog, size_t n, const char *rec, const char *null, Val *R)
{
    for (size_t pc = 0; pc < n;) {
        const Ins &x = prog[pc++];
        Val &out = R[x.dst];
        switch (x.op) {
        case I_FIELD_I:
            if (!quick_integer((x.null ? null : rec) + x.off, x.width, out.v.i))
                return false;
            break;
        case I_FIELD_R:
            if (!quick_real((x.null ? null : rec) + x.off, x.width, out.v.d))
                return false;
            break;
        case I_FIELD_S: {
            const char *b, *e;
            // A zero byte in a row's text is the general path's to judge.
            if (text_span((x.null ? null : rec) + x.off, x.width, b, e) && !x.null)
                return false;
            out.v.s = const_cast<char *>(b);
            out.len = static_cast<uint32_t>(e - b);
            break;
        }
        case I_CONVERT:
            if (!convert(static_cast<Op>(x.code), R[x.a], out))
                return false;
            break;
        case I_CMP_I: {
            const int32_t l = R[x.a].v.i, r = R[x.b].v.i;
            out.v.i = relation_holds(x.code, l < r ? -1 : (l > r ? 1 : 0));
            break;
        }
        case I_CMP_R: {
            const double l = R[x.a].v.d, r = R[x.b].v.d;
            if (l < r)
                out.v.i = relation_holds(x.code, -1);
            else if (r < l)
                out.v.i = relation_holds(x.code, 1);
            else if (l == r)
                out.v.i = relation_holds(x.code, 0);
            else // NaN: unordered, only "!=" holds
                out.v.i = x.code == EX_NE;
            break;
        }
        case I_CMP_S: {
            const Val &l = R[x.a], &r = R[x.b];
            const int m = std::memcmp(l.v.s, r.v.s, l.len < r.len ? l.len : r.len);
            out.v.i = relation_holds(x.code, m != 0 ? m : (l.len < r.len ? -1 : (l.len > r.len ? 1 : 0)));
            break;
        }
        case I_MATCH: {
            const bool whole = holds_shape(x.code, R[x.a].v.s, R[x.a].len, x.lit, x.len);
            out.v.i = x.neg ? !whole : whole;
            break;
        }
        case I_ARITH_I: {
            const int32_t l = R[x.a].v.i, r = R[x.b].v.i;
            switch (x.code) {
            case EX_PLUS: out.v.i = wrap32(static_cast<uint32_t>(l) + static_cast<uint32_t>(r)); break;
            case EX_MINUS: out.v.i = wrap32(static_cast<uint32_t>(l) - static_cast<uint32_t>(r)); break;
            case EX_TIMES: out.v.i = wrap32(static_cast<uint32_t>(l) * static_cast<uint32_t>(r)); break;
            case EX_POWER: out.v.i = pow32(l, r); break;
            default:
                if (r == 0)
                    return false; // logged by the general path
                if (r == -1)
                    out.v.i = x.code == EX_DIVIDE ? wrap32(0u - static_cast<uint32_t>(l)) : 0;
                else
                    out.v.i = x.code == EX_DIVIDE ? l / r : l % r;
                break;
            }
            break;
        }
        case I_ARITH_R: {
            const double l = R[x.a].v.d, r = R[x.b].v.d;
            switch (x.code) {
            case EX_PLUS: out.v.d = l + r; break;
            case EX_MINUS: out.v.d = l - r; break;
            case EX_TIMES: out.v.d = l * r; break;
            case EX_DIVIDE: out.v.d = l / r; break;
            case EX_MOD: out.v.d = l - std::floor(l / r) * r; break;
            default: out.v.d = std::pow(l, r); break;
            }
            break;
        }
        case I_NEG_I: out.v.i = wrap32(0u - static_cast<uint32_t>(R[x.a].v.i)); break;
        case I_NEG_R: out.v.d = -R[x.a].v.d; break;
        case I_SKIP_AND:
            if (R[x.a].v.i == 0) {
                out.v.raw = 0;
                pc = static_cast<size_t>(x.target);
            }
            break;
        case I_SKIP_OR:
            if (R[x.a].v.i != 0) {
                out.v.raw = 0;
                out.v.i = -1;
                pc = static_cast<size_t>(x.target);
            }
            break;
        case I_SKIP_NOT:
            if (R[x.a].v.i == 0)
                pc = static_cast<size_t>(x.target);
            break;
        case I_JUMP: pc = static_cast<size_t>(x.target); break;
        case I_MOVE_I:
            out.v.raw = 0;
            out.v.i = R[x.a].v.i;
            break;
        case I_MOVE: out = R[x.a]; break;
        }
    }
    return true;
}

// The plan of tree for the row's table, made when missing or made for another table; null
// when the tree has none there.
ExprPlan *plan_for(ExprNode *tree, const Dbptr &row)
{
    ExprPlan *p = tree->plan;
    if (p != nullptr && p->generation == records_freed && p->database == row.database && p->table == row.table) {
        if (!p->ok)
            return nullptr;
        // The table's run-time record is made by its first use, and then kept until it is freed.
        if (p->data == nullptr)
            p->data = table_of(database_of(row.database), row.table);
        return p;
    }
    Database *d = database_of(row.database);
    const Relation *r = relation_of(d, row.table);
    if (r == nullptr)
        return nullptr;
    if (p == nullptr) {
        p = new ExprPlan;
        tree->plan = p;
    }
    *p = ExprPlan{};
    p->database = row.database;
    p->table = row.table;
    p->relation = r;
    p->data = table_of(d, row.table);
    p->generation = records_freed;
    p->type = tree->type;
    if (r->view || tree->type < dbBOOLEAN || tree->type > dbSTRING)
        return nullptr;
    Builder b(*p, r);
    p->root = b.build(tree);
    p->ok = p->root >= 0;
    if (!p->ok) {
        p->steps.clear();
    } else {
        lower(p->steps, p->root, p->program);
        p->regs.resize(p->steps.size());
        for (size_t i = 0; i < p->steps.size(); ++i)
            if (p->steps[i].op == P_CONST)
                p->regs[i] = p->steps[i].k;
    }
    return p->ok ? p : nullptr;
}

} // namespace vorn::db::expr::plan

using namespace vorn::db::expr::plan;

namespace vorn::db::expr {

void use_plans(bool on) { plans_on = on; }

void free_plan(ExprNode *tree)
{
    if (tree != nullptr) {
        delete tree->plan;
        tree->plan = nullptr;
    }
}

bool plan_eval(ExprNode *tree, Dbptr row, const Resolved *known, void *result, int &rc)
{
    if (!plans_on || row.record < 0)
        return false;
    ExprPlan *p = plan_for(tree, row);
    if (p == nullptr)
        return false;
    // The row's record as resolving it would find it, or nothing.
    const Relation *r = p->relation;
    const Table *t = p->data;
    // A number the caller holds passes the door for row numbers on the general path.
    if (t == nullptr || state_of(t).shrank || t->data == nullptr || row.record >= t->count ||
        (known != nullptr && (known->relation != r || known->table != t)) ||
        (known == nullptr && stale_number(t, row.record)))
        return false;
    const char *rec = t->data + static_cast<size_t>(row.record) * static_cast<size_t>(r->size);
    if (known == nullptr) {
        // Rows evaluated one after another are a scan: ask for the rows ahead (dbsubset does
        // its own).
        if (row.record == p->next)
            prefetch_row(t, r, row.record + kScanAhead);
        p->next = row.record + 1;
    }
    // A row that lost its terminator is the general path's to refuse.
    if (r->terminator != 0 && rec[r->size - 1] != r->terminator)
        return false;
    const char *null = nullptr;
    if (p->nulls && (null = r->null) == nullptr)
        return false;
    if (!execute(p->program.data(), p->program.size(), rec, null, p->regs.data()))
        return false;
    const Val &v = p->regs[static_cast<size_t>(p->root)];
    // Stored and answered as the general path does.
    const int type = p->type;
    if (int_type(type)) {
        rc = v.v.i != 0;
        if (result != nullptr)
            std::memcpy(result, &v.v.i, sizeof v.v.i);
    } else if (real_type(type)) {
        rc = v.v.d != 0.0;
        if (result != nullptr)
            std::memcpy(result, &v.v.d, sizeof v.v.d);
    } else {
        rc = v.len != 0;
        if (result != nullptr) {
            char *s;
            allot(char *, s, v.len + 1);
            std::memcpy(s, v.v.s, v.len);
            s[v.len] = '\0';
            std::memcpy(result, &s, sizeof s);
        }
    }
    return true;
}

} // namespace vorn::db::expr
