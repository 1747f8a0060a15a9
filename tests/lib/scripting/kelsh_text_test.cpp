// Table text across the encoding boundary by the user's locale: under UTF-8 the bytes iconv
// gives for the characters, bytes that are not UTF-8 read as Python's surrogate escape reads
// them and written back unchanged, a character the field's width would cut refused with the
// width; under ISO 8859-1 (any other locale) a character without a byte refused. The
// commands that take and give table text (rows, fields, expressions, parameter files) alike.
#include <iconv.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kelsh_util.hpp"
#include "script_command.hpp"
#include "text_encodings.hpp"

using namespace kelsh_test;

namespace {

std::string hex(const std::string &bytes)
{
    std::string h;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

// Python's reading of each of the texts as UTF-8 with the surrogate escape: the code points,
// in hex, blank-separated.
std::vector<std::string> python_code_points(const std::vector<std::string> &texts)
{
    std::string cmd = "python3 -c \"import sys\nfor h in sys.argv[1:]: print(' '.join('%x' % ord(c) for c in "
                      "bytes.fromhex(h).decode('utf-8', 'surrogateescape')))\"";
    for (const std::string &t : texts)
        cmd += " " + hex(t);
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    std::vector<std::string> out;
    char buf[1024];
    while (p != nullptr && std::fgets(buf, sizeof buf, p.get()) != nullptr) {
        std::string line = buf;
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        out.push_back(line);
    }
    EXPECT_EQ(out.size(), texts.size()) << "python3 is needed";
    out.resize(texts.size());
    return out;
}

// The interpreter's text of bytes given in the encoding Tcl takes for the user's (a script's
// text, a command line).
std::string tcl_text(const std::string &bytes, const char *encoding)
{
    Tcl_Encoding enc = Tcl_GetEncoding(nullptr, encoding);
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(enc, bytes.data(), static_cast<int>(bytes.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    Tcl_FreeEncoding(enc);
    return out;
}

// A field's bytes as the engine holds them, without the padding.
std::string field_bytes(Dbptr db, const char *table, int record, const char *field)
{
    Dbptr f = dblookup(db, nullptr, table, field, nullptr);
    f.record = record;
    std::string buf(256, '\0');
    EXPECT_EQ(dbget(f, buf.data()), 0) << table << "." << field << " " << record;
    buf.resize(std::string(buf.c_str()).find_last_not_of(' ') + 1);
    return buf;
}

class Utf8Text : public DbInterp {
protected:
    const char *locale_encoding() const override { return "utf-8"; }
    // The code points of $s as the script sees them, in hex.
    std::string code_points(const std::string &var)
    {
        return ok("set out {}; foreach c [split $" + var + " {}] { lappend out [format %x [scan $c %c]] }; "
                  "join $out { }");
    }
};

class Latin1Text : public DbInterp {
protected:
    const char *locale_encoding() const override { return "iso8859-1"; }
};

} // namespace

// Characters of several scripts, one of them beyond the 16-bit plane, go into the rows as the
// bytes iconv gives for them and come back as the same characters, one by one.
TEST_F(Utf8Text, CharactersGoInAsTheirUtf8BytesAndComeBackWhole)
{
    const std::u32string texts[] = {
        U"Z\u00fcrich", U"\u65e5\u672c\u00c6\u00d8", U"\u0391\u03b8\u03ae\u03bd\u03b1", U"\u20ac 5",
        U"\u041f\u0435\u0442\u0440\u043e\u043f\u0430\u0432\u043b\u043e\u0432\u0441\u043a", U"\U0001f30b Etna",
    };
    int line = 0;
    for (const std::u32string &t : texts) {
        const std::string bytes = iconv_bytes(t, "UTF-8");
        set("s", tcl_text(bytes, "utf-8"));
        ++line;
        ok("dbaddv $db remark commid 7 lineno " + std::to_string(line) + " remark $s");
        EXPECT_EQ(hex(field_bytes(db, "remark", line - 1, "remark")), hex(bytes));
        EXPECT_EQ(ok("string equal [lindex [dbgetv $db remark " + std::to_string(line - 1) + " remark] 0] $s"), "1")
            << bytes;
        // The same through the other roads that read a field or a record.
        const std::string r = std::to_string(line - 1);
        EXPECT_EQ(ok("string equal [dbget [fld [dblookup $db 0 remark 0 0] remark " + r + "]] $s"), "1");
        EXPECT_EQ(ok("string equal [lindex [dbgetr [dblookup $db 0 remark remark 0] 0 " + std::to_string(line - 1) +
                     " 1] 0] $s"),
                  "1");
    }
    // An expression's literal meets the bytes it names.
    set("s", tcl_text(iconv_bytes(texts[1], "UTF-8"), "utf-8"));
    EXPECT_EQ(ok("dbquery [dbsubset [dblookup $db 0 remark 0 0] \"remark == \\\"$s\\\"\"] dbRECORD_COUNT"), "1");
    // A field of 15 bytes holds the 6 characters of 12 bytes.
    set("s", tcl_text(iconv_bytes(texts[1], "UTF-8"), "utf-8"));
    ok("dbputv $o 0 3 auth $s");
    EXPECT_EQ(hex(field_bytes(db, "origin", 3, "auth")), hex(iconv_bytes(texts[1], "UTF-8")));
    EXPECT_EQ(ok("string length [dbgetv $o 0 3 auth]"), "4");
}

// What another program wrote that is not UTF-8 (a Latin-1 table, a character cut at the
// field's end, forms UTF-8 forbids) reads as Python reads it with the surrogate escape, and
// whatever the script writes back of it is the same bytes, field by field and whole rows.
TEST_F(Utf8Text, BytesThatAreNotUtf8ReadAsPythonEscapesThemAndGoBackUnchanged)
{
    const std::vector<std::string> cases = {
        "Z\xfcrich",         // Latin-1
        "\xc3\xbc\xff x",    // a character, then a byte no sequence starts with
        "abc\xc3",           // a two-byte character cut after its first byte
        "\xe6\x97 \xe6",     // three-byte characters cut
        "\xed\xa0\xbd\xed\xb8\x8b", // a surrogate pair, as CESU-8 writes it
        "\xc0\xaf\xe0\x80\xaf",     // overlong forms
        "\xf4\x90\x80\x80",         // above U+10FFFF
        "\x80\xbf caf\xc3\xa9",     // stray continuation bytes, then a whole character
    };
    Dbptr r = dblookup(db, nullptr, "remark", nullptr, nullptr);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        r.record = dbaddnull(r);
        ASSERT_EQ(dbputv(r, nullptr, "commid", 9, "lineno", i + 1, "remark", cases[i].c_str(), nullptr), 0);
    }
    ok("set rm [dblookup $db 0 remark 0 0]");
    const std::vector<std::string> python = python_code_points(cases);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const std::string n = std::to_string(i);
        ok("set s [lindex [dbgetv $db remark " + n + " remark] 0]");
        EXPECT_EQ(code_points("s"), python[i]) << hex(cases[i]);
        // Written back as read: by field, by value, and the whole row.
        ok("dbputv $db remark " + n + " remark $s");
        EXPECT_EQ(hex(field_bytes(db, "remark", i, "remark")), hex(cases[i]));
        ok("dbput [fld $rm remark " + n + "] $s");
        EXPECT_EQ(hex(field_bytes(db, "remark", i, "remark")), hex(cases[i]));
        Dbptr row = r;
        row.record = i;
        std::string before(256, '\0');
        ASSERT_EQ(dbget(row, before.data()), 0);
        ok("set rec [dbget [row $rm " + n + "]]; dbput [row $rm " + n + "] $rec");
        std::string after(256, '\0');
        ASSERT_EQ(dbget(row, after.data()), 0);
        EXPECT_EQ(hex(after.c_str()), hex(before.c_str()));
    }
}

// A command of one's own that appends table text to a result: what the result held stays the
// interpreter's text, escapes and all.
TEST_F(Utf8Text, AppendedElementsKeepWhatTheResultHeld)
{
    Dbptr r = dblookup(db, nullptr, "remark", nullptr, nullptr);
    r.record = dbaddnull(r);
    ASSERT_EQ(dbputv(r, nullptr, "commid", 9, "lineno", 1, "remark", "Z\xfcrich \xc3\xbc", nullptr), 0);
    ok("set s [lindex [dbgetv $db remark 0 remark] 0]");
    Tcl_Obj *held = Tcl_GetVar2Ex(interp, "s", nullptr, TCL_GLOBAL_ONLY);
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &held));
    vorn::script::append_element(interp, "\xe6\x97\xa5 \xff");
    set("r", Tcl_GetStringResult(interp));
    EXPECT_EQ(ok("llength $r"), "2");
    EXPECT_EQ(ok("string equal [lindex $r 0] $s"), "1");
    ok("set e [lindex $r 1]");
    EXPECT_EQ(code_points("e"), "65e5 20 dcff");
}

