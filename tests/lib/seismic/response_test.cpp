// Responses: the stage list, the file format (reading strictly, writing byte-exact), evaluation,
// accessors and the by-reference entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "elog.h"
#include "response.h"

namespace {

std::string fixture(const char *name)
{
    return std::string(VORN_TEST_DATA) + "/response/" + name;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file holding text, removed with the test object.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &text)
    {
        // mkstemp replaces the six X's in the buffer it is given, so the template must be
        // writable, and path can be set only after the call.
        std::string tmpl = testing::TempDir() + "respXXXXXX";
        int fd = mkstemp(tmpl.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        path = tmpl;
    }
    ~TempFile() { unlink(path.c_str()); }
};

Response *read_path(const std::string &path, int *result)
{
    FILE *fp = std::fopen(path.c_str(), "r");
    EXPECT_NE(fp, nullptr) << path;
    // Neither null nor a real Response, so the tests that expect nullptr after a failure pass only
    // if read_response has stored null itself.
    Response *rp = reinterpret_cast<Response *>(1);
    *result = read_response(fp, &rp);
    std::fclose(fp);
    return rp;
}

std::string written(Response *rp, int *result = nullptr)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    int r = write_response(fp, rp);
    // buf and len are sure to be current only after a flush or close, so the stream is closed
    // before they are read. The buffer comes from malloc and is freed here.
    std::fclose(fp);
    if (result != nullptr)
        *result = r;
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Every message held in the error log, in order.
std::string held_messages()
{
    Tbl *msgs = nullptr;
    elog_query(ELOG_TBL, 0, &msgs);
    std::string all;
    for (int i = 0; msgs != nullptr && i < maxtbl(msgs); ++i)
        all += static_cast<Elog_msg *>(gettbl(msgs, i))->msg;
    return all;
}

const Fir *fir_at(Response *rp, int i)
{
    return static_cast<const Fir *>(rp->groups[i].data);
}

}  // namespace

// Canonical files read back and write out byte for byte.
TEST(Response, FixturesRoundTripByteExact)
{
    const struct {
        const char *file;
        int nstages;
    } cases[] = {
        {"broadband.resp", 1}, {"short_fir.resp", 1}, {"table.resp", 1},
        {"ziir.resp", 1},      {"multistage.resp", 5}, {"xcheck.resp", 4},
    };
    for (const auto &c : cases) {
        int r;
        Response *rp = read_path(fixture(c.file), &r);
        ASSERT_EQ(r, 0) << c.file << "\n" << held_messages();
        ASSERT_NE(rp, nullptr);
        EXPECT_EQ(rp->ngroups, c.nstages) << c.file;
        EXPECT_EQ(written(rp), slurp(fixture(c.file))) << c.file;
        free_response(rp);
    }
}

// Stages 3, 7, 8 and 12 become 1 to 4; comments from inside blocks move before the header.
TEST(Response, RenumbersStagesAndMovesBlockComments)
{
    int r;
    Response *rp = read_path(fixture("renumber_in.resp"), &r);
    ASSERT_EQ(r, 0) << held_messages();
    ASSERT_EQ(rp->ngroups, 4);
    // The numbers in memory are still those of the file; the new ones are given on writing and
    // show up in the text compared below.
    EXPECT_EQ(rp->groups[0].stage, 3);
    EXPECT_EQ(rp->groups[1].stage, 7);
    EXPECT_EQ(rp->groups[3].stage, 12);
    EXPECT_STREQ(rp->groups[0].freeword, "free");
    EXPECT_STREQ(rp->groups[1].freeword, "");
    EXPECT_EQ(rp->groups[1].src, 1);
    EXPECT_EQ(rp->groups[2].src, 2);
    // A missing second value on a first line reads as 0.
    EXPECT_EQ(fir_at(rp, 1)->dec_factor, 0);
    EXPECT_EQ(static_cast<const Iir *>(rp->groups[3].data)->srate, 0.0);
    EXPECT_EQ(written(rp), slurp(fixture("renumber_out.resp")));
    free_response(rp);
}

// Having no stages is a valid result, not an error: the read gives 0 and a Response with ngroups
// 0. Comments with no stage after them are not written back, so the second text comes out empty
// too.
TEST(Response, EmptyAndCommentOnlyFilesHaveNoStages)
{
    for (const char *text : {"", "# nothing here\n\n#gain: 2\n"}) {
        TempFile f(text);
        int r;
        Response *rp = read_path(f.path, &r);
        EXPECT_EQ(r, 0);
        ASSERT_NE(rp, nullptr);
        EXPECT_EQ(rp->ngroups, 0);
        EXPECT_EQ(written(rp), "");
        free_response(rp);
    }
}

