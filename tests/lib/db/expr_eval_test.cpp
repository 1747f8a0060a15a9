// Expression evaluation: arithmetic, conversions, fields, assignments, failures, programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "coords.h"
#include "db.h"
#include "elog.h"
#include "expr_internal.hpp"
#include "testutil.hpp"

namespace {

using vorn_test::logged;

// Each test works on its own copy of the database in a temporary directory, so rows changed by one
// test are never seen by another.
struct ExprEval : ::testing::Test {
    vorn_test::TempDir dir;
    Dbptr db{};
    Dbptr wf{};

    // The database is opened "r+" because some tests assign to fields. The log is cleared first,
    // so logged() shows only what happened since this call. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override
    {
        elog_clear();
        for (const char *f : {"exdb", "exdb.wfdisc", "exdb.site"})
            dir.write(f, vorn_test::read_file(std::string(VORN_TEST_DATA) + "/expr/" + f));
        ASSERT_EQ(dbopen((dir / "exdb").c_str(), "r+", &db), 0) << logged();
        wf = dblookup(db, nullptr, "wfdisc", nullptr, nullptr);
        // Tests that hand wf straight to dbex_eval therefore read the first row.
        wf.record = 0;
    }
    void TearDown() override { dbclose(db); }

    // The start value -999 differs from the codes the tests expect (0, 1 and dbINVALID, which is
    // -102), so a return code that was never set stands out.
    struct Result {
        int rc = -999;
        int type = -999;
        int32_t i = 0;
        double d = 0;
        std::string s;
    };

