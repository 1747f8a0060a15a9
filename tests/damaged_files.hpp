// The damages a table file of text rows meets (a byte added, a byte cut, a NUL written over a
// row's line end at the first, a middle and the last row, a line end moved into a later row, and
// apart from those, which a look at every row's line end finds, a NUL inside a row's text),
// each made from a whole file, with the message every road to the damaged file gives: what is
// wrong, the line an editor shows first wrong (counted here from the damage made, not read
// back), and what to do.
#ifndef VORN_TESTS_DAMAGED_FILES_HPP
#define VORN_TESTS_DAMAGED_FILES_HPP

#include <string>
#include <vector>

namespace vorn_test {

struct Damage {
    std::string name;
    std::string text;     // the damaged file
    size_t size = 0;      // of a row
    int rows = 0;         // of the whole file it was made from
    bool length = false;  // the file is no whole number of rows
    int first = -1;       // the first row without its line end (a whole number of rows)
    std::vector<int> bad; // the rows without their line ends, refused when read on their own
    std::string wrong;    // "Line 6 is the first that is wrong: ..."
    std::string nul;      // the field a NUL byte was written into (the row's line end in place)

    // "1 byte", "2 bytes".
    static std::string count(size_t n, const char *one, const char *many)
    {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }
    // What every road to the damaged file at path says; for a row read on its own, of that row.
    std::string message(const std::string &path, int row = -1) const
    {
        const std::string remedy = " until every line is a row of " + std::to_string(size) +
                                   " bytes again: mend it, or restore it from a copy.\n";
        if (length)
            return "Table '" + path + "' has invalid length.\n\tits " + count(text.size(), "byte", "bytes") +
                   " are " + count(text.size() / size, "row", "rows") + " of " + std::to_string(size) + " bytes and " +
                   count(text.size() % size, "byte", "bytes") +
                   " more: a line was cut short or made longer (by a text editor, a copy cut off, other line ends, "
                   "a stray byte), or an edit that moved its rows was cut short and its journal removed. " +
                   wrong + " Nothing is read from it or written to it" + remedy;
        if (!nul.empty())
            return "row " + std::to_string(row < 0 ? first : row) + " of table " + path + " holds a NUL byte in field " +
                   nul + "\n\t" + wrong + " Nothing is read from the table as a whole or written to it until every line " +
                   "is a row of " + std::to_string(size) + " bytes without a NUL byte again: mend it, or restore it " +
                   "from a copy.\n";
        return "row " + std::to_string(row < 0 ? first : row) + " of table " + path + " is not terminated\n\t" + wrong +
               " Nothing is read from the table as a whole or written to it" + remedy;
    }
};

// A NUL byte written over the last byte of field (at offset, width bytes) in a middle row of
// text, a whole file of rows of size bytes: the row's line end stays in place, so only a read
// of that field meets it (and from then on every road knows the table damaged).
inline Damage nul_in_field(const std::string &text, size_t size, const std::string &field, size_t offset, size_t width)
{
    Damage d;
    d.name = "a NUL in field " + field;
    d.text = text;
    d.size = size;
    d.rows = static_cast<int>(text.size() / size);
    d.first = d.rows / 2;
    d.bad = {d.first};
    d.nul = field;
    d.text[static_cast<size_t>(d.first) * size + offset + width - 1] = '\0';
    d.wrong = "Line " + std::to_string(d.first + 1) + " is the first that is wrong: it has a NUL byte in column " +
              std::to_string(offset + width) + ".";
    return d;
}

// The damages of text, a whole file of rows of size bytes (at least four rows).
inline std::vector<Damage> damages(const std::string &text, size_t size)
{
    const int n = static_cast<int>(text.size() / size), mid = n / 2;
    const auto line = [](int row) { return "Line " + std::to_string(row + 1) + " is the first that is wrong: "; };
    std::vector<Damage> out;
    auto add = [&](const std::string &name) -> Damage & {
        Damage d;
        d.name = name;
        d.text = text;
        d.size = size;
        d.rows = n;
        out.push_back(d);
        return out.back();
    };
    {
        Damage &d = add("a byte added");
        d.text.insert(static_cast<size_t>(mid) * size + 3, 1, 'x');
        d.length = true;
        d.wrong = line(mid) + "it is " + Damage::count(size + 1, "byte", "bytes") +
                  " long with its line end, 1 byte more than a row.";
    }
    {
        Damage &d = add("a byte cut");
        d.text.erase(static_cast<size_t>(mid) * size + 3, 1);
        d.length = true;
        d.wrong = line(mid) + "it is " + Damage::count(size - 1, "byte", "bytes") +
                  " long with its line end, 1 byte short of a row.";
    }
    for (const auto &[name, row] : std::vector<std::pair<std::string, int>>{
             {"a NUL for the first row's line end", 0},
             {"a NUL for a middle row's line end", mid},
             {"a NUL for the last row's line end", n - 1}}) {
        Damage &d = add(name);
        d.text[static_cast<size_t>(row + 1) * size - 1] = '\0';
        d.first = row;
        d.bad = {row};
        d.wrong = line(row) + "it has a NUL byte where its line end belongs.";
    }
    {
        // Row 1's line end taken out and put into row n - 2: rows 1 to n - 3 lie a byte early.
        Damage &d = add("a line end moved");
        d.text.erase(2 * size - 1, 1);
        d.text.insert(static_cast<size_t>(n - 2) * size + 3, 1, '\n');
        d.first = 1;
        for (int r = 1; r <= n - 3; ++r)
            d.bad.push_back(r);
        d.wrong = line(1) + "it is " + Damage::count(2 * size - 1, "byte", "bytes") + " long with its line end, " +
                  Damage::count(size - 1, "byte", "bytes") + " more than a row.";
    }
    return out;
}

} // namespace vorn_test

#endif