// The message is compared with the whole log, so it must be the only one held. It gives the word
// but neither path nor line.
TEST(Response, BadSourceIsLoggedWithTheWord)
{
    TempFile f("# c\nbogus 1 x paz\n1 0\n0\n0\n");
    int r;
    Response *rp = read_path(f.path, &r);
    EXPECT_EQ(r, 501);
    EXPECT_EQ(rp, nullptr);
    EXPECT_EQ(held_messages(), "Bad source = 'bogus' in file\n");
}

TEST(Response, UnknownTypeIsLoggedWithTheWord)
{
    TempFile f("theoretical 1 x zpk\n1 0\n0\n0\n");
    int r;
    Response *rp = read_path(f.path, &r);
    EXPECT_EQ(r, 501);
    EXPECT_EQ(rp, nullptr);
    EXPECT_EQ(held_messages(), "Unknown filter type = 'zpk'");
}

// Malformed files are refused with the file and line named, never misread.
TEST(Response, StrictReadingNamesFileAndLine)
{
    const std::string longline(1023, 'x');  // with its newline, one past the limit
    const struct {
        // Not a C string, because the last case holds a NUL and needs its length given: 20 bytes
        // of header, 4 of first line, 2 of count, then the NUL and a newline make 28.
        std::string text;
        int line;
        const char *what;
    } cases[] = {
        {"theoretical 1 x paz\n1 0\n2\n-1 0 0 0\n", 4, "paz stage: the file ends inside the block"},
        {"theoretical 1 x fir\n", 1, "fir stage: the file ends inside the block"},
        {"theoretical 1 x fap\n3\n1 1 0\n# c\n", 4, "fap stage: the file ends inside the block"},
        {"theoretical 1 name_of_16_chars paz\n1 0\n0\n0\n", 1,
         "stage name longer than 15 characters"},
        {"theoretical 1 x paz " + std::string(52, 'f') + "\n1 0\n0\n0\n", 1,
         "free word longer than 51 characters"},
        {"# ok\n#" + longline + "\n", 2, "line longer than 1023 characters"},
        {"theoretical 1 x paz\n1 0\n-3\n", 3, "paz stage: bad count"},
        {"theoretical 1 x paz\n1 0\nmany\n", 3, "paz stage: bad count"},
        {"theoretical 1 x paz\n1 0\n99999999999\n", 3, "paz stage: bad count"},
        {"theoretical 1 x iir\n1 0\n1\n0.5\n", 4, "iir stage: missing values"},
        {"theoretical 1 x fap\n1\n1 2\n", 3, "fap stage: missing values"},
        {"theoretical 1 x fir\nrate 2\n", 2, "fir stage: bad first line"},
        {"theoretical 1 x fir\n100 99999999999\n", 2, "fir stage: bad first line"},
        {"theoretical 1 x paz\n\n", 2, "paz stage: the file ends inside the block"},
        // A count far beyond the file's lines ends at the file's end, without a huge allocation.
        {"theoretical 1 x fap\n2147483647\n1 1 0 0 0\n", 3, "fap stage: the file ends inside the block"},
        {std::string("theoretical 1 x paz\n1 0\n0\n\0\n", 28), 4, "NUL byte in line"},
    };
    for (const auto &c : cases) {
        elog_clear();
        TempFile f(c.text);
        int r;
        Response *rp = read_path(f.path, &r);
        EXPECT_EQ(r, 501) << c.what;
        EXPECT_EQ(rp, nullptr) << c.what;
        // read_response is given only the FILE, yet the message has to name the path, so finding
        // that name is checked here as well.
        EXPECT_EQ(held_messages(), "Response file '" + f.path + "', line " +
                                       std::to_string(c.line) + ": " + c.what + "\n");
    }
}