    // Compiles against wfdisc, evaluates on one row and copies the result out by its compiled
    // type. Fields are written only when assign is non-zero.
    Result eval(const std::string &text, int record = 0, int assign = 0)
    {
        Result r;
        ExprNode *tree = nullptr;
        r.type = dbex_compile(wf, text.c_str(), &tree, 0);
        // After a failed compile there is nothing to evaluate: rc stays -999 and the negative type
        // tells the caller why.
        if (r.type < 0)
            return r;
        Dbptr row = wf;
        row.record = record;
        union {
            int32_t i;
            double d;
            char *s;
        } cell;
        cell.d = 0;
        r.rc = dbex_eval(row, tree, assign, &cell);
        // The compiled type decides which union member was written. Booleans, integers and
        // yeardays all come back through the 32-bit member.
        if (r.type == dbREAL || r.type == dbTIME)
            r.d = cell.d;
        else if (r.type == dbSTRING) {
            // The string belongs to the caller and must be freed, also after a failed evaluation,
            // which delivers an error text here.
            r.s = cell.s;
            std::free(cell.s);
        } else
            r.i = cell.i;
        dbex_free(tree);
        return r;
    }
};

// The return code is the truth of the value: 1 for non-zero, 0 for zero. The table also fixes
// precedence and grouping: "- 2 ^ 2" is (-2)^2 = 4, "2 ^ 3 ^ 2" is 8^2 = 64, and "3 > 2 > 1"
// compares 1 > 1 and gives 0. 65536 * 65536 is 2^32, which wraps to 0 and so is false.
TEST_F(ExprEval, IntegerArithmetic)
{
    const struct {
        const char *text;
        int32_t value;
        int rc;
    } cases[] = {
        {"1 < 2", 1, 1},
        {"0 || 0", 0, 0},
        {"1 || lat", -1, 1}, // lat is no wfdisc field: never read
        {"0 || 5", 5, 1},
        {"0 && 1", 0, 0},
        {"3 && 4", 4, 1},
        {"7 / 2", 3, 1},
        {"-7 / 2", -3, 1},
        {"-7 % 3", -1, 1},
        {"7 % -3", 1, 1},
        {"2 ^ 10", 1024, 1},
        {"2 ^ -1", 1, 1},
        {"5 ^ 0", 1, 1},
        {"- 2 ^ 2", 4, 1},
        {"2 ^ 3 ^ 2", 64, 1},
        {"2147483647 + 1", INT32_MIN, 1},
        {"-2147483647 - 2", INT32_MAX, 1},
        {"65536 * 65536", 0, 0},
        {"3 ^ 2000000000", 632360961, 1}, // by squaring, wrapping: fast
        {"(-2147483647 - 1) / -1", INT32_MIN, 1},
        {"(-2147483647 - 1) % -1", 0, 0},
        {"1 ? 2 : 3", 2, 1},
        {"0 ? 2 : 3", 3, 1},
        {"'12abc' + 1", 13, 1},
        {"1 < 2 < 3", 1, 1},
        {"3 > 2 > 1", 0, 0},
    };
    for (const auto &c : cases) {
        const Result r = eval(c.text);
        EXPECT_EQ(r.i, c.value) << c.text;
        EXPECT_EQ(r.rc, c.rc) << c.text;
    }
}

TEST_F(ExprEval, DivisionByZeroFails)
{
    // The third text has a divisor known only from the row: wfid is 1 on record 0, so wfid - 1 is
    // zero at evaluation, not at compilation.
    for (const char *text : {"1 / 0", "1 % 0", "nsamp / (wfid - 1)"}) {
        elog_clear();
        const Result r = eval(text);
        EXPECT_EQ(r.rc, dbINVALID) << text;
        // INT32_MIN is also a valid result, as in "2147483647 + 1", so only the return code tells
        // a failure from a value.
        EXPECT_EQ(r.i, INT32_MIN) << text;
        EXPECT_NE(logged().find("by zero"), std::string::npos) << text;
    }
    // Reals follow IEEE arithmetic.
    EXPECT_EQ(eval("1.0 / 0").d, HUGE_VAL);
    // Infinity is not zero, so the result counts as true.
    EXPECT_EQ(eval("1.0 / 0").rc, 1);
}

// The remainder of reals takes the sign of the divisor, unlike that of integers: -7.0 % 3.0 is -7
// + 9 = 2, while -7 % 3 is -1. Angles are in degrees. 12345678901 does not fit 32 bits and is
// handled as a real.
TEST_F(ExprEval, RealArithmetic)
{
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"-7.0 % 3.0", 2.0},
        {"7.0 % -3.0", -2.0},
        {"2.0 ^ 0.5", std::sqrt(2.0)},
        {"1.5 * 2", 3.0},
        {"7 / 2.0", 3.5},
        {"-2.5", -2.5},
        {"12345678901 + 1", 12345678902.0},
        {"'2.5x' * 2", 5.0},
        {"sin(30)", 0.5},
        {"atan(1, 1)", 45.0},
        {"int(-2.7)", -2.0},
        {"sign(-3)", -1.0},
        {"sign(0)", 0.0},
        {"abs(-3)", 3.0},
        {"floor(-2.5) + ceil(2.1)", 0.0},
        {"max(3, 5)", 5.0},
        {"min(3, 5)", 3.0},
        {"sqrt(16) + exp(0) + log(1) + log10(100)", 7.0},
        {"cos(60) + tan(45)", 1.5},
    };
    for (const auto &c : cases) {
        const Result r = eval(c.text);
        // Only real and time results fill r.d, so a case that compiled to an integer would show 0
        // here and fail wherever another value is expected. The tolerance covers rounding in the
        // trigonometric and logarithmic functions.
        EXPECT_NEAR(r.d, c.value, 1e-12) << c.text;
    }
}

// Integer operators checked against a 64-bit oracle with C semantics and wrap-around.
TEST_F(ExprEval, RandomIntegerDifferential)
{
    std::mt19937 gen(12345);
    // INT32_MIN is left out because INT32_MIN / -1 would overflow in the 32-bit division of the
    // oracle below. Its digits, 2147483648, would not fit a 32-bit literal either.
    std::uniform_int_distribution<int32_t> any(INT32_MIN + 1, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-9, 9);
    const char *ops[] = {"+", "-", "*", "/", "%"};
    // The periods 2, 3 and 5 share no factor, so every operator meets every mix of small and
    // full-range operands within 30 rounds.
    for (int k = 0; k < 400; k++) {
        const int32_t a = k % 2 ? any(gen) : small(gen);
        const int32_t b = k % 3 ? any(gen) : small(gen);
        const int op = k % 5;
        // C++ leaves division by zero undefined, so the oracle has no answer for it.
        // DivisionByZeroFails covers that case.
        if (b == 0 && op >= 3)
            continue;
        int64_t want;
        switch (op) {
        case 0: want = static_cast<int64_t>(a) + b; break;
        case 1: want = static_cast<int64_t>(a) - b; break;
        case 2: want = static_cast<int64_t>(a) * b; break;
        case 3: want = a / b; break;
        default: want = a % b; break;
        }
        // The parentheses keep a negative operand's sign apart from the operator, as in (5) -
        // (-3).
        const std::string text = "(" + std::to_string(a) + ") " + ops[op] + " (" + std::to_string(b) + ")";
        // The cast through uint32_t keeps the low 32 bits, which is the wrap-around: 2147483648
        // becomes -2147483648.
        EXPECT_EQ(eval(text).i, static_cast<int32_t>(static_cast<uint32_t>(want))) << text;
    }
}