// A file name that is not UTF-8, as a command gives it, opens the same file when a script hands
// it back.
TEST_F(Utf8Text, AFileNameThatIsNotUtf8NamesTheSameFileWhenItComesBack)
{
    const std::string sub = dir / "st\xfc";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    Dbptr other;
    ASSERT_EQ(dbopen((sub + "/db").c_str(), "r+", &other), 0);
    Dbptr o = dblookup(other, nullptr, "origin", nullptr, nullptr);
    o.record = dbaddnull(o);
    ASSERT_GE(o.record, 0);
    set("h", handle(o));
    ok("set p [dbquery $h dbDATABASE_NAME]");
    EXPECT_EQ(ok("file tail [file dirname $p]"), tcl_text("st", "utf-8") + "\xed\xb3\xbc");
    ok("dbclose $h");
    EXPECT_EQ(ok("dbquery [dblookup [dbopen $p r] 0 origin 0 0] dbRECORD_COUNT"), "1");
}

// A text longer than its field is cut at the field's width, as the engine cuts any; a cut that
// would fall inside a character is refused with the field's width instead, on every road that
// writes a field, and leaves the row as it was.
TEST_F(Utf8Text, ACharacterTheFieldsWidthWouldCutIsRefusedWithTheWidth)
{
    struct Case {
        std::u32string text;
        bool refused;
        std::u32string stored; // as the field holds it after a write that goes through
        const char *character; // the one the width cuts, in UTF-8
    };
    const std::u32string a12 = U"abcdefghijkl", a13 = U"abcdefghijklm", a14 = U"abcdefghijklmn";
    const Case cases[] = {
        {U"Z\u00fcrichZ\u00fcrich\u00fc", true, U"", "\xc3\xbc"},        // the 2-byte ü over bytes 15-16
        {U"Z\u00fcrichZ\u00fcrichZ\u00fc", false, U"Z\u00fcrichZ\u00fcrichZ", ""}, // cut between Z and ü
        {a14 + U"\u65e5", true, U"", "\xe6\x97\xa5"},
        {a13 + U"\u65e5", true, U"", "\xe6\x97\xa5"},
        {a12 + U"\u65e5", false, a12 + U"\u65e5", ""},                  // exactly 15 bytes
        {a12 + U"\u65e5x", false, a12 + U"\u65e5", ""},
        {U"abcdefghijk\U0001f30b", false, U"abcdefghijk\U0001f30b", ""}, // 4 bytes end at 15
        {a12 + U"\U0001f30b", true, U"", "\xf0\x9f\x8c\x8b"},
    };
    const std::string before = field_bytes(db, "origin", 2, "auth");
    int orid = 500;
    for (const Case &c : cases) {
        const std::string bytes = iconv_bytes(c.text, "UTF-8");
        set("s", tcl_text(bytes, "utf-8"));
        const std::string message = std::string(Program_Name) + ": Can't put '" + tcl_text(bytes, "utf-8") +
                                    "' into auth, a field of 15 bytes: it would cut the character '" +
                                    tcl_text(c.character, "utf-8") + "' in half";
        const std::string add = "dbaddv $o 0 lat 0 lon 0 depth 0 time " + std::to_string(1000000000 + orid) + " orid " +
                                std::to_string(orid) + " auth $s";
        ++orid;
        const char *writes[] = {"dbputv $o 0 2 auth $s", "dbput [fld $o auth 2] $s"};
        if (c.refused) {
            EXPECT_EQ(err(add), message) << bytes;
            for (const char *w : writes) {
                const std::string e = err(w);
                EXPECT_NE(e.find("a field of 15 bytes: it would cut the character '" + tcl_text(c.character, "utf-8") +
                                 "' in half"),
                          std::string::npos)
                    << w << ": " << e;
                EXPECT_EQ(field_bytes(db, "origin", 2, "auth"), before) << w;
            }
            EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "12");
        } else {
            const std::string stored = iconv_bytes(c.stored, "UTF-8");
            const int row = std::stoi(ok(add));
            EXPECT_EQ(hex(field_bytes(db, "origin", row, "auth")), hex(stored));
            for (const char *w : writes) {
                ok(w);
                EXPECT_EQ(hex(field_bytes(db, "origin", 2, "auth")), hex(stored)) << w;
            }
            ok("dbputv $o 0 2 auth " + before);
            ok("dbdelete [lreplace $o 3 3 " + std::to_string(row) + "]");
        }
    }
}

