// Expression compiler: precedence, scanner edges, error messages, includes and limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db.h"
#include "db_internal.hpp"
#include "elog.h"
#include "testutil.hpp"

namespace {

using vorn_test::logged;

// Compiles expressions against the wfdisc table of a small database. The files are copied to a
// temporary directory first, so the shared test data stays untouched and tests can put include
// files beside them.
struct ExprCompile : ::testing::Test {
    vorn_test::TempDir dir;
    Dbptr db{};
    Dbptr wfdisc{};

    void SetUp() override
    {
        elog_clear();
        for (const char *f : {"exdb", "exdb.wfdisc", "exdb.site"})
            dir.write(f, vorn_test::read_file(std::string(VORN_TEST_DATA) + "/expr/" + f));
        ASSERT_EQ(dbopen((dir / "exdb").c_str(), "r+", &db), 0) << logged();
        wfdisc = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        // Checked here because the helpers below compile against this pointer; without the table,
        // the later failures would say little about the compiler.
        ASSERT_GE(wfdisc.table, 0);
    }
    void TearDown() override { dbclose(db); }

    // Returns the type of the expression and throws the tree away without evaluating it. A failed
    // compilation must leave the tree pointer null, so dbex_free is also called with null here.
    // With want at 0 no conversion of the result is asked for.
    int compile(const std::string &text, int want = 0)
    {
        ExprNode *tree = nullptr;
        const int type = dbex_compile(wfdisc, text.c_str(), &tree, want);
        if (type < 0) {
            EXPECT_EQ(tree, nullptr);
        }
        dbex_free(tree);
        return type;
    }