// Record 0 holds time 907200000 and jdate 1998274, day 274 of 1998, which is the same 1 October at
// midnight. Most expectations rest on this pair.
TEST_F(ExprEval, Conversions)
{
    // yearday to time and to real
    EXPECT_EQ(eval("jdate * 1.0").d, 1998274.0);
    EXPECT_EQ(eval("jdate + 0.0").d, 907200000.0); // yearday + real is a time
    EXPECT_EQ(eval("epoch(2000032)").d, 949363200.0);
    EXPECT_EQ(eval("str2epoch('2000-02-01')").d, 949363200.0);
    EXPECT_EQ(eval("time > jdate").i, 0); // the yearday as a time is the start of its day
    EXPECT_EQ(eval("time == jdate").i, 1);
    EXPECT_EQ(eval("yearday(time)").i, 1998274);
    // numbers to strings
    EXPECT_EQ(eval("nsamp . ''").s, "144000");
    EXPECT_EQ(eval("samprate . ''").s, "40");
    EXPECT_EQ(eval("(1 < 2) . ''").s, "true");
    EXPECT_EQ(eval("(1 > 2) . ''").s, "false");
    EXPECT_EQ(eval("time . ''").s, "10/01/1998   0:00:00.000");
    EXPECT_EQ(eval("strdate(time)").s, "10/01/1998");
    // strings to numbers and times
    EXPECT_EQ(eval("'42' + 0").i, 42);
    EXPECT_EQ(eval("'abc' + 0").i, 0);
    // Text beyond the integer range stops at the limit, whereas integer arithmetic wraps.
    EXPECT_EQ(eval("'99999999999' + 0").i, INT32_MAX);
    EXPECT_EQ(eval("time == '1998274'").i, 1);
    // reals to integers: floor
    EXPECT_EQ(eval("nsamp == 144000.9").i, 0);
    EXPECT_EQ(eval("2 * 3.5 + 1").d, 8.0);
    // the truth of strings
    EXPECT_EQ(eval("''").rc, 0);
    EXPECT_EQ(eval("'x'").rc, 1);
    EXPECT_EQ(eval("'' || 0").i, 0);
    EXPECT_EQ(eval("'x' && 1").i, 1);
}

TEST_F(ExprEval, RealToIntegerOutOfRange)
{
    // NaN and values beyond 32 bits have no integer: the evaluation fails.
    ExprNode *tree = nullptr;
    // An assignment has the type of its field, so the real on the right must be converted to an
    // integer. With assign 0 the row itself is left alone.
    ASSERT_EQ(dbex_compile(wf, "nsamp := 0.0 / 0.0", &tree, 0), dbINTEGER);
    int32_t v = 0;
    EXPECT_EQ(dbex_eval(wf, tree, 0, &v), dbINVALID);
    EXPECT_EQ(v, INT32_MIN);
    dbex_free(tree);
    ASSERT_EQ(dbex_compile(wf, "nsamp := 1e10", &tree, 0), dbINTEGER);
    EXPECT_EQ(dbex_eval(wf, tree, 0, &v), dbINVALID);
    dbex_free(tree);
}