// Parameter files and time texts are the user's text too: read and written as UTF-8, and a
// character of a time text refused whole.
TEST_F(Utf8Text, ParameterFilesAndTimeTextsAreInTheLocalesEncoding)
{
    set("s", tcl_text("2010-058 Z\xc3\xbcrich", "utf-8"));
    EXPECT_EQ(err("str2epoch $s"), std::string(Program_Name) + ": str2epoch: can't interpret 'Z'\n" + Program_Name +
                                       ": str2epoch: can't interpret '" + tcl_text("\xc3\xbc", "utf-8") + "'\n" +
                                       Program_Name + ": str2epoch: can't interpret 'rich'");
    const std::string city = iconv_bytes(U"Z\u00fcrich", "UTF-8"), name = iconv_bytes(U"\u65e5\u672c", "UTF-8");
    write_file(dir / "place.pf", "city " + city + "\nnames &Tbl{\n" + name + "\n}\n");
    set("pfdir", dir.path);
    ok("cd $pfdir");
    set("city", tcl_text(city, "utf-8"));
    EXPECT_EQ(ok("string equal [pfget place city] $city"), "1");
    EXPECT_EQ(ok("string length [lindex [pfgetlist @place#names] 0]"), "2");
    set("s", tcl_text(iconv_bytes(U"\u0391\u03b8\u03ae\u03bd\u03b1", "UTF-8"), "utf-8"));
    ok("pfput place town $s; pfwrite place out.pf");
    EXPECT_NE(read_file(dir / "out.pf").find(iconv_bytes(U"\u0391\u03b8\u03ae\u03bd\u03b1", "UTF-8")),
              std::string::npos);
    EXPECT_NE(read_file(dir / "out.pf").find(city), std::string::npos);
}

