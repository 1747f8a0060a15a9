// Hexadecimal and escaped-text dumps of byte buffers, and their readers.
#include <cstdio>
#include <cstring>

#include "tr.h"

namespace {

// Printable in the C locale, whatever the process locale says about bytes above 127.
inline bool is_print(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Returns -1 for anything but a hex digit, EOF included, so the readers can pass getc results
// straight in and test for a negative value.
inline int hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Columns an output byte takes in an ascii dump.
inline int ascii_width(unsigned char c)
{
    // The writer and the reader both count columns with this, so each width must equal what
    // asciidump prints: 2 for a doubled backslash, 5 for an escape such as \0x07.
    if (c == '\\')
        return 2;
    if (c == '\t' || is_print(c))
        return 1;
    return 5;
}

// read_asciidump finds the inserted line breaks by counting to this same number; a dump written
// with another value would not read back.
constexpr int kAsciiColumns = 80;

} // namespace

extern "C" {

// Each row is an offset, eight groups of two bytes and the text, with unprintable bytes shown as
// '_'. A short last row is padded with blanks so that its text column still lines up; n of 0 or
// less prints nothing.
void hexdump(FILE *fp, const void *bytes, int n)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    for (int line = 0; line < n; line += 16) {
        int m = n - line < 16 ? n - line : 16;
        std::fprintf(fp, "\t%08x ", static_cast<unsigned>(line));
        for (int i = 0; i < 16; ++i) {
            if (i % 2 == 0)
                std::fputc(' ', fp);
            if (i < m)
                std::fprintf(fp, "%02x", b[line + i]);
            else
                std::fputs("  ", fp);
        }
        std::fputc(' ', fp);
        for (int i = 0; i < m; ++i)
            std::fputc(is_print(b[line + i]) ? b[line + i] : '_', fp);
        std::fputc('\n', fp);
    }
}

// Newlines in the data are written as they are and restart the column count. Returns n without
// looking at write errors.
int asciidump(FILE *fp, const void *bytes, int n)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    int col = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = b[i];
        if (c == '\n') {
            std::fputc('\n', fp);
            col = 0;
            continue;
        }
        if (c == '\\')
            std::fputs("\\\\", fp);
        else if (c == '\t' || is_print(c))
            std::fputc(c, fp);
        else
            std::fprintf(fp, "\\0x%02x", c);
        col += ascii_width(c);
        // The break comes after the byte that reaches the limit, so an escape is not split: from
        // column 79 a 5-wide escape ends at 84, then the line wraps.
        if (col >= kAsciiColumns) {
            std::fputc('\n', fp);
            col = 0;
        }
    }
    return n;
}

// Undoes asciidump and returns the number of bytes stored, which is below n when the input ends or
// an escape is malformed.
int read_asciidump(FILE *fp, void *buf, int n)
{
    auto *out = static_cast<unsigned char *>(buf);
    int col = 0;
    int i = 0;
    while (i < n) {
        int ch = std::getc(fp);
        if (ch == EOF)
            break;
        unsigned char c;
        if (ch == '\n') {
            out[i++] = '\n';
            col = 0;
            continue;
        }
        if (ch == '\\') {
            int next = std::getc(fp);
            if (next == '\\') {
                c = '\\';
            } else if (next == '0') {
                int x = std::getc(fp);
                int h = x == 'x' ? hexval(std::getc(fp)) : -1;
                int l = h >= 0 ? hexval(std::getc(fp)) : -1;
                if (l < 0)
                    break;
                c = static_cast<unsigned char>(h * 16 + l);
            } else {
                break;
            }
        } else {
            c = static_cast<unsigned char>(ch);
        }
        out[i++] = c;
        col += ascii_width(c);
        // This newline was put in by the writer and is dropped. If the data had its own newline
        // here, the dump holds two, and the second is read as data on the next pass.
        if (col >= kAsciiColumns) {
            int nl = std::getc(fp);
            // Text that was not wrapped at this column keeps its character.
            if (nl != '\n' && nl != EOF)
                std::ungetc(nl, fp);
            col = 0;
        }
    }
    return i;
}

// All or nothing in its result: n when every byte was read, 0 on early end of input or a bad
// group, though buf may be partly filled by then.
int read_hexdump(FILE *fp, void *buf, int n)
{
    auto *out = static_cast<unsigned char *>(buf);
    int got = 0;
    char line[1024];
    while (got < n) {
        if (std::fgets(line, sizeof line, fp) == nullptr)
            return 0;
        char *save = nullptr;
        // The first token is the offset; it is skipped unchecked, so rows are taken in the order
        // they come.
        char *tok = strtok_r(line, " \t\n", &save);
        if (tok == nullptr)
            continue;
        // Stopping after eight groups keeps the text column of a full row from being read as hex.
        for (int t = 0; t < 8 && got < n; ++t) {
            tok = strtok_r(nullptr, " \t\n", &save);
            if (tok == nullptr)
                break;
            size_t tl = std::strlen(tok);
            // A group is two bytes, or one at the end of an odd count: 3 bytes are dumped as "6162
            // 63".
            if (tl != 2 && tl != 4)
                return 0;
            for (size_t k = 0; k < tl && got < n; k += 2) {
                int h = hexval(tok[k]), l = hexval(tok[k + 1]);
                if (h < 0 || l < 0)
                    return 0;
                out[got++] = static_cast<unsigned char>(h * 16 + l);
            }
        }
    }
    return n;
}

// A character that is not a hex digit gives 0, the same as '0'.
int hex2int(int c)
{
    int v = hexval(c);
    return v < 0 ? 0 : v;
}

// 2 when all n bytes are printable (also when n is 0 or less), 1 when a zero byte ends the
// printable run, whatever follows it, and 0 when another unprintable byte comes first.
int printable(const void *bytes, int n)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    for (int i = 0; i < n; ++i) {
        if (is_print(b[i]))
            continue;
        return b[i] == 0 ? 1 : 0;
    }
    return 2;
}

void Xchardump(FILE *fp, const char *name, const char *comment, const void *bytes, int n)
{
    if (printable(bytes, n) > 0) {
        const char *s = static_cast<const char *>(bytes);
        std::fprintf(fp, "%s = '", name);
        // The bytes may have no terminator, so the length is bounded by n.
        std::fwrite(s, 1, strnlen(s, n > 0 ? static_cast<size_t>(n) : 0), fp);
        std::fprintf(fp, "' %s\n", comment);
    } else {
        std::fprintf(fp, "%s (%d bytes) # %s\n", name, n, comment);
        hexdump(fp, bytes, n);
    }
}

} // extern "C"