TEST_F(ExprEval, Fields)
{
    EXPECT_EQ(eval("sta", 2).s, "ABC"); // "  ABC " stripped
    EXPECT_EQ(eval("sta . chan").s, "AAKBHZ");
    EXPECT_EQ(eval("sta =~ /AB/", 2).i, 0); // the whole text must match
    EXPECT_EQ(eval("sta =~ /ABC/", 2).i, 1);
    EXPECT_EQ(eval("sta !~ /A.*/", 0).i, 0);
    EXPECT_EQ(eval("sta =~ /A|AAK/", 0).i, 0); // leftmost-first alternation
    // The span is 3599.975 s at 40 samples a second, giving 143999 intervals and so 144000
    // samples. Without the + 1 the next line compares 143999 with 144000.
    EXPECT_NEAR(eval("(endtime - time) * samprate + 1", 0).d, 144000.0, 1e-6);
    EXPECT_EQ(eval("(endtime - time) * samprate > nsamp", 0).i, 0);
    EXPECT_EQ(eval("commid == NULL").i, 1);
    EXPECT_EQ(eval("sta != NULL").i, 1);
    EXPECT_EQ(eval("wfid", 1).i, 2);
    EXPECT_EQ(eval("wfdisc.chan", 1).s, "BHN");
    // Only the first match is replaced: AAK becomes BAK, not BBK.
    EXPECT_EQ(eval("patsub(sta, 'A', 'B')").s, "BAK");
}

// A string field against a literal is compared in place: it must order exactly as the
// stripped text does under strcmp, and agree with the mirrored form, which reads the field.
TEST_F(ExprEval, StringFieldAgainstLiteral)
{
    const char *values[] = {"ABC", "  ABC", "AB", "ABCD", "", "abc", "A C"};
    // The byte 0xe9 shows that bytes compare as unsigned, as in strcmp, so "A\xe9" sorts after
    // "ABC". The blanks in " ABC" and "ABC " count, because only the field is stripped, not the
    // literal.
    const char *literals[] = {"ABC", "AB", "ABCD", " ABC", "ABC ", "", "B", "A\xe9", "A C"};
    struct Op {
        // The mirror is the operator that gives the same answer with the operands exchanged: a < b
        // holds exactly when b > a does.
        const char *op, *mirror;
        bool (*holds)(int);
    } ops[] = {
        {"==", "==", [](int c) { return c == 0; }}, {"!=", "!=", [](int c) { return c != 0; }},
        {"<", ">", [](int c) { return c < 0; }},    {"<=", ">=", [](int c) { return c <= 0; }},
        {">", "<", [](int c) { return c > 0; }},    {">=", "<=", [](int c) { return c >= 0; }},
    };
    for (const char *v : values) {
        Dbptr row = wf;
        ASSERT_EQ(dbputv(row, nullptr, "sta", v, nullptr), 0) << logged();
        std::string stripped = v;
        stripped.erase(0, stripped.find_first_not_of(' ') == std::string::npos ? stripped.size()
                                                                               : stripped.find_first_not_of(' '));
        while (!stripped.empty() && stripped.back() == ' ')
            stripped.pop_back();
        for (const char *l : literals)
            for (const Op &o : ops) {
                const int c = std::strcmp(stripped.c_str(), l);
                const std::string quoted = std::string("\"") + l + "\"";
                const Result direct = eval("sta " + std::string(o.op) + " " + quoted);
                const Result mirrored = eval(quoted + " " + o.mirror + " sta");
                // The return code is checked against strcmp, the value against the mirrored form,
                // so an error shared by both forms is still caught.
                EXPECT_EQ(direct.rc, o.holds(c) ? 1 : 0) << "'" << v << "' " << o.op << " '" << l << "'";
                EXPECT_EQ(direct.i, mirrored.i) << "'" << v << "' " << o.op << " '" << l << "'";
            }
    }
    // A field the row's table lacks fails the evaluation with one message.
    ExprNode *tree = nullptr;
    // chan is a wfdisc field, so this compiles. The missing field can only show when a site row is
    // evaluated.
    ASSERT_EQ(dbex_compile(wf, "chan == \"BHZ\"", &tree, 0), dbBOOLEAN);
    Dbptr site = dblookup(db, nullptr, "site", nullptr, nullptr);
    site.record = 0;
    elog_clear();
    int32_t cell = 7;
    EXPECT_EQ(dbex_eval(site, tree, 0, &cell), dbINVALID);
    EXPECT_EQ(logged(), "no field chan in table site.\n");
    dbex_free(tree);
}