// The largest things that fit: a 15-character name, a 51-character free word and a
// 1023-character line (newline included) are read and written back whole.
TEST(Response, FieldsAndLinesAtTheirLimitsFit)
{
    // One #, 1021 letters and the newline make 1023.
    std::string comment = "#" + std::string(1021, 'c') + "\n";
    std::string name(15, 'n'), fw(51, 'w');
    char header[200];
    // The text has to be in the writer's own layout, since it is compared with the output byte for
    // byte. A 15-character name is wider than its %-12s column and is printed whole, so the header
    // comes to 91 characters and fits the buffer.
    std::snprintf(header, sizeof header, "%-12s %2d %-12s %-6s %s\n", "theoretical", 1,
                  name.c_str(), "iir", fw.c_str());
    std::string text = comment + header + "1 0\n       0\n       0\n";
    TempFile f(text);
    int r;
    Response *rp = read_path(f.path, &r);
    ASSERT_EQ(r, 0) << held_messages();
    EXPECT_STREQ(rp->groups[0].name, name.c_str());
    EXPECT_STREQ(rp->groups[0].freeword, fw.c_str());
    EXPECT_EQ(written(rp), text);
    free_response(rp);
}

// extract splits a comment line: the key ends at a blank or colon, blanks around the colon are
// dropped, and the value runs to the end of the line, newline included. A key without a colon
// still counts, with an empty value; a line without a key gives 0.
TEST(Response, CommentPairs)
{
    char key[1024], value[1024];
    const struct {
        const char *line;
        int has;
        const char *key;
        const char *value;
    } cases[] = {
        {"# gain : 1.5\n", 1, "gain", "1.5\n"},
        {"# gain 1.5\n", 1, "gain", ""},
        {"#units:\tm/s\n", 1, "units", "m/s\n"},
        {"#\tdate: 2021 03 04\n", 1, "date", "2021 03 04\n"},
        {"# key:\n", 1, "key", "\n"},
        {"#\n", 0, "", ""},
        {"# : orphan\n", 0, "", ""},
        {"\n", 0, "", ""},
    };
    // key and value are reused from case to case, so the lines without a key also show that both
    // buffers get emptied: "#\n" comes right after a case that left "key" and a newline in them.
    for (const auto &c : cases) {
        EXPECT_EQ(extract(c.line, key, value), c.has) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }

    // Pairs land in the stage; a repeated key keeps the later value.
    TempFile f("# gain : 1.5\n# units: m/s\n# gain: 3\ntheoretical 1 x iir\n# inside: yes\n"
               "1 0\n0\n0\n");
    int r;
    Response *rp = read_path(f.path, &r);
    ASSERT_EQ(r, 0);
    Arr *pairs = rp->groups[0].pairs;
    // Four comment lines give three keys: the second gain takes the place of the first among the
    // pairs, while both lines stay in the comments. The comment inside the block belongs to the
    // same stage.
    EXPECT_EQ(cntarr(pairs), 3);
    EXPECT_STREQ(static_cast<char *>(getarr(pairs, "gain")), "3\n");
    EXPECT_STREQ(static_cast<char *>(getarr(pairs, "units")), "m/s\n");
    EXPECT_STREQ(static_cast<char *>(getarr(pairs, "inside")), "yes\n");
    EXPECT_EQ(maxtbl(rp->groups[0].comments), 4);
    free_response(rp);
}

// nextline passes over comment and blank lines, storing both kinds as comments, until it reaches
// data. It then returns 0 with the line as it stands, leading blanks and newline included, or 1 at
// the end of the file. Both collectors may be null.
TEST(Response, NextlineCollectsCommentsAndStopsAtData)
{
    TempFile f("# a: 1\n\n  data line\n#tail\n");
    FILE *fp = std::fopen(f.path.c_str(), "r");
    Tbl *comments = newtbl(0);
    Arr *pairs = newarr(nullptr);
    char line[1024];
    EXPECT_EQ(nextline(fp, line, comments, pairs), 0);
    EXPECT_STREQ(line, "  data line\n");
    EXPECT_EQ(maxtbl(comments), 2);
    EXPECT_STREQ(static_cast<char *>(gettbl(comments, 1)), "\n");
    EXPECT_STREQ(static_cast<char *>(getarr(pairs, "a")), "1\n");
    EXPECT_EQ(nextline(fp, line, nullptr, nullptr), 1);
    std::fclose(fp);
    freetbl(comments, std::free);
    freearr(pairs, std::free);
}

