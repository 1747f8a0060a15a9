// Parameter-file commands: reading, nested names, arrays and lists, storing and writing.
#include <sys/stat.h>

#include <cstdlib>

#include "kelsh_util.hpp"

using namespace kelsh_test;

namespace {

// Tests the parameter-file commands by running scripts in an interpreter and comparing results or
// error texts. Before each test the fixture writes two files into a temporary directory: st.pf,
// which nests arrays and lists in each other, and broken.pf, which does not parse. PFPATH points
// there, so a script names a file without directory or suffix. Each test gets its own directory
// and interpreter setup, but within a test the order of commands matters, because an object once
// read or stored under a name serves the later commands.
class KelshPf : public Interp {
protected:
    TempDir dir;
    void SetUp() override
    {
        Interp::SetUp();
        // Both lists hold a container at index 2, a list in chans and an array in mixed, so that a
        // handle can step through a list by index. The two blanks after name are separators and
        // don't belong to the value.
        dir.write("st.pf", "name  Test network\n"
                           "sites &Arr{\n"
                           "    ANMO &Arr{\n"
                           "        lat 34.95\n"
                           "        chans &Tbl{\n"
                           "            BHZ\n"
                           "            BHN\n"
                           "            &Tbl{\n"
                           "                x\n"
                           "                y\n"
                           "            }\n"
                           "        }\n"
                           "    }\n"
                           "    AAK 42.64\n"
                           "}\n"
                           "mixed &Tbl{\n"
                           "    one\n"
                           "    two\n"
                           "    &Arr{\n"
                           "        k v\n"
                           "    }\n"
                           "}\n");
        dir.write("broken.pf", "a 1\n}\nb 2\n");
        setenv("PFPATH", dir.path.c_str(), 1);
        set("dir", dir.path);
    }
};

} // namespace

TEST_F(KelshPf, NestedNamesLeadThroughArraysAndLists)
{
    // A handle starts with % for an array or @ for a list, then gives the steps from the file
    // name, joined by #. Index 2 of chans is itself a list, so pfget answers
    // @st#sites#ANMO#chans#2, and index 0 of that handle gives x. An absent key or an index past
    // the end is an empty result, not an error.
    expect({
        {"pfget st name", TCL_OK, "Test network"},
        {"pfget st sites", TCL_OK, "%st#sites"},
        {"pfget %st#sites ANMO", TCL_OK, "%st#sites#ANMO"},
        {"pfget %st#sites#ANMO lat", TCL_OK, "34.95"},
        {"pfget %st#sites#ANMO chans", TCL_OK, "@st#sites#ANMO#chans"},
        {"pfget @st#sites#ANMO#chans 1", TCL_OK, "BHN"},
        {"pfget @st#sites#ANMO#chans 2", TCL_OK, "@st#sites#ANMO#chans#2"},
        {"pfget @st#sites#ANMO#chans#2 0", TCL_OK, "x"},
        {"pfget @st#sites#ANMO#chans 0x1", TCL_OK, "BHN"},
        {"pfget st nosuch", TCL_OK, ""},
        {"pfget @st#sites#ANMO#chans 9", TCL_OK, ""},
        {"pfget @st#sites#ANMO#chans one", TCL_ERROR,
         "expected integer but got \"one\"pfget expected integer, got one"},
        {"pfget %st#name x", TCL_ERROR, "pfname %st#name is not an array or list"},
        {"pfget nosuchfile x", TCL_ERROR, "Can't find parameter file nosuchfile"},
        {"pfgetlist @st#mixed", TCL_OK, "one two %st#mixed#2"},
        {"pfget %st#mixed#2 k", TCL_OK, "v"},
        {"pfgetlist %st#sites", TCL_ERROR, "pfgetlist : st#sites is not a list"},
        {"pfgetlist st", TCL_ERROR, "pfgetlist : st is not a list"},
    });
}

TEST_F(KelshPf, ArraysFillScriptArraysInKeyOrder)
{
    // The file has ANMO before AAK, so the expected order comes from the keys and not from the
    // file.
    ok("pfgetarr a %st#sites");
    EXPECT_EQ(ok("array names a"), "AAK ANMO");
    EXPECT_EQ(ok("list $a(AAK) $a(ANMO)"), "42.64 %st#sites#ANMO");
    ok("pfgetarr top st");
    EXPECT_EQ(ok("lsort [array names top]"), "mixed name sites");
    EXPECT_EQ(ok("set top(mixed)"), "@st#mixed");
    EXPECT_EQ(err("pfgetarr a @st#mixed"), "pfgetarr: a in file st#mixed: value is not an array");
    // The fill stops at its first element: of mixed, name and sites, mixed comes first in key
    // order, hence its place in the message.
    ok("set scalar 1");
    EXPECT_EQ(err("pfgetarr scalar st"), "can't set \"scalar(mixed)\": variable isn't array");
}

