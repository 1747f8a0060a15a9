// Expression compiler: scanner, precedence parser and typed tree building.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "db_internal.hpp"
#include "elog.h"
#include "expr_internal.hpp"
#include "strformat.hpp"

using namespace vorn::db::expr;
using vorn::format;

namespace {

// Type tables: [left][right] for operators, [source][target] for conversions, both indexed by
// value type, in the order N (no type: invalid), B boolean, I integer, R real, T time,
// Y yearday, S string, P compiled pattern.
constexpr int kN = EX_INVALID, kB = dbBOOLEAN, kI = dbINTEGER, kR = dbREAL, kT = dbTIME, kY = dbYEARDAY, kS = dbSTRING,
              kP = EX_REGEXP;
// The eight tables below are indexed directly by these constants, so their rows and columns hold
// only while the values stay 0 to 7 in this order.
static_assert(kN == 0 && kB == 1 && kI == 2 && kR == 3 && kT == 4 && kY == 5 && kS == 6 && kP == 7);

// The type of a sum.
const int Plus_result[8][8] = {
    {kN, kN, kN, kN, kN, kN, kN, kN}, // N
    {kN, kN, kN, kN, kN, kN, kN, kN}, // B
    {kN, kN, kI, kR, kT, kY, kI, kN}, // I
    {kN, kN, kR, kR, kT, kT, kR, kN}, // R
    {kN, kN, kT, kT, kN, kN, kN, kN}, // T
    {kN, kN, kY, kT, kN, kN, kY, kN}, // Y
    {kN, kN, kI, kR, kN, kY, kN, kN}, // S
    {kN, kN, kN, kN, kN, kN, kN, kN}, // P
};
// The type of a difference.
const int Minus_result[8][8] = {
    {kN, kN, kN, kN, kN, kN, kN, kN}, // N
    {kN, kN, kN, kN, kN, kN, kN, kN}, // B
    {kN, kN, kI, kR, kT, kN, kI, kN}, // I
    {kN, kN, kR, kR, kT, kT, kR, kN}, // R
    {kN, kN, kT, kT, kR, kR, kN, kN}, // T
    {kN, kN, kY, kT, kR, kN, kY, kN}, // Y
    {kN, kN, kI, kR, kN, kY, kN, kN}, // S
    {kN, kN, kN, kN, kN, kN, kN, kN}, // P
};
// The type of a product, quotient, remainder or power.
const int Multiply_result[8][8] = {
    {kN, kN, kN, kN, kN, kN, kN, kN}, // N
    {kN, kB, kI, kR, kR, kI, kR, kN}, // B
    {kN, kI, kI, kR, kR, kI, kR, kN}, // I
    {kN, kR, kR, kR, kR, kR, kR, kN}, // R
    {kN, kR, kR, kR, kR, kR, kR, kN}, // T
    {kN, kI, kI, kR, kR, kI, kR, kN}, // Y
    {kN, kR, kR, kR, kR, kR, kR, kN}, // S
    {kN, kN, kN, kN, kN, kN, kN, kN}, // P
};
// The type both operands of a comparison are converted to.
const int Boolean_eval[8][8] = {
    {kN, kN, kN, kN, kN, kN, kN, kN}, // N
    {kN, kB, kB, kB, kB, kB, kB, kS}, // B
    {kN, kB, kB, kR, kT, kY, kI, kS}, // I
    {kN, kB, kR, kR, kT, kT, kR, kS}, // R
    {kN, kB, kT, kT, kT, kT, kT, kS}, // T
    {kN, kB, kY, kT, kT, kY, kY, kS}, // Y
    {kN, kB, kI, kR, kT, kY, kS, kS}, // S
    {kN, kN, kN, kN, kN, kN, kN, kN}, // P
};

// How a value of the source type becomes one of the target type: as it is (kAs), through a
// conversion node (kCv), or not at all (kNo).
constexpr int kNo = -1, kAs = 0, kCv = 1;
// Boolean, integer and yearday values share value.i, and real and time share value.d, so the
// conversions allowed within each set need no node. For 1 + 2.5 the sum is real: [I][R] is kCv, so
// the 1 gets a conversion node, and [R][R] is kAs, so the 2.5 stays as it is.
const int type_convert[8][8] = {
    {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo}, // N
    {kNo, kAs, kAs, kCv, kNo, kNo, kCv, kNo}, // B
    {kNo, kAs, kAs, kCv, kCv, kAs, kCv, kNo}, // I
    {kNo, kCv, kCv, kAs, kAs, kCv, kCv, kNo}, // R
    {kNo, kCv, kCv, kAs, kAs, kCv, kCv, kNo}, // T
    {kNo, kAs, kAs, kCv, kCv, kAs, kCv, kNo}, // Y
    {kNo, kCv, kCv, kCv, kCv, kCv, kAs, kNo}, // S
    {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo}, // P
};

// Every index into the tables is bounded: types outside them act as invalid.
int typeix(int type) { return type >= kN && type <= kP ? type : kN; }
// The first index is the left operand or the source type, the second the right operand or the
// target: table_at(Plus_result, kY, kR) is kT.
int table_at(const int (&t)[8][8], int a, int b) { return t[typeix(a)][typeix(b)]; }

constexpr size_t MAX_LITERAL = 3999;     // characters of a string or pattern literal (4000-byte buffer)
constexpr int MAX_NESTING = 1000;        // parser recursion
// Needed beside MAX_NESTING because a chain such as 1+1+1 is built by a loop, not by recursion:
// each further term adds one level of height while the parser stays at the same nesting.
constexpr int MAX_DEPTH = 2000;          // tree height: evaluation and release recurse over it
constexpr int MAX_INCLUDES = 2;          // include files open at once
constexpr size_t INCLUDE_BUFFER = 16384; // bytes of an include file

// T_END stands for the end of the text and for a newline alike. T_CHAR carries each single
// character without a token of its own, so a stray one is turned down by the parser, not by the
// scanner.
enum Tok {
    T_END,
    T_ERROR,
    T_OR,
    T_AND,
    T_REL,
    T_MATCH,
    T_QUEST,
    T_ASSIGN,
    T_DOT,
    T_PIPEOPEN,
    T_NULL,
    T_CONST,
    T_NAME,
    T_PATTERN,
    T_CHAR
};

// The token owns node until take_node() moves it out. Copies share the raw pointer, so only the
// one kept in cur_ may be freed.
struct Token {
    Tok tok = T_END;
    int code = 0;             // operator code, or the character of T_CHAR
    std::string text;         // as written; the name of T_NAME
    ExprNode *node = nullptr; // T_CONST, T_PATTERN
};

// One text being read, with pos the index of its next unread character.
struct Source {
    std::string text;
    size_t pos = 0;
};

// Only these fields are set; children, args and owned are expected to be zero from callot, since
// set_depth and dbex_free read them on every node. The cache numbers start at dbINVALID because 0
// is a usable index.
ExprNode *new_node(int kind, int type)
{
    ExprNode *n;
    callot(ExprNode *, n, 1);
    n->kind = kind;
    n->type = type;
    n->depth = 1;
    n->cache_database = n->cache_table = n->cache_field = dbINVALID;
    return n;
}

// Takes the stored heights of the direct children without descending further, so the children must
// be finished and attached first. In 1 + 2.5 the literal 1 has height 1, its conversion node 2 and
// the sum 3.
void set_depth(ExprNode *n)
{
    int d = 0;
    for (ExprNode *c : {n->left, n->right, n->third})
        if (c != nullptr && c->depth > d)
            d = c->depth;
    if (n->args != nullptr)
        for (int i = 0; i < maxtbl(n->args); i++) {
            auto *c = static_cast<ExprNode *>(gettbl(n->args, i));
            if (c != nullptr && c->depth > d)
                d = c->depth;
        }
    n->depth = d + 1;
}

// Walks the whole tree, since an invalid operand can sit below an operator that has a valid result
// type, as in a comparison whose operand could not be converted.
bool any_invalid(const ExprNode *n)
{
    if (n == nullptr)
        return false;
    if (n->type <= kN || n->type > kP)
        return true;
    if (any_invalid(n->left) || any_invalid(n->right) || any_invalid(n->third))
        return true;
    if (n->args != nullptr)
        for (int i = 0; i < maxtbl(n->args); i++)
            if (any_invalid(static_cast<ExprNode *>(gettbl(n->args, i))))
                return true;
    return false;
}

// Recursive descent over one token of lookahead: scan() makes a token, advance() puts it in cur_,
// and the parse methods build typed nodes from it. A parse method returns a tree the caller owns,
// or null with failed_ set after freeing what it had built. Errors of type or name only raise
// errors_, so that the parse goes on and can report several; compile() refuses the tree in the
// end. An object compiles one expression.
class Compiler {
public:
    // text must not be null, as it is copied into a string; the free function compile() turns null
    // into an empty text first.
    Compiler(Dbptr db, const char *text, bool safe) : db_(db), safe_(safe)
    {
        Source s;
        s.text = text;
        sources_.push_back(std::move(s));
    }
    // After a syntax error the lookahead may still hold a literal nobody took, such as the 2 in "1
    // 2".
    ~Compiler() { dbex_free(cur_.node); }

