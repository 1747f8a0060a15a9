// The parts of typed plans (expr_plan.cpp) that the scans of subsets read too (expr_plan_scan.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "expr_internal.hpp"

namespace vorn::db::expr::plan {

inline bool int_type(int type) { return type == dbBOOLEAN || type == dbINTEGER || type == dbYEARDAY; }
inline bool real_type(int type) { return type == dbREAL || type == dbTIME; }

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


} // namespace vorn::db::expr::plan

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
    std::vector<vorn::db::expr::plan::Step> steps;
    int root = -1;
    std::vector<vorn::db::expr::plan::Ins> program;
    std::vector<vorn::db::expr::plan::Val> regs; // one per step, constants filled
    int next = -1; // the record after the last one evaluated: scans are read ahead
    bool scan_built = false;
    std::vector<vorn::db::expr::plan::Conjunct> conjuncts; // the root's "&&" operands in order (PlanScan)
};

namespace vorn::db::expr::plan {

extern bool plans_on;

// The plan of tree for the row's table, made when missing or made for another table; null
// when the tree has none there.
ExprPlan *plan_for(ExprNode *tree, const Dbptr &row);
// The program of step i and the steps under it, appended to out.
void lower(const std::vector<Step> &steps, int i, std::vector<Ins> &out);
// Runs a program on a record (null: its null record); false when it gives the row up.
bool execute(const Ins *prog, size_t n, const char *rec, const char *null, Val *R);

} // namespace vorn::db::expr::plan
