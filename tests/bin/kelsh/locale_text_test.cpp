// The shells' text in the user's locale, as programs: kelsh and kelwin given characters on the
// command line and in a script under a UTF-8 locale write the bytes iconv gives for them and
// print what they read as the C programs wrote it (catload's author), refuse a character a
// field's width would cut; under a Latin-1 locale (C) the bytes are ISO 8859-1, as always.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bin/loaders_util.hpp"
#include "text_encodings.hpp"

using namespace loaders;

namespace {

const char kKelsh[] = VORN_TEST_ROOT "/bin/kelsh";
const char kKelwin[] = VORN_TEST_ROOT "/bin/kelwin";
const char kCatload[] = VORN_TEST_ROOT "/bin/catload";
const char kXvfb[] = VORN_SOURCE_DIR "/tests/run-with-xvfb";

struct Locale {
    const char *lc_all;
    const char *iconv_name; // the bytes the locale's text is
};

const Locale kLocales[] = {{"C.UTF-8", "UTF-8"}, {"C", "ISO-8859-1"}};

// A shell run under the locale: kelsh, or kelwin on an X server of its own.
Outcome shell(const Locale &l, bool windows, const std::vector<std::string> &args, const TmpDir &dir)
{
    setenv("LC_ALL", l.lc_all, 1);
    setenv("LSAN_OPTIONS", "suppressions=" VORN_SOURCE_DIR "/tests/bin/kelsh/lsan.supp", 1);
    if (!windows)
        return run_program(kKelsh, "kelsh", args, dir.path);
    std::vector<std::string> all{kKelwin};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(kXvfb, "run-with-xvfb", all, dir.path);
}

const std::u32string kTexts[] = {U"Z\u00fcrich", U"\u00c6\u00d8\u00c5 Oslo"};

} // namespace

// A command line's characters (the -c command and a script's arguments) go into the rows as the
// locale's bytes, and what the shell prints of them is those bytes again.
TEST(ShellText, CommandLinesAndScriptsWriteAndPrintTheLocalesBytes)
{
    for (const Locale &l : kLocales) {
        for (const bool windows : {false, true}) {
            TmpDir dir;
            const std::string a = iconv_bytes(kTexts[0], l.iconv_name), b = iconv_bytes(kTexts[1], l.iconv_name);
            write_file(dir / "add.tcl", "set t [dblookup [dbopen db r+] 0 origin 0 0]\n"
                                        "dbaddv $t 0 lat 0 lon 0 depth 0 time 1000000000 orid 2 auth [lindex $argv 0]\n"
                                        "puts [dbgetv $t 0 1 auth]\n"
                                        "exit\n");
            const Outcome c = shell(l, windows,
                                    {"-c",
                                     "set t [dblookup [dbopen db r+] 0 origin 0 0]; dbaddv $t 0 lat 0 lon 0 depth 0 "
                                     "time 0 orid 1 auth {" + a + "}; puts [dbgetv $t 0 0 auth]; exit"},
                                    dir);
            ASSERT_EQ(c.status, 0) << l.lc_all << " " << windows << ": " << c.err;
            EXPECT_EQ(c.out, a + "\n") << l.lc_all;
            const Outcome s = shell(l, windows, {"add.tcl", b}, dir);
            ASSERT_EQ(s.status, 0) << l.lc_all << " " << windows << ": " << s.err;
            EXPECT_EQ(s.out, "{" + b + "}\n") << l.lc_all;
            Reader r(dir / "db");
            EXPECT_EQ(r.text("origin", 0, "auth"), a) << l.lc_all;
            EXPECT_EQ(r.text("origin", 1, "auth"), b) << l.lc_all;
        }
    }
}

// catload writes its author as the command line gives it; the shell reads it back as those
// characters, one by one, in either locale.
TEST(ShellText, ACProgramsTextReadsBackAsItsCharacters)
{
    for (const Locale &l : kLocales) {
        TmpDir dir;
        const std::string author = iconv_bytes(U"\u00c6\u00d8\u00c5", l.iconv_name);
        setenv("LC_ALL", l.lc_all, 1);
        write_file(dir / "c.pde", "PDE 19990203040506700000N000000E 10\n");
        const Outcome loaded = run_program(kCatload, "catload", {"c.pde", "db", "-auth", author}, dir.path);
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(Reader(dir / "db").text("origin", 0, "auth"), author);
        const Outcome o = shell(l, false,
                                {"-c", "set a [lindex [dbgetv [dblookup [dbopen db r] 0 origin 0 0] 0 0 auth] 0]; "
                                       "puts [string length $a]; puts $a"},
                                dir);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "3\n" + author + "\n") << l.lc_all;
    }
}

// Under UTF-8 a character the field's width would cut is refused with the width: the script
// fails with the message and the table is as it was.
TEST(ShellText, ACharacterTheWidthWouldCutFailsTheScript)
{
    TmpDir dir;
    const std::string auth = iconv_bytes(U"Z\u00fcrichZ\u00fcrich\u00fc", "UTF-8");
    const Outcome o =
        shell(kLocales[0], false,
              {"-c", "dbaddv [dblookup [dbopen db r+] 0 origin 0 0] 0 lat 0 lon 0 depth 0 time 0 orid 1 auth " + auth},
              dir);
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("kelsh: Can't put '" + auth +
                         "' into auth, a field of 15 bytes: it would cut the character '\xc3\xbc' in half"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(Reader(dir / "db").rows("origin"), 0);
}