TEST_F(KelshPf, ReadingAgainAndMissingOrBrokenFiles)
{
    // This first read registers st. Without it the pfget after the rewrite would load the new file
    // and prove nothing about the registered object.
    EXPECT_EQ(ok("pfget st name"), "Test network");
    dir.write("st.pf", "name Changed\n");
    EXPECT_EQ(ok("pfget st name"), "Test network"); // the registered object
    ok("pfread st");
    EXPECT_EQ(ok("pfget st name"), "Changed");
    // A file that is nowhere: the one message, and the name stays unregistered.
    EXPECT_EQ(err("pfread nosuch"), "Can't find parameter file nosuch\n");
    EXPECT_EQ(err("pfget nosuch x"), "Can't find parameter file nosuch");
    // A file that exists but does not read keeps the reader's messages.
    const std::string e = err("pfread broken");
    EXPECT_NE(e.find("invalid right brace at line#2"), std::string::npos) << e;
    EXPECT_NE(e.find("Errors in parameter file broken\n"), std::string::npos) << e;
    // The failed commands took their messages into their own errors, so none are left in the log
    // for a later command to report.
    EXPECT_EQ(elog_mark(), 0);
}

TEST_F(KelshPf, PutStoresTextsAndWriteSavesThem)
{
    ok("pfput st added {new value}");
    EXPECT_EQ(ok("pfget st added"), "new value");
    // A put through a handle changes the nested array inside st itself, so the later pfwrite of st
    // saves this value too.
    ok("pfput %st#sites#ANMO lat 35.0");
    EXPECT_EQ(ok("pfget %st#sites#ANMO lat"), "35.0");
    ok("pfput @st#mixed 0 first");
    EXPECT_EQ(ok("pfgetlist @st#mixed"), "first two %st#mixed#2");
    EXPECT_EQ(err("pfput @st#mixed x y"), "expected integer but got \"x\"pfput expected integer, got x");
    // A name that is nowhere starts an empty object, which pfwrite then writes.
    ok("pfput fresh k1 v1; pfput fresh k2 {two words}");
    ok("pfwrite fresh $dir/fresh_out.pf");
    EXPECT_EQ(read_file(dir / "fresh_out.pf"), "k1\tv1\nk2\ttwo words\n");
    // The new file name gives the copy a name of its own, st_out. Reading that has to load the
    // file, while reading st would only return the object already in memory.
    ok("pfwrite st $dir/st_out.pf");
    EXPECT_NE(read_file(dir / "st_out.pf").find("added\tnew value\n"), std::string::npos);
    // Read back under its own name, the written file holds the same values.
    EXPECT_EQ(ok("pfget st_out added"), "new value");
    EXPECT_EQ(ok("pfget %st_out#sites#ANMO lat"), "35.0");
    EXPECT_EQ(ok("pfgetlist @st_out#sites#ANMO#chans"), "BHZ BHN @st_out#sites#ANMO#chans#2");
    EXPECT_EQ(ok("pfgetlist @st_out#sites#ANMO#chans#2"), "x y");
    EXPECT_EQ(ok("pfget st_out name"), "Test network");
    EXPECT_EQ(err("pfwrite never $dir/x.pf"), "pf not found");
    // A write that fails says so (the directory is not there).
    EXPECT_NE(err("pfwrite fresh $dir/no/such/dir/x.pf").find("Can't open"), std::string::npos);

    // A file that exists but does not read is never replaced by an empty object.
    const std::string e = err("pfput broken k v");
    EXPECT_NE(e.find("invalid right brace"), std::string::npos) << e;
    // The failed put registered nothing, so pfwrite has no object to write even though broken.pf
    // is in the directory.
    EXPECT_EQ(err("pfwrite broken $dir/broken.pf"), "pf not found");
    EXPECT_EQ(read_file(dir / "broken.pf"), "a 1\n}\nb 2\n");
    // Nor is a nested name that leads nowhere.
    EXPECT_EQ(err("pfput %nosuch#x k v"), "Can't find parameter file nosuch");
    // Only the last step is absent here, and pfput still refuses: it creates an object for a plain
    // name such as fresh, not for a missing step of a handle.
    EXPECT_EQ(err("pfput %st#sites#NONE k v"), "pfname %st#sites#NONE is not an array or list");
}
