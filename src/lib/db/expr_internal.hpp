// Expression trees, the built-in function table and the evaluator's per-call state.
#ifndef VORN_EXPR_INTERNAL_HPP
#define VORN_EXPR_INTERNAL_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include "db.h"
#include "db_internal.hpp"

// Node kinds.
enum {
    EX_LITERAL = 101,
    EX_OPERATOR = 102,
    EX_FIELD = 103,
    EX_FUNCTION1 = 104,
    EX_CONVERT = 105,
    EX_FUNCTION2 = 106,
    EX_FUNCTION4 = 108,
    EX_NULL = 109,
    EX_PATSUB = 110,
    EX_FUNCTION0 = 111,
    EX_ROWFUNCTION = 112,
    EX_ROWFUNCTION1 = 113,
    EX_EXEC = 117,
    EX_PIPE = 118,
    EX_AGGREGATE = 119,
    EX_GENERIC = 120
};

// Operator codes.
enum {
    EX_OR = 0,
    EX_AND = 1,
    EX_LT = 2,
    EX_LE = 3,
    EX_EQ = 4,
    EX_GE = 5,
    EX_GT = 6,
    EX_NE = 7,
    EX_PLUS = 8,
    EX_MINUS = 9,
    EX_TIMES = 10,
    EX_DIVIDE = 11,
    EX_MATCH = 12,
    EX_NOMATCH = 13,
    EX_POWER = 14,
    EX_COND = 15,
    EX_ASSIGN = 16,
    EX_CONCAT = 17,
    EX_NEGATE = 18,
    EX_MOD = 19
};

// Expression value types beyond the field types.
enum { EX_INVALID = 0, EX_REGEXP = 7 };

// One 8-byte value cell.
union ExValue {
    int32_t i;
    double d;
    char *s;
    Re_buffer *re;
    int64_t raw;
};

struct ExprNode {
    ExprNode *left;
    ExprNode *right;
    ExprNode *third;
    Tbl *args; // ExprNode*, or null
    int type;
    int kind;
    ExValue value;
    int depth; // longest path to a leaf, counting this node
    int owned; // value owns: 0 nothing, 1 a string, 2 a compiled pattern
    // Field references and NULL nodes: the field resolved for the last table evaluated.
    int cache_database;
    int cache_table;
    int cache_field;
    const Relation *cache_relation;
    const Field *cache_fieldp;
    // String fields: the text read for the current evaluation (a node is read once per
    // evaluation, so one buffer per node serves every row without allocating).
    char *buffer;
    int buffer_size;
    unsigned long cache_generation; // records_freed when the field was resolved
    char *source;                   // a pattern literal: the pattern as written
    struct ExprPlan *plan;          // a root evaluated before: its typed plan (expr_plan.cpp)
};

