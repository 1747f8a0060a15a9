// Printing compiled expression trees (postfix, with their types) on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coords.h"
#include "db_internal.hpp"
#include "expr_internal.hpp"

using namespace vorn::db::expr;

namespace {

// By value type.
const char *const type_labels[] = {"(invalid)", "(boolean)", "(integer)", "(real)",
                                   "(time)",    "(yearday)", "(string)",  "(regexp)"};

// By operator code.
const char *const operator_labels[] = {" OR ", " AND ", " LT ", " LE ", " EQ ",       " GE ",   " GT ",
                                       " NE ", " + ",   " - ",  " * ",  " / ",        " LIKE ", " UNLIKE ",
                                       "^",    " ? ",   " := ", " . ",  " negative ", " % "};

// Only the bytes the value has are read: an int32 cell may be 4 bytes long.
ExValue read_cell(const void *value, bool wide)
{
    ExValue v;
    // Bytes that a narrow copy leaves alone keep this zero instead of stray stack contents.
    v.raw = 0;
    std::memcpy(&v, value, wide ? sizeof v : sizeof v.i);
    return v;
}

} // namespace

namespace vorn::db::expr {

// The type alone decides which member of value is read, so value must have been stored under that
// same type.
void show_immediate(const ExValue &value, int type)
{
    switch (type) {
    case EX_INVALID: std::fputs("(invalid)", stdout); break;
    case dbBOOLEAN: std::printf(" %s ", value.i ? "true" : "false"); break;
    case dbINTEGER:
    case dbYEARDAY: std::printf(" %d ", value.i); break;
    case dbREAL: std::printf(" %.3g ", value.d); break;
    case dbTIME: {
        // The text strtime returns belongs to this function, which frees it once printed.
        char *s = strtime(value.d);
        std::printf(" %s ", s);
        std::free(s);
        break;
    }
    case dbSTRING: std::printf(" \"%s\" ", value.s != nullptr ? value.s : ""); break;
    case EX_REGEXP: std::fputs(" /RE/ ", stdout); break;
    default: std::fputs("(**UNKNOWN**)", stdout); break;
    }
}

} // namespace vorn::db::expr

extern "C" {

// The bounds keep the index inside type_labels, whose order has to follow the type codes.
void exshow_type(int type) { std::fputs(type >= 0 && type <= EX_REGEXP ? type_labels[type] : "(**UNKNOWN**)", stdout); }

void exshow_immediate(const void *value, int type)
{
    show_immediate(read_cell(value, !(type == dbBOOLEAN || type == dbINTEGER || type == dbYEARDAY)), type);
}

void exshow_value(const void *value, int kind, int type)
{
    // A field's value is a pointer to its name and a literal's width follows its type; for the
    // remaining kinds the code in v.i is enough.
    const bool wide =
        kind == EX_FIELD || (kind == EX_LITERAL && !(type == dbBOOLEAN || type == dbINTEGER || type == dbYEARDAY));
    const ExValue v = read_cell(value, wide);
    switch (kind) {
    case EX_LITERAL: show_immediate(v, type); break;
    // The table holds 20 labels, so codes 0 to 19 are printed from it: code 8 gives " + ".
    case EX_OPERATOR: std::fputs(v.i >= 0 && v.i <= 19 ? operator_labels[v.i] : " unknown operator ", stdout); break;
    case EX_FIELD: std::printf(" %s ", v.s != nullptr ? v.s : ""); break;
    case EX_CONVERT: std::fputs(" type-conversion ", stdout); break;
    case EX_NULL: std::fputs(" NULL", stdout); break;
    case EX_EXEC: std::fputs(" Exec", stdout); break;
    case EX_PIPE: std::fputs(" Pipe", stdout); break;
    case EX_FUNCTION1:
    case EX_FUNCTION2:
    case EX_FUNCTION4:
    case EX_PATSUB:
    case EX_FUNCTION0:
    case EX_ROWFUNCTION:
    case EX_ROWFUNCTION1:
    case EX_AGGREGATE:
    // For these kinds v.i is an index into functions; one outside the table prints "?".
    case EX_GENERIC: std::printf(" %s", v.i >= 0 && v.i < nfunctions ? functions[v.i].name : "?"); break;
    default: std::printf("** Error: Unknown kind %d in node!!\n", kind); break;
    }
}

// Children come before their node, so the tree of a + b prints a, then b, then +. A missing child
// prints nothing, which also ends the recursion.
void exshow_expression(ExprNode *tree, int types)
{
    if (tree == nullptr)
        return;
    exshow_expression(tree->left, types);
    exshow_expression(tree->right, types);
    // The else branch and the replacement are printed too, so that nothing of the tree is hidden.
    exshow_expression(tree->third, types);
    // Function arguments are subtrees of their own, printed in order before the node that takes
    // them.
    if (tree->args != nullptr)
        for (int i = 0; i < maxtbl(tree->args); i++)
            exshow_expression(static_cast<ExprNode *>(gettbl(tree->args, i)), types);
    // With types set, the type label stands directly before the node's value.
    if (types)
        exshow_type(tree->type);
    exshow_value(&tree->value, tree->kind, tree->type);
}

} // extern "C"