TEST_F(ExprEval, FieldCacheFollowsTheTable)
{
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(wf, "sta . ':' . lat", &tree, 0), dbSTRING);
    // Compiled against wfdisc (lat exists in the schema); evaluated against site rows.
    Dbptr site = dblookup(db, nullptr, "site", nullptr, nullptr);
    for (int rec = 0; rec < 2; rec++) {
        site.record = rec;
        char *s = nullptr;
        EXPECT_EQ(dbex_eval(site, tree, 0, &s), 1);
        EXPECT_EQ(std::string(s), rec == 0 ? "AAK:42.639" : "ANMO:34.946");
        std::free(s);
    }
    // On wfdisc lat is no field: every row fails.
    char *s = nullptr;
    // The tree has just worked on site, so a field position remembered from there must not be used
    // for wfdisc.
    EXPECT_EQ(dbex_eval(wf, tree, 0, &s), dbINVALID);
    EXPECT_STREQ(s, "**Invalid expression**");
    std::free(s);
    dbex_free(tree);
}

TEST_F(ExprEval, Assignments)
{
    // Not allowed: the value only.
    Result r = eval("time := 0.5", 0, 0);
    EXPECT_EQ(r.d, 0.5);
    EXPECT_EQ(eval("time", 0).d, 907200000.0);
    // Allowed: the row changes.
    r = eval("nsamp := nsamp * 2", 0, 1);
    EXPECT_EQ(r.i, 288000);
    // A second evaluation reads the row again, which shows that the field was written and not just
    // the value returned.
    EXPECT_EQ(eval("nsamp", 0).i, 288000);
    EXPECT_EQ(eval("chan := 'LHZ'", 1, 1).s, "LHZ");
    EXPECT_EQ(eval("chan", 1).s, "LHZ");
    EXPECT_EQ(eval("calib := NULL", 0, 1).d, 0.0);
    EXPECT_EQ(eval("calib", 0).d, 0.0);
    // A value the field cannot hold is an error.
    elog_clear();
    // The number has ten digits and the nsamp field is eight characters wide.
    r = eval("nsamp := 2147483647", 0, 1);
    EXPECT_EQ(r.rc, dbINVALID);
    EXPECT_NE(logged().find("can't ASSIGN 2147483647 to nsamp\n"), std::string::npos) << logged();
}

TEST_F(ExprEval, FailureValues)
{
    Dbptr bad = wf;
    // The table has no such record, so every field read fails, and each type below delivers its
    // own failure value.
    bad.record = 99;
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(wf, "sta", &tree, 0), dbSTRING);
    char *s = nullptr;
    EXPECT_EQ(dbex_eval(bad, tree, 0, &s), dbINVALID);
    EXPECT_STREQ(s, "**Invalid expression**");
    std::free(s);
    dbex_free(tree);
    ASSERT_EQ(dbex_compile(wf, "time + 1", &tree, 0), dbTIME);
    double d = 0;
    EXPECT_EQ(dbex_eval(bad, tree, 0, &d), dbINVALID);
    EXPECT_EQ(d, HUGE_VAL);
    dbex_free(tree);
    ASSERT_EQ(dbex_compile(wf, "nsamp", &tree, 0), dbINTEGER);
    int32_t i = 0;
    EXPECT_EQ(dbex_eval(bad, tree, 0, &i), dbINVALID);
    EXPECT_EQ(i, INT32_MIN);
    dbex_free(tree);
}

TEST_F(ExprEval, EvalStrAndTypeNames)
{
    double d = 0;
    // dbex_evalstr returns the type of the result, not its truth as dbex_eval does.
    EXPECT_EQ(dbex_evalstr(wf, "samprate * 2", &d), dbREAL);
    EXPECT_EQ(d, 80.0);
    EXPECT_EQ(dbex_evalstr(wf, "1 +", &d), dbINVALID);
    elog_clear();
    int32_t i;
    EXPECT_EQ(dbex_evalstr(wf, "1 / 0", &i), dbINVALID);
    EXPECT_NE(logged().find("Couldn't evaluate '1 / 0'\n"), std::string::npos);
    const struct {
        int type;
        const char *name;
    } names[] = {{1, "dbBOOLEAN"}, {2, "dbINTEGER"}, {3, "dbREAL"}, {4, "dbTIME"}, {5, "dbYEARDAY"},
                 {6, "dbSTRING"},  {7, "regular expression"}, {-102, "dbINVALID"}, {9, "** Unknown **"},
                 {0, "** Unknown **"}};
    for (const auto &n : names)
        EXPECT_STREQ(dbtypename(n.type), n.name);
    elog_clear();
    badconvert(1, 3);
    EXPECT_EQ(logged(), "Bad conversion (compile error) from dbBOOLEAN to dbREAL\n");
    // The one pair without a conversion rule still carries the number.
    EXPECT_EQ(eval("(1 < 2) * 2.5").d, 2.5);
}