namespace vorn::db::expr {

struct ExContext; // aggregate results already computed (expr_builtins_internal.hpp)

// Evaluation state of one dbex_eval call.
struct EvalState {
    Dbptr row;
    int assign;                 // assignments may write fields
    int errors;
    std::vector<char *> temps;  // strings released at the end of the evaluation
    ExprNode *node = nullptr;   // the function node being called (aggregates read its argument)
    // The row's record, resolved once per evaluation (dropped after a write).
    int level = 0;              // 0 not yet, else the resolve result
    vorn::db::Resolved rec;
    std::shared_ptr<ExContext> context; // made by the first aggregate when none was given
};

// Keeps s (malloc'd) until the evaluation ends; returns it.
char *keep(EvalState &st, char *s);

// A built-in: gets the evaluated arguments (in order; kinds 112/113 also use st.row) and
// stores its result by the row's result type. 0, or -1 after counting nothing (the caller
// counts the error).
using ExOp = int (*)(EvalState &st, const ExValue *args, int nargs, ExValue &out);

struct ExFunction {
    const char *name;
    int result;   // result type
    int argtype;  // type every argument is converted to; 0 none
    int kind;
    int nargs;
    ExOp op;      // null: provided by a later part of the engine
};

extern ExFunction functions[];
extern const int nfunctions;

// Evaluates one node into out.
void eval_node(ExprNode *node, EvalState &st, ExValue &out);

// One tree evaluated over many rows with one state: dbex_eval without its set-up per row.
// Made inside the loop's RowLoop so that the aggregates' results are found once.
class RowEvaluator {
public:
    RowEvaluator(ExprNode *tree, int assign);
    // As dbex_eval for the row; rec, when given, is the row's record already resolved.
    int eval(Dbptr row, void *result, const vorn::db::Resolved *rec = nullptr);

private:
    ExprNode *tree_;
    EvalState st_;
    std::shared_ptr<ExContext> context_;
};

// The common numeric field texts (a plain decimal between blanks), read without the general
// codec, which gives the same value for them. Both evaluators read fields through these.
inline bool number_span(const char *text, int width, const char *&b, const char *&e)
{
    b = text;
    e = text + width;
    while (b < e && *b == ' ')
        b++;
    while (e > b && e[-1] == ' ')
        e--;
    return b < e;
}

inline bool quick_real(const char *text, int width, double &out)
{
    const char *p, *e;
    return number_span(text, width, p, e) && quick_decimal(p, e, &out);
}

inline bool quick_integer(const char *text, int width, int32_t &out)
{
    const char *p, *e;
    if (!number_span(text, width, p, e))
        return false;
    const bool negative = *p == '-';
    if (negative)
        p++;
    if (p == e || e - p > 9)
        return false;
    uint64_t m = 0;
    if (append_digits(p, e, m) != e)
        return false;
    const auto v = static_cast<int32_t>(m);
    out = negative ? -v : v;
    return true;
}

// Integer arithmetic of both evaluators: 32 bits that wrap instead of overflowing.
inline int32_t wrap32(uint32_t v) { return static_cast<int32_t>(v); }

// The product of e copies of b (1 for e <= 0), wrapping, by squaring.
inline int32_t pow32(int32_t b, int32_t e)
{
    uint32_t result = 1;
    uint32_t base = static_cast<uint32_t>(b);
    for (int32_t n = e; n > 0; n >>= 1) {
        if (n & 1)
            result *= base;
        base *= base;
    }
    return wrap32(result);
}

// Whether relational operator code holds for an order c (below, at or above 0).
inline bool relation_holds(int code, int c)
{
    switch (code) {
    case EX_LT: return c < 0;
    case EX_LE: return c <= 0;
    case EX_EQ: return c == 0;
    case EX_GE: return c >= 0;
    case EX_GT: return c > 0;
    default: return c != 0;
    }
}

// The plan of a tree (expr_plan.cpp): trees of fields, constants, operators and conversions
// over a table's own fields are evaluated with the fields' places and types found once, and
// without the general evaluator's state. plan_eval gives dbex_eval's result for the row and
// returns true, or returns false having done nothing observable (no message, no result):
// the row then takes the general path, which decides everything unusual (unreadable texts,
// bad rows, division by zero). rec, when given, is the row's record already found.
bool plan_eval(ExprNode *tree, Dbptr row, const Resolved *rec, void *result, int &rc);
void free_plan(ExprNode *tree);
// For tests: with false, plan_eval always declines (every row takes the general path).
void use_plans(bool on);

// A tree's plan run over a block of rows of a table at a time (scans of subsets), condition by
// condition: each of the tree's "&&" operands is read for the rows every operand before it held
// for, through a loop of its own where it compares a field with a constant. Exactly what
// plan_eval gives row by row, the rows it gives up included.
class PlanScan {
public:
    explicit PlanScan(ExprNode *tree) : tree_(tree) {}
    // Whether the rows of table (a plain table) can be scanned so: the tree has a plan there
    // whose value is an integer, and its null records (when it reads them) are made.
    bool ready(Dbptr table);
    // The verdicts on rows [first, last) of the table whose rows begin at rows, each of the
    // given size: 1 true, 0 false, -1 for the general path (the plan gave up on the row), up to
    // the first row that does not end with terminator (none when it is zero), whose number is
    // returned (last when there is none). The rows must have been mapped when ready was asked.
    int run(const char *rows, size_t size, char terminator, int first, int last, int8_t *verdict);

private:
    ExprNode *tree_;
    struct ExprPlan *plan_ = nullptr;
    std::vector<int32_t> sel_;
};

// Text of a value of type type for printing (literals).
void show_immediate(const ExValue &value, int type);

} // namespace vorn::db::expr

#endif