// Under another locale the text is ISO 8859-1 as it always was: the bytes iconv gives, and a
// character ISO 8859-1 has no byte for is refused on every road instead of arriving as "?".
TEST_F(Latin1Text, CharactersWithoutAByteAreRefusedInsteadOfWrittenAsQuestionMarks)
{
    set("s", tcl_text(iconv_bytes(U"Z\u00fcrich", "UTF-8"), "utf-8"));
    ok("dbaddv $db remark commid 7 lineno 1 remark $s");
    EXPECT_EQ(hex(field_bytes(db, "remark", 0, "remark")), hex(iconv_bytes(U"Z\u00fcrich", "ISO-8859-1")));
    EXPECT_EQ(ok("string equal [lindex [dbgetv $db remark 0 remark] 0] $s"), "1");

    const std::string file = read_file(dir / "t.origin");
    set("s", tcl_text(iconv_bytes(U"\u65e5\u672c\u00c6\u00d8", "UTF-8"), "utf-8"));
    const auto why_in = [](const std::string &before, const std::string &after) {
        return "the character '" + tcl_text("\xe6\x97\xa5", "utf-8") + "' of '" + before +
               tcl_text(iconv_bytes(U"\u65e5\u672c\u00c6\u00d8", "UTF-8"), "utf-8") + after +
               "' has no byte in ISO 8859-1, the encoding of the locale";
    };
    const std::string why = why_in("", "");
    expect({
        {"dbaddv $o 0 lat 0 lon 0 depth 0 time 9 orid 900 auth $s", TCL_ERROR, ("dbaddv: " + why).c_str()},
        {"dbputv $o 0 2 auth $s", TCL_ERROR, ("dbputv: " + why).c_str()},
        {"dbsubset $o \"auth == \\\"$s\\\"\"", TCL_ERROR, ("dbsubset: " + why_in("auth == \"", "\"")).c_str()},
        {"pfput demo x $s", TCL_ERROR, ("pfput: " + why).c_str()},
    });
    EXPECT_EQ(read_file(dir / "t.origin"), file);
    // Handles and numbers given as objects are never looked at.
    EXPECT_EQ(ok("dbquery $o dbRECORD_COUNT"), "12");
}