// A full disk is a failure, not a success.
TEST(Response, WriteToFullDiskFails)
{
    int r;
    Response *rp = read_path(fixture("xcheck.resp"), &r);
    ASSERT_EQ(r, 0);
    // /dev/full opens normally and fails writes with ENOSPC. As stdio buffers output, the error
    // may appear only at a flush, so checking the formatted prints alone could miss it.
    FILE *fp = std::fopen("/dev/full", "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(write_response(fp, rp), -1);
    std::fclose(fp);
    EXPECT_NE(held_messages().find("write_response: can't write '/dev/full'"), std::string::npos);
    free_response(rp);
}

TEST(Response, StageWithoutTypeIsNotWritten)
{
    Response *rp = new_response();
    Response_group *gp = new_response_group();
    ASSERT_GE(add_response_group(rp, gp), 0);
    // add_response_group copies the struct into rp's array, so only this outer block is freed
    // here; what a group points at belongs to rp from then on.
    std::free(gp);
    int r;
    written(rp, &r);
    EXPECT_EQ(r, -1);
    free_response(rp);
}

// eval_response returns the number of stages that failed and multiplies the others together. With
// no stages the result is the empty product, 1 + 0i.
TEST(Response, EvaluationMultipliesAmplitudesAndAddsPhases)
{
    Response *rp = new_response();
    double re, im;
    EXPECT_EQ(eval_response(3.0, rp, &re, &im), 0);
    EXPECT_EQ(re, 1.0);
    EXPECT_EQ(im, 0.0);

    // Two single-pole stages at -1: at w = 1 each is 1/sqrt(2) at -pi/4, together 1/2 at -pi/2.
    for (int i = 0; i < 2; ++i) {
        Response_group g;
        init_response_group(&g);
        double pr = -1.0, pi = 0.0;
        ASSERT_EQ(create_paz(1, &pr, &pi, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, 1.0, 1.0, &g),
                  0);
        g.src = 0;
        ASSERT_EQ(add_response_group(rp, &g), i);
    }
    EXPECT_EQ(eval_response(1.0, rp, &re, &im), 0);
    EXPECT_NEAR(re, 0.0, 1e-15);
    EXPECT_NEAR(im, -0.5, 1e-15);

    // A stage whose rate is 0 counts as an error and leaves the product alone.
    Response_group g;
    init_response_group(&g);
    g.src = 0;
    g.type = 3;
    // calloc leaves the rate at 0, which makes this stage fail; its gain of 5 would show in the
    // product if it were counted.
    Iir *iir = static_cast<Iir *>(std::calloc(1, sizeof(Iir)));
    iir->gain = 5.0;
    g.data = iir;
    ASSERT_EQ(add_response_group(rp, &g), 2);
    EXPECT_EQ(eval_response(1.0, rp, &re, &im), 1);
    EXPECT_NEAR(im, -0.5, 1e-15);
    EXPECT_FALSE(std::isnan(re));

    // The amplitude at w = 1 is 1/2, so normalizing has to double the product. The failing stage
    // is still in the list, so the error count stays 1.
    normalize_response(rp, 1.0);
    EXPECT_EQ(eval_response(1.0, rp, &re, &im), 1);
    EXPECT_NEAR(std::hypot(re, im), 1.0, 1e-15);

    EXPECT_EQ(eval_response(1.0, nullptr, &re, &im), 1);
    EXPECT_EQ(re, 1.0);
    free_response(rp);
}

TEST(Response, GrowsPastFiveStages)
{
    int r;
    Response *one = read_path(fixture("short_fir.resp"), &r);
    ASSERT_EQ(r, 0);
    Response *rp = new_response();
    EXPECT_EQ(rp->maxgroups, 5);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(copy_response_group(&one->groups[0], rp, -1), i);
    EXPECT_EQ(rp->ngroups, 12);
    // Doubling from 5 gives 20 here: 10 for the 6th stage, 20 for the 11th.
    EXPECT_EQ(rp->maxgroups, 20);
    // A copy is numbered by its place in the new list, counted from 0, not by the number it had in
    // its source.
    EXPECT_EQ(rp->groups[11].stage, 11);
    free_response(one);
    free_response(rp);
}

TEST(Response, CopyResponseGroupAppendsReplacesAndRefuses)
{
    int r;
    Response *multi = read_path(fixture("multistage.resp"), &r);
    ASSERT_EQ(r, 0);
    Response *rp = new_response();
    // An index equal to the number of stages appends, so 0 works on an empty list. Next, 5 lies
    // past the end of a one-stage list and is refused, -1 appends at index 1, and the last call
    // overwrites slot 0, leaving two stages.
    EXPECT_EQ(copy_response_group(&multi->groups[0], rp, 0), 0);
    EXPECT_EQ(copy_response_group(&multi->groups[1], rp, 5), -1);
    EXPECT_EQ(copy_response_group(&multi->groups[1], rp, -1), 1);
    EXPECT_EQ(copy_response_group(&multi->groups[4], rp, 0), 0);  // replaces the paz
    ASSERT_EQ(rp->ngroups, 2);
    EXPECT_EQ(rp->groups[0].type, 1);
    EXPECT_EQ(rp->groups[0].stage, 0);
    EXPECT_STREQ(rp->groups[0].name, "correction");
    EXPECT_EQ(maxtbl(rp->groups[0].comments), 1);
    EXPECT_STREQ(static_cast<char *>(getarr(rp->groups[1].pairs, "samprate")), "200\n");

    // Deep copies: changing the copy leaves the source alone.
    Fir *copy = static_cast<Fir *>(rp->groups[1].data);
    copy->num_coefs[0] = 42.0;
    EXPECT_EQ(fir_at(multi, 1)->num_coefs[0], 0.0625);
    free_response(multi);
    free_response(rp);
}

// The result is 0 for equal and 1 for different. Names and src play no part, and coefficients get
// some slack: a factor of 1.0000001 passes, a further 1.001 does not.
TEST(Response, CompareLooksAtStagesOnly)
{
    int r;
    Response *a = read_path(fixture("multistage.resp"), &r);
    Response *b = read_path(fixture("multistage.resp"), &r);
    Response *c = read_path(fixture("broadband.resp"), &r);
    EXPECT_EQ(compare_response(a, b), 0);
    std::strcpy(b->groups[0].name, "other");
    b->groups[0].src = 2;
    EXPECT_EQ(compare_response(a, b), 0);
    Fir *fir = static_cast<Fir *>(b->groups[1].data);
    fir->num_coefs[2] *= 1.0000001;  // within tolerance
    EXPECT_EQ(compare_response(a, b), 0);
    fir->num_coefs[2] *= 1.001;
    EXPECT_EQ(compare_response(a, b), 1);
    EXPECT_EQ(compare_response(a, c), 1);
    free_response(a);
    free_response(b);
    free_response(c);
}

// Stages count from 0 here, so with five of them index 5 is already refused; the by-reference
// entries count from 1.
TEST(Response, Accessors)
{
    int r;
    Response *rp = read_path(fixture("multistage.resp"), &r);
    ASSERT_EQ(r, 0);
    int n = -1;
    EXPECT_EQ(get_response_nstages(rp, &n), 0);
    EXPECT_EQ(n, 5);
    char type[8];
    EXPECT_EQ(get_response_stage_type(rp, 3, type), 0);
    EXPECT_STREQ(type, "iir");
    EXPECT_EQ(get_response_stage_type(rp, 5, type), -1);
    EXPECT_EQ(get_response_stage_type(rp, -1, type), -1);

    Response_complex poles[5], zeros[2];
    // np and nz carry the array sizes in and the counts out. Room for 4 of the 5 poles fails the
    // call and sets both to 0, so they must be set again before the next call.
    int np = 4, nz = 2;
    EXPECT_EQ(get_response_stage_paz(rp, 0, &np, poles, &nz, zeros), -1);
    EXPECT_EQ(np, 0);
    EXPECT_EQ(nz, 0);
    np = 5;
    nz = 2;
    EXPECT_EQ(get_response_stage_paz(rp, 0, &np, poles, &nz, zeros), 0);
    EXPECT_EQ(np, 5);
    EXPECT_EQ(nz, 2);
    EXPECT_EQ(poles[3].real, -131.04);
    EXPECT_EQ(poles[3].imag, 467.29);
    np = 5;
    nz = 2;
    EXPECT_EQ(get_response_stage_paz(rp, 1, &np, poles, &nz, zeros), -1);

    double srate;
    int dec, nnum, nden;
    EXPECT_EQ(get_response_stage_fir_ncoefs(rp, 2, &srate, &dec, &nnum, &nden), 0);
    EXPECT_EQ(srate, 100.0);
    EXPECT_EQ(dec, 2);
    EXPECT_EQ(nnum, 3);
    EXPECT_EQ(nden, 2);
    EXPECT_EQ(get_response_stage_fir_ncoefs(rp, 0, &srate, &dec, &nnum, &nden), -1);
    double *num, *num_err, *den, *den_err;
    EXPECT_EQ(get_response_stage_fir_coefs(rp, 1, &nnum, &num, &num_err, &nden, &den, &den_err),
              0);
    // The pointers lead straight into the stage's own arrays, so the caller must not free them,
    // and they last no longer than rp.
    EXPECT_EQ(num, fir_at(rp, 1)->num_coefs);
    EXPECT_EQ(num_err[2], 1e-6);
    EXPECT_EQ(nden, 0);
    EXPECT_EQ(get_response_stage_fir_coefs(rp, 9, &nnum, &num, &num_err, &nden, &den, &den_err),
              -1);
    free_response(rp);
}

TEST(Response, FixrespAndFixsrate)
{
    int r;
    Response *rp = read_path(fixture("multistage.resp"), &r);
    ASSERT_EQ(r, 0);
    Fir *f1 = static_cast<Fir *>(rp->groups[1].data), *f2 = static_cast<Fir *>(rp->groups[2].data);
    f1->srate = 100.0;
    f2->srate = 20.0;
    // Each factor is the stage's rate divided by the rate after it. The last fir takes the
    // argument as that rate, although an iir and a table follow it: 20 / 1 = 20, then 100 / 20 =
    // 5.
    EXPECT_EQ(fixresp(rp, 1.0), 0);
    EXPECT_EQ(f1->dec_factor, 5);
    EXPECT_EQ(f2->dec_factor, 20);

    // Truncated toward zero; a rate of 0 after a stage leaves its factor alone.
    f2->srate = 30.0;
    // 30 / 7 = 4.28 becomes 4, and 100 / 30 = 3.33 becomes 3.
    fixresp(rp, 7.0);
    EXPECT_EQ(f2->dec_factor, 4);
    EXPECT_EQ(f1->dec_factor, 3);
    fixresp(rp, 0.0);
    EXPECT_EQ(f2->dec_factor, 4);
    EXPECT_EQ(f1->dec_factor, 3);

    f1->dec_factor = 2;
    f2->dec_factor = 5;
    // The reverse of fixresp, worked from the last fir back: 4 * 5 = 20 for f2, then 20 * 2 = 40
    // for f1.
    EXPECT_EQ(fixsrate(rp, 4.0), 0);
    EXPECT_EQ(f2->srate, 20.0);
    EXPECT_EQ(f1->srate, 40.0);
    free_response(rp);
}

TEST(Response, ComplexArithmetic)
{
    double amp, phase, re, im;
    to_polar(0.0, 0.0, &amp, &phase);
    EXPECT_EQ(amp, 0.0);
    EXPECT_EQ(phase, 0.0);
    to_polar(-3.0, 4.0, &amp, &phase);
    EXPECT_EQ(amp, 5.0);
    EXPECT_DOUBLE_EQ(phase, std::atan2(4.0, -3.0));
    // M_PI is only the double nearest to pi, so the cosine of its half is about 6e-17 and the real
    // part needs a tolerance.
    to_complex(2.0, M_PI / 2, &re, &im);
    EXPECT_NEAR(re, 0.0, 1e-15);
    EXPECT_EQ(im, 2.0);
    // (1 + 2i)(3 - i) = 3 - i + 6i + 2 = 5 + 5i; the division after it undoes this product.
    Response_complex p = cmult(1.0, 2.0, 3.0, -1.0);
    EXPECT_EQ(p.real, 5.0);
    EXPECT_EQ(p.imag, 5.0);
    Response_complex q = cdiv(Response_complex{5.0, 5.0}, Response_complex{3.0, -1.0});
    EXPECT_DOUBLE_EQ(q.real, 1.0);
    EXPECT_DOUBLE_EQ(q.imag, 2.0);
}

TEST(Response, NameIsOwnedByTheResponse)
{
    int r;
    Response *rp = read_path(fixture("broadband.resp"), &r);
    EXPECT_EQ(rp->name, nullptr);
    rp->name = strdup("Streckeisen STS-2");
    free_response(rp);  // the sanitizer build sees a leak if the name stays
    free_response(nullptr);
}

// These entries take their arguments by address, as Fortran passes them. Text is a blank-padded
// field with its length given separately, so readresp_ has to drop the trailing blanks to find the
// file.
TEST(ResponseByRef, ReadEvaluateAndQuery)
{
    std::string path = fixture("multistage.resp");
    std::string field = path + "   ";
    Response *rp = nullptr;
    readresp_(field.data(), &rp, static_cast<int>(field.size()));
    ASSERT_NE(rp, nullptr);

    int n;
    getrespnstages_(&rp, &n);
    EXPECT_EQ(n, 5);

    char type[6];
    int stage = 4;
    // The name is padded with blanks to the field's width and has no NUL, hence the comparison by
    // length.
    EXPECT_EQ(getresptype_(&rp, &stage, type, 6), 6);
    EXPECT_EQ(std::string(type, 6), "iir   ");
    stage = 6;
    EXPECT_EQ(getresptype_(&rp, &stage, type, 6), -1);

    float omega = 6.0f, re, im;
    double dre, dim;
    evlresp_(&omega, &rp, &re, &im);
    eval_response(6.0, rp, &dre, &dim);
    EXPECT_FLOAT_EQ(re, static_cast<float>(dre));
    EXPECT_FLOAT_EQ(im, static_cast<float>(dim));

    // Capacities count complex values: exactly enough is enough, one short gives nothing.
    float A0 = -1, poles[10], perr[10], zeros[4], zerr[4];
    int np = 4, nz = 2;
    stage = 1;
    getresppaz_(&rp, &stage, &A0, &np, poles, perr, &nz, zeros, zerr);
    EXPECT_EQ(np, 0);
    EXPECT_EQ(nz, 0);
    // A0 started at -1, so this 0 was stored by the call that failed.
    EXPECT_EQ(A0, 0.0f);
    np = 5;
    nz = 2;
    getresppaz_(&rp, &stage, &A0, &np, poles, perr, &nz, zeros, zerr);
    EXPECT_EQ(np, 5);
    EXPECT_EQ(nz, 2);
    EXPECT_FLOAT_EQ(A0, 6.0077e7f);
    // Values lie as real and imaginary pairs, so elements 6 and 7 are the fourth pole.
    EXPECT_FLOAT_EQ(poles[6], -131.04f);
    EXPECT_FLOAT_EQ(poles[7], 467.29f);
    EXPECT_FLOAT_EQ(perr[4], 0.5f);

    float srate, num[5], nerr[5], den[2], derr[2];
    int nnum = 5, nden = 0;
    stage = 2;
    getrespfir_(&rp, &stage, &srate, &nnum, num, nerr, &nden, den, derr);
    EXPECT_EQ(nnum, 5);
    EXPECT_EQ(srate, 200.0f);
    EXPECT_EQ(num[1], 0.25f);
    // Stage 3 has three numerator and two denominator coefficients. The numerator fits, but a
    // denominator array one short is enough to give nothing at all.
    nnum = 3;
    nden = 1;
    stage = 3;
    getrespfir_(&rp, &stage, &srate, &nnum, num, nerr, &nden, den, derr);
    EXPECT_EQ(nnum, 0);
    EXPECT_EQ(srate, 0.0f);

    float gain;
    np = 1;
    nz = 1;
    stage = 4;
    getrespiir_(&rp, &stage, &gain, &np, poles, perr, &nz, zeros, zerr);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(gain, 0.25f);
    EXPECT_EQ(poles[0], 0.5f);
    EXPECT_EQ(zeros[0], -1.0f);
    // Stage 1 is a paz, and asking for it as an iir shows up as a count of 0.
    stage = 1;
    getrespiir_(&rp, &stage, &gain, &np, poles, perr, &nz, zeros, zerr);
    EXPECT_EQ(np, 0);

    freeresp_(&rp);
}

TEST(ResponseByRef, MissingOrBadFileGivesNull)
{
    char missing[] = "/nonexistent/response/file";
    Response *rp = reinterpret_cast<Response *>(1);
    readresp_(missing, &rp, static_cast<int>(std::strlen(missing)));
    EXPECT_EQ(rp, nullptr);

    TempFile f("theoretical 1 x paz\n");
    rp = reinterpret_cast<Response *>(1);
    readresp_(f.path.data(), &rp, static_cast<int>(f.path.size()));
    EXPECT_EQ(rp, nullptr);
    // The log is not cleared between the two reads, so this would also fail if the missing file
    // had left a message.
    EXPECT_EQ(held_messages(), "Response file '" + f.path +
                                   "', line 1: paz stage: the file ends inside the block\n");
}