TEST_F(ExprEval, TimeFunctions)
{
    EXPECT_EQ(eval("date2e(2000, 2, 1, 3600)").d, 949363200.0 + 3600.0);
    EXPECT_EQ(eval("strtime(0)").s, " 1/01/1970   0:00:00.000");
    EXPECT_EQ(eval("date2e(2000, 13, 1, 0)").rc, dbINVALID);
    EXPECT_EQ(eval("date2e(0.0/0.0, 1, 1, 0)").rc, dbINVALID);
    const double t = eval("now()").d;
    // The clock moves on between the two calls, hence the wide tolerance.
    EXPECT_NEAR(t, now(), 5.0);
    // The result of 1103 characters comes back whole, though program output is cut at 1024 in
    // ProgramRuns.
    EXPECT_EQ(eval("patsub(sta . 'x', 'x', '" + std::string(1100, 'y') + "')").s, "AAK" + std::string(1100, 'y'));
}

TEST_F(ExprEval, ProgramRuns)
{
    // The newline that echo writes at the end is not part of the value.
    EXPECT_EQ(eval("[\"echo\" \"hello\"]").s, "hello");
    EXPECT_EQ(eval("[\"echo\" sta chan]").s, "AAK BHZ");
    // printf writes 3000 zeros, of which the first 1024 are kept.
    const Result big = eval("[\"printf\" \"%03000d\" \"0\"]");
    EXPECT_EQ(big.s, std::string(1024, '0'));
    // The child reads an empty input.
    EXPECT_EQ(eval("[\"cat\"]").s, "");
    // A program that cannot be started fails the evaluation.
    elog_clear();
    const Result missing = eval("[\"no_such_program_xyz\" \"a\"]");
    EXPECT_EQ(missing.rc, dbINVALID);
    EXPECT_EQ(missing.s, "**Invalid expression**");
    EXPECT_NE(logged().find("Couldn't exec no_such_program_xyz\n"), std::string::npos);
    // A non-zero exit is reported, the output kept.
    elog_clear();
    const Result failing = eval("[\"ls\" \"/no/such/dir\"] . ''");
    EXPECT_EQ(failing.rc, 1);
    EXPECT_NE(logged().find("ls exited with status"), std::string::npos);
    // The pipe form has no value.
    const Result pipe = eval("[| \"echo\" \"x\"]");
    EXPECT_EQ(pipe.rc, dbINVALID);
    EXPECT_EQ(pipe.s, "**Invalid expression**");
}

// The child's failure message is the program's output, and the parent's unflushed
// standard output is not written a second time by the child.
TEST_F(ExprEval, ExecFailureDoesNotDuplicateBufferedOutput)
{
    ExprNode *tree = nullptr;
    ASSERT_EQ(dbex_compile(wf, "[\"no_such_program_xyz\"]", &tree, 0), dbSTRING);
    testing::internal::CaptureStdout();
    std::fputs("PARENT-BUFFER", stdout); // held in the stdio buffer
    // eval_node is called directly because dbex_eval would replace the value of a failed
    // evaluation with its own error text. The state then has to be set up and cleaned up here.
    vorn::db::expr::EvalState st;
    st.row = wf;
    st.assign = 0;
    st.errors = 0;
    ExValue v;
    vorn::db::expr::eval_node(tree, st, v);
    // The value is copied before the loop below frees the strings held in st.temps, since v.s may
    // point to one of them.
    const std::string value = v.s;
    for (char *s : st.temps)
        std::free(s);
    // The parent's buffer must reach the captured stream before it is read. A child that flushed
    // its inherited copy would make the text appear twice.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PARENT-BUFFER");
    EXPECT_EQ(value, "Couldn't exec no_such_program_xyz");
    EXPECT_EQ(st.errors, 1);
    dbex_free(tree);
}

} // namespace
