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
#include "expr_internal.hpp"

using namespace vorn::db;
using namespace vorn::db::expr;

namespace {

bool int_type(int type) { return type == dbBOOLEAN || type == dbINTEGER || type == dbYEARDAY; }
bool real_type(int type) { return type == dbREAL || type == dbTIME; }

// Value classes of plan steps.
enum Class : uint8_t { C_INT, C_REAL, C_STR };

enum Op : uint8_t {
    P_CONST,       // k (a string constant: s, len)
    P_FIELD,       // the row's field at off, width
    P_NULL,        // the field's null value (the null record at off, width)
    P_I2D,         // integer or yearday to real, integer to time
    P_YD2T,        // yearday to time
    P_D2I,         // floor
    P_D2B,         // real or time to boolean
    P_S2B,         // text to boolean
    P_CMP,         // relational of the class of a, code
    P_MATCH,       // a against the literal shape; code: shape, neg: "!~"
    P_OR,
    P_AND,
    P_COND,
    P_ARITH,       // of the step's class, code
    P_NEG,
};

// Shapes of the patterns matched without the pattern engine: whole-text matches of a literal,
// a literal followed by ".*", ".*" and a literal, ".*", a literal and ".*".
enum Shape : int { S_EXACT, S_PREFIX, S_SUFFIX, S_CONTAINS };

struct Val {
    ExValue v;
    uint32_t len = 0; // strings: v.s holds len characters, not terminated
};

struct Step {
    Op op;
    Class cls;
    bool neg = false;
    int code = 0;
    int a = -1, b = -1, c = -1;
    int off = 0, width = 0;
    Val k{};
};

// One instruction of a plan's program: the tree's steps in evaluation order, each writing its
// value to the register of its step; "and", "or" and "?:" jump over what they do not evaluate.
// Constants have no instruction: their registers are filled when the plan is made.
enum Ins_op : uint8_t {
    I_FIELD_I, I_FIELD_R, I_FIELD_S, // the row's field (or, with null set, the null record's)
    I_CONVERT,                       // code: the conversion's Op
    I_CMP_I, I_CMP_R, I_CMP_S,
    I_MATCH,
    I_ARITH_I, I_ARITH_R,
    I_NEG_I, I_NEG_R,
    I_SKIP_AND, // a false: dst is 0, jump to target
    I_SKIP_OR,  // a true: dst is -1, jump to target
    I_SKIP_NOT, // a false: jump to target
    I_JUMP,
    I_MOVE_I, I_MOVE, // dst = a (an integer class value, or the whole value)
};

struct Ins {
    Ins_op op;
    uint8_t code = 0;
    bool neg = false;
    bool null = false;
    int dst = 0, a = 0, b = 0;
    int off = 0, width = 0; // fields
    int target = 0;         // jumps
    const char *lit = nullptr; // patterns
    uint32_t len = 0;
};

// One operand of the "&&" chain at a plan's root, as a scan reads it (PlanScan): a comparison
// of a field with a constant read by a loop of its own, or any other step run as a program.
struct Conjunct {
    enum Kind : uint8_t { K_INT, K_REAL, K_TEXT, K_PROGRAM } kind = K_PROGRAM;
    bool holds[4] = {}; // the comparison's result for the field below, above, equal to, unordered with the constant
    int off = 0, width = 0;
    Val k{};
    int step = -1;          // K_PROGRAM: the step whose value decides
    std::vector<Ins> program;
    int fetch = 0, fetch_end = 0; // the first and last byte of the row the operand reads: asked for ahead
    // K_TEXT "==" and "!=": the bytes of a field whose text is the constant (the constant, then
    // blanks), in words read across the field (its bytes in mask); words 0 when not so read.
    int words = 0;
    uint64_t padded[4] = {}, mask[4] = {};
};

} // namespace

struct ExprPlan {
    // What the plan was made for.
    int database = dbINVALID;
    int table = dbINVALID;
    const Relation *relation = nullptr;
    const Table *data = nullptr; // its run-time record, once made
    unsigned long generation = 0;
    bool ok = false;       // false: the tree has no plan for this table
    int type = 0;          // the tree's type
    bool nulls = false;    // reads the null record
    std::vector<Step> steps;
    int root = -1;
    std::vector<Ins> program;
    std::vector<Val> regs; // one per step, constants filled
    int next = -1; // the record after the last one evaluated: scans are read ahead
    bool scan_built = false;
    std::vector<Conjunct> conjuncts; // the root's "&&" operands in order (PlanScan)
};

namespace {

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