    // The first advance() fills the lookahead that the parse methods expect. Binding power 1 is
    // the lowest, so the top level accepts every binary operator.
    ExprNode *compile()
    {
        advance();
        ExprNode *root = parse_expr(1);
        if (root != nullptr && !failed_ && cur_.tok != T_END) {
            syntax_error();
        }
        // A complete tree is dropped too when an error was merely counted, such as an unknown
        // field or a refused include.
        if (failed_ || errors_ > 0) {
            dbex_free(root);
            return nullptr;
        }
        return root;
    }

private:
    Dbptr db_;
    // When set, includes and program runs are logged and counted as errors instead of being
    // accepted.
    bool safe_;
    std::vector<Source> sources_; // [0] the expression, then the open includes
    Token cur_;
    // Set by =~ and !~ for the next token only; without it a slash is a division.
    bool expect_pattern_ = false;
    // Set at a newline, in an include as well; from then on each scan gives T_END.
    bool ended_ = false;
    int errors_ = 0;
    bool failed_ = false; // syntax error: the parse stops
    int nesting_ = 0;
    // Used in the message about an include that cannot be opened. It moves on newlines inside
    // quoted strings, as a newline elsewhere ends the expression.
    int line_ = 1;

    // ---- messages ----

    void dbx_error(const std::string &msg)
    {
        // The quoted piece comes from the expression itself, even while an include is being read,
        // so it then shows the text up to the include's name.
        const std::string &text = sources_[0].text;
        const size_t pos = sources_[0].pos < text.size() ? sources_[0].pos : text.size();
        // The piece starts 10 characters back and is stretched left over letters and digits to
        // avoid cutting a word, up to 24 characters. With pos at 30 it starts at 20 and can reach
        // back to 6.
        size_t start = pos > 10 ? pos - 10 : 0;
        while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1])) && pos - (start - 1) <= 24)
            start--;
        const std::string piece = text.substr(start, pos - start);
        elog_log(0, "eval : %s near '%s' in '%s'\n", msg.c_str(), cur_.text.c_str(), piece.c_str());
        errors_++;
    }

    void syntax_error()
    {
        // Only the first syntax error is reported, so a caller may call this again after
        // expect_char() has already failed.
        if (failed_)
            return;
        dbx_error("syntax error");
        failed_ = true;
    }

    // ---- scanner ----

    int peekc(size_t ahead = 0) const
    {
        // The end of the innermost source gives -1 even when an outer one has more text, so a
        // token cannot run across the edge of an include. The cast keeps bytes above 127 from
        // looking like -1 and makes them valid for the character tests.
        const Source &s = sources_.back();
        return s.pos + ahead < s.text.size() ? static_cast<unsigned char>(s.text[s.pos + ahead]) : -1;
    }

    // Opens an include file in place of its token; a refusal is logged and counts as an error.
    void include(const std::string &name)
    {
        if (safe_) {
            elog_log(0, "Include files are not allowed in this expression: '%s'\n", name.c_str());
            errors_++;
            return;
        }
        // sources_[0] is the expression and does not count. With two includes open the size is 3,
        // and 3 - 1 >= 2 refuses a third; includes read one after the other are not limited.
        if (static_cast<int>(sources_.size()) - 1 >= MAX_INCLUDES) {
            // The message counts the nesting below the first include: with two open, one.
            elog_log(0, "Includes nested more than %d deep\n", MAX_INCLUDES - 1);
            errors_++;
            return;
        }
        FILE *fp = std::fopen(name.c_str(), "r");
        if (fp == nullptr) {
            elog_log(1, "Couldn't open '%s' to include at line %d\n", name.c_str(), line_);
            errors_++;
            return;
        }
        Source s;
        char buf[INCLUDE_BUFFER + 1];
        // The buffer has one byte more than the limit, so a file of 16384 bytes passes and a
        // longer one shows itself by filling the extra byte.
        const size_t n = std::fread(buf, 1, sizeof buf, fp);
        if (std::ferror(fp))
            elog_log(1, "read failed compiling expression\n");
        std::fclose(fp);
        if (n > INCLUDE_BUFFER) {
            // Also keeps devices and endless files from being read.
            elog_log(0, "Include file '%s' is longer than %zu bytes\n", name.c_str(), INCLUDE_BUFFER);
            errors_++;
            return;
        }
        s.text.assign(buf, n);
        // This may move the elements of sources_, so a reference to a Source taken earlier must
        // not be used afterwards; scan() fetches its own again on the next turn of its loop.
        sources_.push_back(std::move(s));
    }

    // Reads a literal up to the closing character into out: false when it is not closed (a
    // pattern is closed before a newline). One too long is logged and fails the parse.
    bool literal(int close, bool pattern, std::string &out)
    {
        // s.pos stands on the opening character and moves only once the closing one is found, so
        // after false the caller can still read the opening character as a token by itself.
        Source &s = sources_.back();
        size_t p = s.pos + 1;
        out.clear();
        while (p < s.text.size() && static_cast<unsigned char>(s.text[p]) != close) {
            // The backslash is copied here and the character after it below, so an escaped slash
            // does not close the pattern. The backslash stays for the pattern compiler: /a\/b/
            // yields a\/b. Quoted strings have no such escape and end at the first matching quote.
            if (pattern && s.text[p] == '\\' && p + 1 < s.text.size()) {
                out += s.text[p++];
            } else if (pattern && s.text[p] == '\n') {
                return false; // a newline ends the expression first
            }
            if (!pattern && s.text[p] == '\n')
                line_++;
            out += s.text[p++];
        }
        if (p >= s.text.size())
            return false;
        s.pos = p + 1;
        // An overlong literal still returns true, because it was closed; callers must look at
        // failed_ to tell it from a usable one.
        if (out.size() > MAX_LITERAL) {
            elog_log(0, "Literal longer than %zu characters in expression\n", MAX_LITERAL);
            errors_++;
            failed_ = true;
        }
        return true;
    }

    // Loops over blanks, comments, includes and finished sources until it has a token. Calling it
    // again after the end gives T_END again.
    Token scan()
    {
        Token t;
        for (;;) {
            if (ended_)
                return t;
            Source &s = sources_.back();
            if (s.pos >= s.text.size()) {
                // The expression itself is never popped, since dbx_error() reads sources_[0]. A
                // finished include is dropped, and reading resumes just after its name in the text
                // around it.
                if (sources_.size() == 1)
                    return t;
                sources_.pop_back();
                continue;
            }
            const int c = peekc();
            if (c == '\n') {
                // A newline ends the whole expression.
                t.text.assign(1, '\n');
                // The token keeps its default T_END. A newline in an include file counts too, so
                // whatever follows the include's name is then not read.
                s.pos++;
                ended_ = true;
                return t;
            }
            if (c == ' ' || c == '\t') {
                s.pos++;
                continue;
            }
            // A comment stops before its newline, which then ends the expression on the next turn.
            if (c == '#') {
                while (peekc() != -1 && peekc() != '\n')
                    s.pos++;
                continue;
            }
            // Blanks and comments leave the flag set, so they may stand between =~ and the
            // pattern.
            if (expect_pattern_ && c == '/') {
                expect_pattern_ = false;
                std::string pat;
                const size_t start = s.pos;
                // An unclosed pattern becomes a lone slash, which parse_expr() turns into a syntax
                // error because it accepts nothing but T_PATTERN after a match operator.
                if (!literal('/', true, pat)) {
                    t.tok = T_CHAR;
                    t.code = '/';
                    t.text.assign(1, '/');
                    s.pos = start + 1;
                    return t;
                }
                t.text = s.text.substr(start, s.pos - start);
                if (failed_) {
                    t.tok = T_ERROR;
                    return t;
                }
                t.tok = T_PATTERN;
                Re_buffer *re;
                callot(Re_buffer *, re, 1);
                const char *err = re_compile_pattern(pat.c_str(), static_cast<int>(pat.size()), re);
                // A pattern that does not compile still gives a pattern token, with a null value,
                // so the parse can go on; the raised errors_ gets the tree refused before it is
                // handed out.
                if (err != nullptr) {
                    elog_log(0, "Pattern did not compile: %s.\n", err);
                    errors_++;
                    re_free(re);
                    re = nullptr;
                }
                t.node = new_node(EX_LITERAL, EX_REGEXP);
                t.node->value.re = re;
                strdup_or_die(t.node->source, pat.c_str());
                // owned tells dbex_free() how to release the value: 2 by re_free, 1 by free, 0 not
                // at all.
                t.node->owned = re != nullptr ? 2 : 0;
                return t;
            }
            expect_pattern_ = false;
            // An at sign followed by a blank, a newline or the end is an ordinary character. The
            // name runs to the next blank or newline, so a closing parenthesis written right after
            // it becomes part of the name.
            if (c == '@' && peekc(1) != -1 && peekc(1) != ' ' && peekc(1) != '\t' && peekc(1) != '\n') {
                size_t p = s.pos + 1;
                while (p < s.text.size() && s.text[p] != ' ' && s.text[p] != '\t' && s.text[p] != '\n')
                    p++;
                const std::string name = s.text.substr(s.pos + 1, p - s.pos - 1);
                s.pos = p;
                cur_.text = "@" + name;
                include(name);
                continue;
            }
            return scan_token(s, c);
        }
    }

    // Two-character operators are tried before single characters, otherwise "<=" would be read as
    // "<" and a stray "=".
    Token scan_token(Source &s, int c)
    {
        Token t;
        const size_t start = s.pos;
        auto two = [&](const char *op) { return c == op[0] && peekc(1) == op[1]; };
        // Fills t and moves the source past the token. Branches that must add a node or change the
        // kind ignore the returned copy and go on with t.
        auto take = [&](Tok tok, int code, size_t len) {
            t.tok = tok;
            t.code = code;
            t.text = s.text.substr(start, len);
            s.pos = start + len;
            return t;
        };
        if (two("||"))
            return take(T_OR, EX_OR, 2);
        if (two("&&"))
            return take(T_AND, EX_AND, 2);
        if (two("<="))
            return take(T_REL, EX_LE, 2);
        if (two("=="))
            return take(T_REL, EX_EQ, 2);
        if (two(">="))
            return take(T_REL, EX_GE, 2);
        if (two("!="))
            return take(T_REL, EX_NE, 2);
        if (two("=~") || two("!~")) {
            expect_pattern_ = true;
            return take(T_MATCH, c == '=' ? EX_MATCH : EX_NOMATCH, 2);
        }
        if (two(":="))
            return take(T_ASSIGN, EX_ASSIGN, 2);
        if (two("[|"))
            return take(T_PIPEOPEN, 0, 2);
        if (c == '<')
            return take(T_REL, EX_LT, 1);
        if (c == '>')
            return take(T_REL, EX_GT, 1);
        if (c == '?')
            return take(T_QUEST, EX_COND, 1);
        // Numbers: digits [. digits] [exponent], or . digits [exponent].
        if (std::isdigit(c) || (c == '.' && std::isdigit(peekc(1)))) {
            // A dot directly before a digit starts a number, so "a .5" is a name and a real, not a
            // concatenation.
            size_t p = start;
            auto digit = [&](size_t i) {
                return i < s.text.size() && std::isdigit(static_cast<unsigned char>(s.text[i]));
            };
            while (digit(p))
                p++;
            bool real = false;
            if (p < s.text.size() && s.text[p] == '.') {
                real = true;
                p++;
                while (digit(p))
                    p++;
            }
            // The exponent is taken only when digits follow, with an optional minus but no plus:
            // 2e5 is one real, while 1e+5 is read as 1, the name e, a plus and 5.
            if (p < s.text.size() && (s.text[p] == 'e' || s.text[p] == 'E')) {
                size_t q = p + 1;
                if (q < s.text.size() && s.text[q] == '-')
                    q++;
                if (digit(q)) {
                    while (digit(q))
                        q++;
                    p = q;
                    real = true;
                }
            }
            take(T_CONST, 0, p - start);
            if (!real) {
                errno = 0;
                const long long v = std::strtoll(t.text.c_str(), nullptr, 10);
                // The digits carry no sign, so only the upper bound matters: 2147483647 is an
                // integer and 2147483648 a real. errno catches numbers too large even for strtoll.
                if (errno == 0 && v <= INT32_MAX) {
                    t.node = new_node(EX_LITERAL, dbINTEGER);
                    t.node->value.i = static_cast<int32_t>(v);
                    return t;
                }
                // Too large for an integer value: kept exactly as a real.
            }
            t.node = new_node(EX_LITERAL, dbREAL);
            t.node->value.d = std::strtod(t.text.c_str(), nullptr);
            return t;
        }
        if (c == '.')
            return take(T_DOT, EX_CONCAT, 1);
        if (c == '_') {
            // A time literal stands between two underscores and may hold blanks, parentheses,
            // dots, slashes and colons. If another character comes before the closing underscore,
            // the first one is left to become a plain T_CHAR.
            size_t p = start + 1;
            while (p < s.text.size()) {
                const unsigned char ch = static_cast<unsigned char>(s.text[p]);
                if (!(std::isalnum(ch) || ch == ' ' || ch == '(' || ch == ')' || ch == '.' || ch == '/' || ch == ':'))
                    break;
                p++;
            }
            if (p < s.text.size() && s.text[p] == '_') {
                take(T_CONST, 0, p + 1 - start);
                t.node = new_node(EX_LITERAL, dbTIME);
                t.node->value.d = str2epoch(t.text.substr(1, t.text.size() - 2).c_str());
                return t;
            }
        }
        if (c == '\'' || c == '"') {
            std::string lit;
            // A quote without its partner falls through to the last line and becomes a T_CHAR,
            // hence a syntax error.
            if (literal(c, false, lit)) {
                t.text = s.text.substr(start, s.pos - start);
                if (failed_) {
                    t.tok = T_ERROR;
                    return t;
                }
                t.tok = T_CONST;
                t.node = new_node(EX_LITERAL, dbSTRING);
                strdup_or_die(t.node->value.s, lit.c_str());
                t.node->owned = 1;
                return t;
            }
        }
        if (std::isalpha(c)) {
            // Dots belong to names, so origin.time is one token; to concatenate two fields, leave
            // a blank before the dot.
            size_t p = start + 1;
            while (p < s.text.size()) {
                const unsigned char ch = static_cast<unsigned char>(s.text[p]);
                if (!(std::isalnum(ch) || ch == '_' || ch == '.'))
                    break;
                p++;
            }
            take(T_NAME, 0, p - start);
            if (t.text == "NULL") {
                t.tok = T_CONST;
                // NULL has no type until binary() or assignment() lends it that of a field. Left
                // anywhere else it stays invalid, and the whole expression is refused.
                t.node = new_node(EX_NULL, EX_INVALID);
            }
            return t;
        }
        return take(T_CHAR, c, 1);
    }

    // Frees the old token's node if nobody took it, so a parser that wants the node must call
    // take_node() first.
    void advance()
    {
        dbex_free(cur_.node);
        cur_.node = nullptr;
        cur_ = scan();
        if (cur_.tok == T_ERROR)
            failed_ = true;
    }

    bool is_char(int c) const { return cur_.tok == T_CHAR && cur_.code == c; }

    bool expect_char(int c)
    {
        if (!is_char(c)) {
            syntax_error();
            return false;
        }
        advance();
        return true;
    }

    // Clearing the pointer hands the node to the caller; otherwise the next advance() would free
    // it as well.
    ExprNode *take_node()
    {
        ExprNode *n = cur_.node;
        cur_.node = nullptr;
        return n;
    }

    // ---- tree building ----

    ExprNode *finish(ExprNode *n)
    {
        set_depth(n);
        // Conversion nodes count towards the height too. The node is returned even when it is too
        // high, so that the caller still owns it and frees it on seeing failed_.
        if (n->depth > MAX_DEPTH && !failed_) {
            dbx_error("yacc stack overflow");
            failed_ = true;
        }
        return n;
    }

    // Takes over both operands; right is null for a negation. The operator code is kept in
    // value.i.
    ExprNode *op_node(int code, int type, ExprNode *left, ExprNode *right)
    {
        ExprNode *n = new_node(EX_OPERATOR, type);
        n->value.i = code;
        n->left = left;
        n->right = right;
        return finish(n);
    }

    ExprNode *binary(int code, ExprNode *l, ExprNode *r)
    {
        switch (code) {
        case EX_PLUS:
        case EX_MINUS:
        case EX_TIMES:
        case EX_DIVIDE:
        case EX_MOD:
        case EX_POWER: {
            const int(&tbl)[8][8] = code == EX_PLUS ? Plus_result : code == EX_MINUS ? Minus_result : Multiply_result;
            // 1 + '2' gives integer, so the string is converted; 2 * '3' gives real, so both are.
            // A pair without a result, such as time + time, gives kN: ex_to_type() then marks the
            // operands invalid and the expression is refused at the end.
            const int type = table_at(tbl, l->type, r->type);
            return op_node(code, type, ex_to_type(l, type), ex_to_type(r, type));
        }
        case EX_OR:
        case EX_AND: return op_node(code, dbBOOLEAN, ex_to_type(l, dbBOOLEAN), ex_to_type(r, dbBOOLEAN));
        case EX_CONCAT: return op_node(code, dbSTRING, ex_to_type(l, dbSTRING), ex_to_type(r, dbSTRING));
        default: break;
        }
        // Relational.
        if (r->kind == EX_NULL) {
            // NULL is recognised only on the right, and the left side must be a bare field,
            // because NULL takes its type and name from there. After an error the node is built
            // all the same, so both operands keep an owner.
            if (code != EX_EQ && code != EX_NE)
                dbx_error("The only relational operators allowed with NULL are '==' and '!='.");
            else if (l->kind != EX_FIELD)
                dbx_error("first operand of expression using NULL must be a field");
            else {
                r->type = l->type;
                std::free(r->value.s);
                strdup_or_die(r->value.s, l->value.s);
                r->owned = 1;
            }
            return op_node(code, dbBOOLEAN, l, r);
        }
        // The result is boolean whatever the operands are; the table gives only the type they are
        // compared as. An integer field against '3' is compared as integers, two strings as
        // strings.
        const int common = table_at(Boolean_eval, l->type, r->type);
        return op_node(code, dbBOOLEAN, ex_to_type(l, common), ex_to_type(r, common));
    }

    ExprNode *field(const std::string &name)
    {
        ExprNode *n = new_node(EX_FIELD, EX_INVALID);
        strdup_or_die(n->value.s, name.c_str());
        n->owned = 1;
        const int type = dbfield_type(db_, name.c_str());
        // A name that is not found still yields a node, with an invalid type, so that the parse
        // can report further errors.
        if (type == dbINVALID) {
            dbx_error(format("field '%s' not found in database.", name.c_str()));
        } else if (type < dbBOOLEAN || type > dbSTRING) {
            dbx_error("bad type");
        } else {
            n->type = type;
        }
        return n;
    }

    ExprNode *assignment(const std::string &name, ExprNode *value)
    {
        ExprNode *f = new_node(EX_FIELD, EX_INVALID);
        strdup_or_die(f->value.s, name.c_str());
        f->owned = 1;
        Dbptr h = dblookup(db_, nullptr, nullptr, name.c_str(), nullptr);
        int type = dbINVALID;
        if (db_failed(h) || h.field < 0 || dbquery(h, dbFIELD_TYPE, &type) < 0) {
            char *tname = nullptr;
            Dbptr t = db_;
            t.field = t.record = dbALL;
            dbquery(t, dbTABLE_NAME, &tname);
            dbx_error(format("field '%s' not found in table '%s'", name.c_str(), tname != nullptr ? tname : ""));
        } else if (type < dbBOOLEAN || type > dbSTRING) {
            dbx_error("bad type");
        } else {
            f->type = type;
        }
        // As in a comparison, NULL takes the type and name of the field, here the one assigned to.
        if (value->kind == EX_NULL) {
            value->type = f->type;
            std::free(value->value.s);
            strdup_or_die(value->value.s, name.c_str());
            value->owned = 1;
        }
        // The value is on the left and the field on the right. The node has the field's type, so
        // an assignment can itself be a value: a := b := 1 assigns to b first.
        return op_node(EX_ASSIGN, f->type, ex_to_type(value, f->type), f);
    }

    // Takes over the arguments in every case and empties args, so the caller must not free them
    // afterwards.
    ExprNode *call(const std::string &written, std::vector<ExprNode *> &args)
    {
        std::string name = written;
        const int nargs = static_cast<int>(args.size());
        // With one argument max and min are looked up under separate names. These begin with a
        // percent sign, which the scanner does not accept in a name, so an expression cannot spell
        // them directly.
        if (nargs == 1 && name == "max")
            name = "%MAX";
        else if (nargs == 1 && name == "min")
            name = "%MIN";
        else if (name == "extfile" && nargs <= 1)
            name = nargs == 0 ? "%dbfilename" : "%dbextfile";
        int row = eqfunct(name.c_str());
        if (row < 0) {
            dbx_error(format("function not recognized: '%s'", written.c_str()));
            for (ExprNode *a : args)
                dbex_free(a);
            return new_node(EX_LITERAL, EX_INVALID);
        }
        if (functions[row].kind == EX_GENERIC) {
            Dbptr h = dblookup(db_, nullptr, nullptr, "bundle", nullptr);
            // A generic row must be followed in the table by its form for grouped views and then
            // by the one for other tables. A bundle field marks the grouped view: found adds 1,
            // not found adds 2.
            row += db_failed(h) || h.field < 0 ? 2 : 1;
        }
        const ExFunction &f = functions[row];
        ExprNode *n = new_node(f.kind, f.result);
        n->value.i = row;
        // Both checks only count an error; the node is still built, so the arguments hang in the
        // tree and are freed with it.
        if (nargs != f.nargs)
            dbx_error(format("%s: wrong number of arguments -- want %d, got %d", written.c_str(), f.nargs, nargs));
        else if (f.op == nullptr)
            dbx_error(format("function not available: '%s'", written.c_str()));
        // Taken by reference because ex_to_type() may return a new node above the argument, and
        // that one must go into the tree. An argtype of 0 leaves the arguments as they are.
        for (ExprNode *&a : args)
            if (f.argtype != 0)
                a = ex_to_type(a, f.argtype);
        if (f.kind == EX_PATSUB && nargs == 3) {
            ExprNode *pat = args[1];
            // The pattern is compiled once, here, so it must be a literal; a field or a computed
            // string has no text yet.
            if (pat->kind != EX_LITERAL || pat->type != dbSTRING || pat->owned != 1) {
                dbx_error("pattern in patsub must be string");
            } else {
                Re_buffer *re;
                callot(Re_buffer *, re, 1);
                const char *err = re_compile_pattern(pat->value.s, static_cast<int>(std::strlen(pat->value.s)), re);
                std::free(pat->value.s);
                pat->value.re = nullptr;
                // Cleared before the outcome is looked at: the string is already freed, and after
                // a failed compilation dbex_free() must find nothing to release.
                pat->owned = 0;
                pat->type = EX_REGEXP;
                if (err != nullptr) {
                    elog_log(0, "Pattern did not compile: %s.\n", err);
                    errors_++;
                    re_free(re);
                } else {
                    pat->value.re = re;
                    pat->owned = 2;
                }
            }
            n->left = args[0];
            n->right = args[1];
            n->third = args[2];
        } else if (nargs > 0) {
            n->args = newtbl(nargs);
            for (ExprNode *a : args)
                pushtbl(n->args, a);
        }
        args.clear();
        return finish(n);
    }

    // ---- parser ----

    // Binding power of the token as a binary operator, or 0.
    int precedence() const
    {
        switch (cur_.tok) {
        case T_QUEST: return 1;
        case T_OR: return 2;
        case T_AND: return 3;
        case T_REL: return 4;
        case T_MATCH: return 5;
        // Concatenation binds tightest of the binary operators: 'a' . 1 + 2 groups as ('a' . 1) +
        // 2.
        case T_DOT: return 9;
        case T_CHAR:
            switch (cur_.code) {
            case '+':
            case '-': return 6;
            case '*':
            case '/':
            case '%': return 7;
            case '^': return 8;
            default: return 0;
            }
        default: return 0;
        }
    }

    int op_code() const
    {
        // Called only for tokens with a binding power, so the one character left for the default
        // case is the caret.
        if (cur_.tok != T_CHAR)
            return cur_.code;
        switch (cur_.code) {
        case '+': return EX_PLUS;
        case '-': return EX_MINUS;
        case '*': return EX_TIMES;
        case '/': return EX_DIVIDE;
        case '%': return EX_MOD;
        default: return EX_POWER;
        }
    }

    // One level of the parser's recursion, which is bounded: deeper is a syntax error.
    struct Nest {
        Compiler &c;
        explicit Nest(Compiler &comp) : c(comp) { c.nesting_++; }
        ~Nest() { c.nesting_--; }
        bool too_deep()
        {
            // The constructor has already counted this level, so 1000 levels pass and the next one
            // fails.
            if (c.nesting_ <= MAX_NESTING)
                return false;
            if (!c.failed_) {
                c.dbx_error("yacc stack overflow");
                c.failed_ = true;
            }
            return true;
        }
    };

    // Precedence climbing: reads one operand, then takes operators as long as they bind at least
    // as tightly as minprec. In 1 + 2 * 3 the plus has power 6 and reads its right side with
    // minimum 7, which lets the product be finished first.
    ExprNode *parse_expr(int minprec)
    {
        Nest nest(*this);
        if (nest.too_deep())
            return nullptr;
        ExprNode *left = parse_unary();
        while (left != nullptr && !failed_) {
            const int prec = precedence();
            if (prec == 0 || prec < minprec)
                break;
            const Tok tok = cur_.tok;
            const int code = op_code();
            advance();
            if (tok == T_QUEST) {
                // Both branches are read from the lowest power, so a ? b : c ? d : e nests to the
                // right.
                ExprNode *then = parse_expr(1);
                if (then == nullptr || !expect_char(':')) {
                    dbex_free(left);
                    dbex_free(then);
                    return nullptr;
                }
                ExprNode *other = parse_expr(1);
                if (other == nullptr) {
                    dbex_free(left);
                    dbex_free(then);
                    return nullptr;
                }
                // The first branch sets the type and the second is converted to it: x ? 1 : 2.5 is
                // an integer expression.
                ExprNode *n = new_node(EX_OPERATOR, then->type);
                n->value.i = EX_COND;
                n->left = ex_to_type(left, dbBOOLEAN);
                n->right = then;
                n->third = ex_to_type(other, then->type);
                left = finish(n);
            } else if (tok == T_MATCH) {
                if (cur_.tok != T_PATTERN) {
                    syntax_error();
                    dbex_free(left);
                    return nullptr;
                }
                ExprNode *pat = take_node();
                advance();
                left = op_node(code, dbBOOLEAN, ex_to_type(left, dbSTRING), pat);
            } else {
                // One above the operator's own power makes equal operators group to the left: 10 -
                // 4 - 3 is (10 - 4) - 3, and 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2.
                ExprNode *right = parse_expr(prec + 1);
                if (right == nullptr) {
                    dbex_free(left);
                    return nullptr;
                }
                left = binary(code, left, right);
            }
        }
        // A syntax error can be met while reading the token after a finished operand, so left may
        // be a whole tree here and must be freed.
        if (failed_) {
            dbex_free(left);
            return nullptr;
        }
        return left;
    }

    // The minus takes only the next unary operand, so it binds tighter than any binary operator:
    // -2 ^ 2 groups as (-2) ^ 2.
    ExprNode *parse_unary()
    {
        if (!is_char('-'))
            return parse_primary();
        advance();
        // A run of minus signs recurses here without passing through parse_expr(), so it has to be
        // counted as well.
        Nest nest(*this);
        if (nest.too_deep())
            return nullptr;
        ExprNode *operand = parse_unary();
        if (operand == nullptr)
            return nullptr;
        if (operand->type != dbINTEGER && operand->type != dbREAL)
            dbx_error("bad unary minus sign");
        return op_node(EX_NEGATE, operand->type, operand, nullptr);
    }

    ExprNode *parse_primary()
    {
        switch (cur_.tok) {
        case T_CONST: {
            ExprNode *n = take_node();
            advance();
            return n;
        }
        case T_NAME: {
            // Copied because advance() overwrites cur_, and what the name means depends on the
            // token after it: a call, an assignment or a field.
            const std::string name = cur_.text;
            advance();
            if (is_char('(')) {
                advance();
                std::vector<ExprNode *> args;
                if (!is_char(')')) {
                    for (;;) {
                        ExprNode *a = parse_expr(1);
                        // Null comes with failed_ set, so the test after the loop frees the
                        // arguments gathered so far.
                        if (a == nullptr)
                            break;
                        args.push_back(a);
                        if (!is_char(','))
                            break;
                        advance();
                    }
                }
                if (failed_ || !expect_char(')')) {
                    for (ExprNode *a : args)
                        dbex_free(a);
                    return nullptr;
                }
                return call(name, args);
            }
            if (cur_.tok == T_ASSIGN) {
                advance();
                // The value takes everything to its right, so x + y := 1 + 2 groups as x + (y := 1
                // + 2).
                ExprNode *value = parse_expr(1);
                if (value == nullptr)
                    return nullptr;
                return assignment(name, value);
            }
            return field(name);
        }
        case T_PIPEOPEN:
        case T_CHAR:
            if (cur_.tok == T_PIPEOPEN || is_char('[')) {
                const bool pipe = cur_.tok == T_PIPEOPEN;
                if (safe_) {
                    elog_log(0, "Program runs are not allowed in this expression\n");
                    errors_++;
                }
                advance();
                ExprNode *n = new_node(pipe ? EX_PIPE : EX_EXEC, dbSTRING);
                n->args = newtbl(4);
                // Words are whole expressions set side by side without commas, so [a -1] holds the
                // single word a - 1, and [a (b)] is read as a call of a. Each word is converted to
                // a string.
                while (!is_char(']') && cur_.tok != T_END && !failed_) {
                    ExprNode *w = parse_expr(1);
                    if (w == nullptr)
                        break;
                    pushtbl(n->args, ex_to_type(w, dbSTRING));
                }
                // An empty list is a syntax error as well. The words already pushed are freed with
                // n.
                if (failed_ || maxtbl(n->args) == 0 || !expect_char(']')) {
                    syntax_error();
                    dbex_free(n);
                    return nullptr;
                }
                return finish(n);
            }
            if (is_char('(')) {
                advance();
                ExprNode *e = parse_expr(1);
                if (e == nullptr || !expect_char(')')) {
                    dbex_free(e);
                    return nullptr;
                }
                return e;
            }
            break;
        default: break;
        }
        syntax_error();
        return nullptr;
    }
};

