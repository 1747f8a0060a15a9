// Builds the stroke-font file newfonts.bin from Hershey glyph files (.jhf, one glyph a line for
// the characters 32 to 127), and a text file saying which Hershey set serves which font number.
//
// Layout written (host byte order): int32 Nfonts; Nfonts records {int32 font number, int32
// start index}; then int16 elements to the end of the file. A font block at index o holds the
// cell height at o, the widths of characters 32..126 at o+1..o+95, the offsets of their stroke
// data (from 1, relative to o+190) at o+96..o+190, then per character: the stroke count, and per
// stroke the coordinate count (twice the points) followed by x, y pairs, y up from the baseline.
//
// usage: newfonts_build <jhf directory> <newfonts.bin> <map text file>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

// Font number -> Hershey set. 12 stands in for the Helvetica family, 15 and 16 for the roman
// and italic families of the PostScript fonts.
struct Assignment {
    int font;
    const char *set;
};
const Assignment kFonts[] = {
    {1, "rowmans"},    {2, "rowmand"},    {3, "rowmant"},    {4, "timesr"},     {5, "timesi"},
    {6, "timesrb"},    {7, "timesib"},    {8, "scripts"},    {9, "scriptc"},    {10, "cursive"},
    {11, "greek"},     {12, "futural"},   {13, "futuram"},   {14, "greekc"},    {15, "timesr"},
    {16, "timesi"},    {17, "gothiceng"}, {18, "gothicger"}, {19, "gothicita"}, {20, "cyrillic"},
    {21, "symbolic"},
};

// Cell height: the roman capitals run from -12 to +9 in Hershey units (y down).
constexpr int kCell = 21;
constexpr int kBaseline = 9;

[[noreturn]] void fail(const std::string &what)
{
    std::cerr << "newfonts_build: " << what << "\n";
    std::exit(1);
}

int16_t narrow(long v, const std::string &where)
{
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
        fail("value out of 16-bit range in " + where);
    return static_cast<int16_t>(v);
}

// One font block from a .jhf file.
std::vector<int16_t> font_block(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::vector<std::string> glyphs;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        glyphs.push_back(line);
    }
    if (glyphs.size() < 95)
        fail(path + ": fewer than 95 glyphs");

    std::vector<int16_t> widths, offsets, data;
    for (int c = 0; c < 95; ++c) {
        const std::string &g = glyphs[static_cast<size_t>(c)];
        const std::string where = path + " glyph " + std::to_string(c + 32);
        if (g.size() < 10)
            fail(where + ": short line");
        const int count = std::stoi(g.substr(5, 3));
        if (count < 1 || g.size() < 8 + 2 * static_cast<size_t>(count))
            fail(where + ": vertex count does not match the line");
        const int left = g[8] - 'R', right = g[9] - 'R';
        widths.push_back(narrow(right - left, where));
        offsets.push_back(narrow(static_cast<long>(data.size()) + 1, where));

        std::vector<std::vector<int16_t>> strokes(1);
        for (int v = 1; v < count; ++v) {
            const char cx = g[8 + 2 * static_cast<size_t>(v)], cy = g[9 + 2 * static_cast<size_t>(v)];
            if (cx == ' ' && cy == 'R') { // pen up
                strokes.emplace_back();
                continue;
            }
            strokes.back().push_back(narrow((cx - 'R') - left, where));
            strokes.back().push_back(narrow(kBaseline - (cy - 'R'), where));
        }
        std::vector<int16_t> kept;
        int n = 0;
        for (const auto &s : strokes) {
            if (s.empty())
                continue;
            ++n;
            kept.push_back(narrow(static_cast<long>(s.size()), where));
            kept.insert(kept.end(), s.begin(), s.end());
        }
        data.push_back(narrow(n, where));
        data.insert(data.end(), kept.begin(), kept.end());
    }
    std::vector<int16_t> block;
    block.push_back(kCell);
    block.insert(block.end(), widths.begin(), widths.end());
    block.insert(block.end(), offsets.begin(), offsets.end());
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: newfonts_build <jhf directory> <newfonts.bin> <map text file>\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<int32_t> table;
    std::vector<int16_t> points;
    std::string map = "# font number -> Hershey set (hershey-fonts-data), cell height " + std::to_string(kCell) + "\n";
    for (const Assignment &a : kFonts) {
        const std::vector<int16_t> block = font_block(dir + "/" + a.set + ".jhf");
        if (points.size() + block.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            fail("font file too large");
        table.push_back(a.font);
        table.push_back(static_cast<int32_t>(points.size()));
        points.insert(points.end(), block.begin(), block.end());
        map += std::to_string(a.font) + " " + a.set + "\n";
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    const int32_t nfonts = static_cast<int32_t>(table.size() / 2);
    out.write(reinterpret_cast<const char *>(&nfonts), sizeof nfonts);
    out.write(reinterpret_cast<const char *>(table.data()), static_cast<std::streamsize>(table.size() * 4));
    out.write(reinterpret_cast<const char *>(points.data()), static_cast<std::streamsize>(points.size() * 2));
    out.close();
    if (!out)
        fail(std::string("cannot write ") + argv[2]);
    std::ofstream m(argv[3], std::ios::trunc);
    m << map;
    m.close();
    if (!m)
        fail(std::string("cannot write ") + argv[3]);
    return 0;
}