    // Postfix form of the compiled text, or "FAIL".
    std::string show(const std::string &text, int types = 0)
    {
        ExprNode *tree = nullptr;
        if (dbex_compile(wfdisc, text.c_str(), &tree, 0) < 0)
            return "FAIL";
        // Capturing starts after the compilation has succeeded, so the early return cannot leave
        // it switched on. The printer writes to stdout, which is flushed before the captured text
        // is collected.
        testing::internal::CaptureStdout();
        exshow_expression(tree, types);
        std::fflush(stdout);
        dbex_free(tree);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ExprCompile, PrecedenceGoldens)
{
    // The postfix text shows the shape of the tree, operands before their operator. Unary minus
    // binds tighter than ^, so - 2 ^ 2 is (-2) ^ 2, and ^ groups to the left, so 2^3^2 is (2^3)^2
    // = 64 and not 512. Conversions that the compiler adds appear as nodes right after the operand
    // they change. The spacing is part of the expected text.
    const struct {
        const char *text;
        const char *postfix;
    } cases[] = {
        {"1+2*3", " 1  2  3  *  + "},
        {"(1+2)*3", " 1  2  +  3  * "},
        {"wfid||chanid&&nsamp", " wfid  chanid  nsamp  AND  OR "},
        {"wfid < chanid + 1", " wfid  chanid  1  +  LT "},
        {"- 2 ^ 2", " 2  negative  2 ^"},
        {"2^3^2", " 2  3 ^ 2 ^"},
        {"wfid < chanid < nsamp", " wfid  chanid  LT  nsamp  LT "},
        {"sta . chan + 1", " sta  chan  .  type-conversion  1  + "},
        {"nsamp := wfid ? chanid : foff", " wfid  chanid  foff  ?  nsamp  := "},
        {"wfid + nsamp := chanid", " wfid  chanid  nsamp  :=  + "},
        {"1 ? 2 : 3 ? 4 : 5", " 1  2  3  4  5  ?  ? "},
        {"0 || 1 ? 2 : 3", " 0  1  OR  2  3  ? "},
        {"sta =~ /A.*/ && chan !~ /B/", " sta  /RE/  LIKE  chan  /RE/  UNLIKE  AND "},
        {"sta . chan =~ /AAKBHZ/", " sta  chan  .  /RE/  LIKE "},
        {"1 + 2 == 3", " 1  2  +  3  EQ "},
        {"7 % 3 * 2", " 7  3  %  2  * "},
        {"- wfid . sta", " wfid  negative  type-conversion  sta  . "},
        {"sta == NULL", " sta  NULL EQ "},
        {"time > _2000 001 12:00_", " time   1/01/2000  12:00:00.000  GT "},
        {"1.5 + 2", " 1.5  2  type-conversion  + "},
        {"abs(-3) + atan(1, 1)", " 3  negative  type-conversion  abs 1  type-conversion  1  type-conversion  atan + "},
        {"patsub(sta, 'A', 'B')", " sta  /RE/  \"B\"  patsub"},
        {"[\"echo\" sta]", " \"echo\"  sta  Exec"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(c.text), c.postfix) << c.text;
    // Types printed before each node.
    EXPECT_EQ(show("1 < 2.5", 1), "(integer) 1 (real) type-conversion (real) 2.5 (boolean) LT ");
}

// The operators' grouping cross-checked with a second, independent reading: an oracle that
// fully brackets each expression by the table of binding powers must compile to the same tree.
TEST_F(ExprCompile, BracketingOracle)
{
    // Brackets leave no node of their own, so both texts must print alike. Types are printed too,
    // which makes the comparison cover the conversions as well as the grouping.
    const struct {
        const char *text;
        const char *bracketed;
    } cases[] = {
        {"1 + 2 * 3 ^ 2 - 4 / 2 % 3", "(1 + ((2 * (3 ^ 2)))) - ((4 / 2) % 3)"},
        {"1 < 2 && 3 > 2 || 0", "((1 < 2) && (3 > 2)) || 0"},
        {"sta . chan . sta =~ /X/ || 1", "(((sta . chan) . sta) =~ /X/) || 1"},
        {"- 1 - - 2", "(- 1) - (- 2)"},
        {"1 ? 2 : 0 ? 3 : 4", "1 ? 2 : (0 ? 3 : 4)"},
        {"1 == 2 != 3", "(1 == 2) != 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(c.text, 1), show(c.bracketed, 1)) << c.text;
}

TEST_F(ExprCompile, ScannerEdges)
{
    // A newline outside quotes ends the expression: "1\n+2" is just 1, while "1 +\n2" stops after
    // the plus and is incomplete. There is no unary plus, and an exponent may carry a minus but
    // not a plus. 2147483647 is the largest 32-bit integer and stays one.
    const struct {
        const char *text;
        int type;
    } cases[] = {
        {"time > _2000 001 12:00_", dbBOOLEAN},
        {"time > _2000-001_", dbINVALID},
        {"sta.chan", dbSTRING}, // one name: field chan of a table sta
        {"wfdisc.sta", dbSTRING},
        {"sta . chan", dbSTRING},
        {"1e5", dbREAL},
        {"1E-5", dbREAL},
        {".5e2", dbREAL},
        {"3.", dbREAL},
        {"1e+5", dbINVALID},
        {"1\n+2", dbINTEGER},
        {"1 +\n2", dbINVALID},
        {"1 # a comment", dbINTEGER},
        {"# only a comment", dbINVALID},
        {"'it''s'", dbINVALID},
        {"\"two\nlines\"", dbSTRING},
        {"'unterminated", dbINVALID},
        {"NULL", dbINVALID},
        {"NULLS", dbINVALID},
        {"12345678901", dbREAL}, // beyond 32 bits: kept as a real
        {"2147483647", dbINTEGER},
        {"", dbINVALID},
        {"()", dbINVALID},
        {"+1", dbINVALID},
        {"1 2", dbINVALID},
        {"(1", dbINVALID},
        {"1 +", dbINVALID},
        {"[]", dbINVALID},
        {"sta =~ 'A'", dbINVALID},
        {"sta =~   /A\\/B/", dbBOOLEAN},
        {"now", dbINVALID},
        {"now()", dbTIME},
        {"a = 1", dbINVALID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile(c.text), c.type) << c.text;
        // The invalid cases log messages, and the log ends the process when it is full, so it is
        // emptied after each case.
        elog_clear();
    }
    // The type alone would not show where the text was cut or whether the dot joined two strings,
    // so these look at the trees.
    EXPECT_EQ(show("1\n+2"), " 1 ");
    EXPECT_EQ(show("sta.chan"), " sta.chan ");
    EXPECT_EQ(show("sta . chan"), " sta  chan  . ");
}

TEST_F(ExprCompile, ErrorGoldens)
{
    // The text after "in" ends where the scanner had read to. For nosuch + 1 it had taken the plus
    // as its next token but not the 1. Errors that carry a reason start with "eval :", while
    // operands with no fitting conversion give the plain "could not be compiled" message.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"nosuch + 1", "eval : field 'nosuch' not found in database. near '+' in 'nosuch +'\n"},
        {"nosuch := 1", "eval : field 'nosuch' not found in table 'wfdisc' near '' in 'nosuch := 1'\n"},
        {"lat := 1", "eval : field 'lat' not found in table 'wfdisc' near '' in 'lat := 1'\n"},
        {"sqrt(1, 2)", "eval : sqrt: wrong number of arguments -- want 1, got 2 near '' in 'sqrt(1, 2)'\n"},
        {"nofunc(1)", "eval : function not recognized: 'nofunc' near '' in 'nofunc(1)'\n"},
        {"sta < NULL",
         "eval : The only relational operators allowed with NULL are '==' and '!='. near '' in 'sta < NULL'\n"},
        {"1 == NULL", "eval : first operand of expression using NULL must be a field near '' in '1 == NULL'\n"},
        {"- sta", "eval : bad unary minus sign near '' in '- sta'\n"},
        {"-time", "eval : bad unary minus sign near '' in '-time'\n"},
        {"sta =~ /a(/", "Pattern did not compile: "},
        {"patsub(sta, chan, 'x')", "eval : pattern in patsub must be string near '' in 'chan, 'x')'\n"},
        {"patsub(sta, 'a(', 'x')", "Pattern did not compile: "},
        {"1 +", "eval : syntax error near '' in '1 +'\n"},
        {"(1 + 2))", "eval : syntax error near ')' in '(1 + 2))'\n"},
        {"NULL == sta", "Expression could not be compiled: NULL == sta\n"},
        {"'a' + 'b'", "Expression could not be compiled: 'a' + 'b'\n"},
        {"(sta =~ /A/) + 1.5", "Expression could not be compiled: (sta =~ /A/) + 1.5\n"},
    };
    for (const auto &c : cases) {
        elog_clear();
        EXPECT_EQ(compile(c.text), dbINVALID) << c.text;
        // The regular-expression compiler may log its own reason first.
        const std::string log = logged();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.text << "\n" << log;
    }
}

TEST_F(ExprCompile, ErrorContextRule)
{
    // Ten characters before the read position, extended back over a word up to 24.
    compile("nsamp + 1 + abcdefghijklmnopqrstuvwxyz + 3");
    // The word has 26 letters, too many to show whole. The limit of 24 characters leaves room for
    // its last 22, from e to z, then the blank and the plus.
    EXPECT_EQ(logged(), "eval : field 'abcdefghijklmnopqrstuvwxyz' not found in database. near '+' in "
                        "'efghijklmnopqrstuvwxyz +'\n");
}

TEST_F(ExprCompile, FieldTypesAndWantedType)
{
    EXPECT_EQ(compile("sta"), dbSTRING);
    EXPECT_EQ(compile("time"), dbTIME);
    EXPECT_EQ(compile("jdate"), dbYEARDAY);
    EXPECT_EQ(compile("nsamp"), dbINTEGER);
    EXPECT_EQ(compile("samprate"), dbREAL);
    // The own type is returned; the tree is converted to the wanted one.
    EXPECT_EQ(compile("nsamp", dbSTRING), dbINTEGER);
    EXPECT_EQ(compile("sta =~ /A/", dbREAL), dbBOOLEAN);
    EXPECT_EQ(compile("time", dbBOOLEAN), dbTIME);
    // Type 8 has no conversion: refused cleanly (no table read out of bounds).
    EXPECT_EQ(compile("nsamp", 8), dbINVALID);
    EXPECT_NE(logged().find("Expression could not be compiled: nsamp\n"), std::string::npos);
    // Type 9 ends the process instead of returning an error, so this call has to run in a child.
    EXPECT_EXIT(compile("nsamp", 9), testing::ExitedWithCode(1), "Bad type 9 in ex_to_type");
}

TEST_F(ExprCompile, Functions)
{
    // With two arguments max is the larger of two numbers and not an aggregate. The result is real
    // even when both arguments are integers.
    EXPECT_EQ(compile("max(1, 2)"), dbREAL);
    EXPECT_EQ(compile("min(nsamp, 2)"), dbREAL);
    EXPECT_EQ(compile("epoch(jdate)"), dbTIME);
    EXPECT_EQ(compile("yearday(time)"), dbYEARDAY);
    EXPECT_EQ(compile("strtime(time) . 'x'"), dbSTRING);
    EXPECT_EQ(compile("date2e(2000, 2, 1, 3600)"), dbTIME);
    EXPECT_EQ(compile("patsub(sta, 'A', 'B')"), dbSTRING);
    // Fixes the numbers that eqfunct gives to two names, so inserting a function in the middle of
    // its list would fail here. An unknown name gives -1, and upper and lower case count as
    // different.
    EXPECT_EQ(eqfunct("patsub"), 40);
    EXPECT_EQ(eqfunct("%MAX"), 50);
    EXPECT_EQ(eqfunct("Max"), -1);
    // "%" names cannot be written.
    EXPECT_EQ(compile("%MAX(1)"), dbINVALID);
}

TEST_F(ExprCompile, DeepNestingIsRefused)
{
    // Deep input must be refused with a message rather than exhaust the program's stack. The test
    // tries three shapes: brackets, repeated minus signs and a long sum.
    const std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(compile(parens), dbINVALID);
    EXPECT_NE(logged().find("yacc stack overflow"), std::string::npos);
    elog_clear();
    std::string minus(100000, '-');
    EXPECT_EQ(compile(minus + "1"), dbINVALID);
    elog_clear();
    // This sum has no brackets, but + groups to the left, so its tree would be 100000 levels deep.
    // It is refused with the same message as the nested brackets.
    std::string chain = "1";
    for (int i = 0; i < 100000; i++)
        chain += "+1";
    EXPECT_EQ(compile(chain), dbINVALID);
    EXPECT_NE(logged().find("yacc stack overflow"), std::string::npos);
    // Ordinary depths are fine.
    std::string ok = std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(compile(ok), dbINTEGER);
}

TEST_F(ExprCompile, LiteralLimit)
{
    // The quotes do not count: 3999 characters between them are accepted and 4000 are not. A
    // regular expression between slashes falls under the same limit.
    EXPECT_EQ(compile("'" + std::string(3999, 'x') + "'"), dbSTRING);
    EXPECT_EQ(compile("'" + std::string(4000, 'x') + "'"), dbINVALID);
    EXPECT_NE(logged().find("Literal longer than 3999 characters in expression\n"), std::string::npos);
    elog_clear();
    EXPECT_EQ(compile("sta =~ /" + std::string(5000, 'x') + "/"), dbINVALID);
    EXPECT_NE(logged().find("Literal longer than"), std::string::npos);
}

TEST_F(ExprCompile, Includes)
{
    // The / operator of the directory binds tighter than +, so the path is built first and then
    // added to the text. The three files form a chain: starting at two there is one include inside
    // another, which is allowed, and starting at one there are two.
    dir.write("one", "1 + @" + dir / "two");
    dir.write("two", "2 * @" + dir / "three");
    dir.write("three", "3");
    dir.write("plain", "nsamp\n+ 100");
    EXPECT_EQ(show("@" + dir / "two"), " 2  3  * ");
    // The newline after nsamp ends the expression, so both the "+ 100" in the file and the "> 0"
    // after the include are dropped.
    EXPECT_EQ(show("@" + dir / "plain" + " > 0"), " nsamp "); // the file's newline ends it
    EXPECT_EQ(compile("@" + dir / "one"), dbINVALID);
    // Searching backwards from position 0 can match just at the start, so this demands that the
    // nesting message comes first in the log.
    EXPECT_EQ(logged().rfind("Includes nested more than 1 deep\n", 0), 0u) << logged();
    elog_clear();
    EXPECT_EQ(compile("@" + dir / "missing"), dbINVALID);
    EXPECT_NE(logged().find("Couldn't open '" + dir / "missing" + "' to include at line 1\n"), std::string::npos);
    elog_clear();
    // The include buffer is a limit, and devices are not read without end.
    dir.write("long", std::string(16384, ' ') + "1");
    EXPECT_EQ(compile("@" + dir / "long"), dbINVALID);
    EXPECT_NE(logged().find("is longer than 16384 bytes\n"), std::string::npos);
    elog_clear();
    // This device never reaches an end of file, so the call returns only if reading stops at the
    // buffer's limit.
    EXPECT_EQ(compile("@/dev/zero"), dbINVALID);
    elog_clear();
    // 16383 blanks and the digit make exactly 16384 bytes, the largest file that fits; the one
    // above was a byte longer.
    dir.write("full", std::string(16383, ' ') + "1");
    EXPECT_EQ(compile("@" + dir / "full"), dbINTEGER);
    // "@" alone is a character of no token.
    EXPECT_EQ(compile("@ x"), dbINVALID);
}

TEST_F(ExprCompile, SafeModeRefusesProgramsAndIncludes)
{
    dir.write("inc", "1");
    ExprNode *tree = nullptr;
    EXPECT_EQ(dbex_compile_safe(wfdisc, ("@" + dir / "inc").c_str(), &tree, 0), dbINVALID);
    EXPECT_EQ(tree, nullptr);
    EXPECT_NE(logged().find("Include files are not allowed in this expression"), std::string::npos);
    elog_clear();
    // Covers a program with an argument, the form with a bar, and a program inside a larger
    // expression. The refusal comes while compiling, before anything could be run.
    for (const char *text : {"[\"touch\" \"/tmp/x\"]", "[| \"ls\"]", "sta . [\"id\"]"}) {
        EXPECT_EQ(dbex_compile_safe(wfdisc, text, &tree, 0), dbINVALID) << text;
        EXPECT_NE(logged().find("Program runs are not allowed in this expression\n"), std::string::npos);
        elog_clear();
    }
    EXPECT_EQ(dbex_compile_safe(wfdisc, "sta . chan", &tree, 0), dbSTRING);
    dbex_free(tree);
    // The ordinary compiler accepts both.
    EXPECT_EQ(compile("[\"echo\" sta]"), dbSTRING);
    EXPECT_EQ(compile("[| \"echo\"]"), dbSTRING);
}

TEST_F(ExprCompile, IsExpression)
{
    // The function gets no database, so it judges the characters alone: letters, digits, dots and
    // underscores make a plain name, a blank or an operator makes an expression. Whether a field
    // of that name exists does not matter.
    EXPECT_EQ(dbis_expression("origin.lat"), 0);
    EXPECT_EQ(dbis_expression("sta_1"), 0);
    EXPECT_EQ(dbis_expression(""), 0);
    EXPECT_EQ(dbis_expression("lat + 1"), 1);
    EXPECT_EQ(dbis_expression("a-b"), 1);
}

TEST_F(ExprCompile, ShowParts)
{
    testing::internal::CaptureStdout();
    // Types 0 to 7 have names; 8 and -102 stand for values outside that range and print as
    // unknown.
    for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8, -102})
        exshow_type(t);
    int32_t i = 1;
    exshow_immediate(&i, dbBOOLEAN);
    i = 0;
    exshow_immediate(&i, dbBOOLEAN);
    double d = 0.0;
    exshow_immediate(&d, dbTIME);
    const char *s = "txt";
    // The function takes the address of the cell, and for a string the cell holds a pointer, so
    // the address of s is passed and not s itself.
    exshow_immediate(&s, dbSTRING);
    int32_t code = 25;
    // The same code is shown under two kinds: 102 is read as an operator, and 25 is not a known
    // one, while 107 is no kind at all. Both must print a message and return instead of ending the
    // program.
    exshow_value(&code, 102, 1);
    exshow_value(&code, 107, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(invalid)(boolean)(integer)(real)(time)(yearday)(string)(regexp)(**UNKNOWN**)(**UNKNOWN**)"
              " true  false   1/01/1970   0:00:00.000  \"txt\"  unknown operator ** Error: Unknown kind 107 in "
              "node!!\n");
}

} // namespace