// On success returns the type the expression has by itself, before the conversion to type, and
// gives the caller a tree to release with dbex_free(). On failure returns dbINVALID and leaves a
// null tree. A type of 0 asks for no conversion.
int compile(Dbptr db, const char *expr, ExprNode **tree, int type, bool safe)
{
    if (tree == nullptr)
        return dbINVALID;
    *tree = nullptr;
    // An empty text holds no operand, so it ends in a syntax error.
    if (expr == nullptr)
        expr = "";
    ExprNode *root;
    {
        Compiler c(db, expr, safe);
        root = c.compile();
    }
    if (root == nullptr)
        return dbINVALID;
    const int own = root->type;
    if (type != 0)
        root = ex_to_type(root, type);
    // A node of no value type anywhere (an impossible conversion, a misplaced NULL) would
    // evaluate to garbage: the whole expression is refused.
    if (any_invalid(root)) {
        elog_log(0, "Expression could not be compiled: %s\n", expr);
        dbex_free(root);
        return dbINVALID;
    }
    *tree = root;
    return own;
}

} // namespace

extern "C" {

int dbex_compile(Dbptr db, const char *expr, ExprNode **tree, int type) { return compile(db, expr, tree, type, false); }

int dbex_compile_safe(Dbptr db, const char *expr, ExprNode **tree, int type)
{
    return compile(db, expr, tree, type, true);
}

// Releases the node and all below it, so no node may hang in two places. Recursion goes as deep as
// the tree is high, which is one reason for MAX_DEPTH.
int dbex_free(ExprNode *tree)
{
    if (tree == nullptr)
        return 0;
    dbex_free(tree->left);
    dbex_free(tree->right);
    dbex_free(tree->third);
    if (tree->args != nullptr)
        freetbl(tree->args, [](void *e) { dbex_free(static_cast<ExprNode *>(e)); });
    std::free(tree->buffer);
    std::free(tree->source);
    vorn::db::expr::free_plan(tree);
    if (tree->owned == 1)
        std::free(tree->value.s);
    else if (tree->owned == 2)
        re_free(tree->value.re);
    std::free(tree);
    return 0;
}

// Nonzero as soon as one character could not be part of a plain name: "origin.time" and "123" give
// 0, "lat+1" gives 1.
int dbis_expression(const char *text)
{
    if (text == nullptr)
        return 0;
    for (const char *p = text; *p != '\0'; p++)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '.')
            return 1;
    return 0;
}

// Takes over tree and may return a new node above it, so callers must go on with the result and
// not with the pointer they passed.
ExprNode *ex_to_type(ExprNode *tree, int type)
{
    if (type < 0 || type > 8)
        elog_die(0, "Bad type %d in ex_to_type \n", type);
    if (tree == nullptr)
        return nullptr;
    // Type 8 and node types outside the tables have no conversion.
    const int how = type <= kP && tree->type >= kN && tree->type <= kP ? type_convert[tree->type][type] : kNo;
    // The node keeps its own type here: a boolean asked for as an integer still says boolean.
    if (how == kAs)
        return tree;
    if (how == kNo) {
        tree->type = EX_INVALID;
        return tree;
    }
    ExprNode *n = new_node(EX_CONVERT, type);
    // The source type is kept in value.i, as the node's own type is already the target.
    n->value.i = tree->type;
    n->left = tree;
    set_depth(n);
    return n;
}

} // extern "C"
