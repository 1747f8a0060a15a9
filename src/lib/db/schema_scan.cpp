// Schema language scanner: keywords, words, numbers, quoted and brace texts, includes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "elog.h"
#include "schema_internal.hpp"

namespace vorn::schema {

namespace {

struct Keyword {
    const char *name;
    Tok tok;
};

constexpr Keyword kKeywords[] = {
    {"Schema", T_SCHEMA},       {"Attribute", T_ATTRIBUTE},
    {"Relation", T_RELATION},   {"Description", T_DESCRIPTION},
    {"Detail", T_DETAIL},       {"Like", T_LIKE},
    {"Timedate", T_TIMEDATE},   {"Units", T_UNITS},
    {"Null", T_NULL},           {"Format", T_FORMAT},
    {"Range", T_RANGE},         {"Separator", T_SEPARATOR},
    {"Real", T_REAL},           {"Integer", T_INTEGER},
    {"Time", T_TIME},           {"YearDay", T_YEARDAY},
    {"String", T_STRING},       {"Bfloat", T_BFLOAT},
    {"Bdouble", T_BDOUBLE},     {"Bshort", T_BSHORT},
    {"Bint", T_BINT},           {"Dbptr", T_DBPTR},
    {"Fields", T_FIELDS},       {"Primary", T_PRIMARY},
    {"Alternate", T_ALTERNATE}, {"Foreign", T_FOREIGN},
    {"Defines", T_DEFINES},     {"Transient", T_TRANSIENT},
};

// Enough of a token's source text for a message (which keeps at most 25 characters).
constexpr size_t kRawKeep = 32;

struct WordChars {
    bool is[256] = {};
    constexpr WordChars()
    {
        for (int c = 0; c < 256; ++c)
            is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '%' || c == '.' || c == ':';
    }
};
constexpr WordChars kWordChars;

inline bool word_char(unsigned char c) { return kWordChars.is[c]; }

inline bool blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// Every keyword starts with a capital and is 4 to 11 letters long; among those, a word's
// first two letters, last letter and length pick the one keyword it can be.
constexpr size_t kKeywordSlots = 64;

constexpr size_t keyword_slot(const char *s, size_t n)
{
    return (5u * static_cast<unsigned char>(s[0]) + 3u * static_cast<unsigned char>(s[1]) +
            5u * static_cast<unsigned char>(s[n - 1]) + 4u * n) &
           (kKeywordSlots - 1);
}

struct KeywordSlots {
    signed char which[kKeywordSlots] = {};
    unsigned char length[kKeywordSlots] = {};
    bool distinct = true;
    constexpr KeywordSlots()
    {
        for (auto &w : which)
            w = -1;
        for (size_t i = 0; i < std::size(kKeywords); ++i) {
            const size_t n = std::char_traits<char>::length(kKeywords[i].name);
            const size_t h = keyword_slot(kKeywords[i].name, n);
            if (which[h] >= 0)
                distinct = false;
            which[h] = static_cast<signed char>(i);
            length[h] = static_cast<unsigned char>(n);
        }
    }
};
constexpr KeywordSlots kKeywordSlotsOf;
static_assert(kKeywordSlotsOf.distinct, "two keywords share a slot");

Tok keyword(const char *s, size_t n)
{
    if (n < 4 || n > 11 || s[0] < 'A' || s[0] > 'Z')
        return T_WORD;
    const size_t h = keyword_slot(s, n);
    const int i = kKeywordSlotsOf.which[h];
    if (i < 0 || kKeywordSlotsOf.length[h] != n)
        return T_WORD;
    return std::memcmp(kKeywords[i].name, s, n) == 0 ? kKeywords[i].tok : T_WORD;
}

// Blanks, tabs and newlines.
struct Blanks {
    bool is[256] = {};
    constexpr Blanks()
    {
        for (const unsigned char c : {' ', '\t', '\n'})
            is[c] = true;
    }
};
constexpr Blanks kBlanks;

// Bytes a brace text's plain run stops at.
struct BraceStops {
    bool is[256] = {};
    constexpr BraceStops()
    {
        for (const unsigned char c : {'\n', '\t', '{', '}', '\0'})
            is[c] = true;
    }
};
constexpr BraceStops kBraceStops;

} // namespace

bool read_all(int fd, std::string &out, const struct stat *known)
{
    struct stat st;
    if (known != nullptr)
        st = *known;
    // Read straight into the text, a block more than the file's size so that its end is seen
    // in one read.
    size_t room = 65536;
    const bool regular = (known != nullptr || fstat(fd, &st) == 0) && S_ISREG(st.st_mode);
    if (regular && st.st_size > 0)
        room = static_cast<size_t>(st.st_size) + 1;
    size_t used = out.size();
    for (;;) {
        if (out.size() < used + room)
            out.resize(used + room);
        ssize_t n = read(fd, out.data() + used, room);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.resize(used);
            schema_report(1, "read failed in compile_schema\n");
            return false;
        }
        used += static_cast<size_t>(n);
        // A plain file that gives less than asked is at its end: no read more to see it.
        if (regular && static_cast<size_t>(n) < room)
            break;
        room = 65536;
    }
    out.resize(used);
    return true;
}

Scanner::Scanner(std::string text, std::string filename, std::string dbname)
    : dbname_(std::move(dbname))
{
    auto s = std::make_unique<Source>();
    s->buf = std::move(text);
    s->filename = std::move(filename);
    stack_.push_back(std::move(s));
}

Scanner::~Scanner()
{
    // A source that texts were kept from goes with the last of them.
    for (auto *list : {&stack_, &finished_})
        for (std::unique_ptr<Source> &s : *list)
            if (s != nullptr && s->kept != nullptr)
                close_source(s.release()->kept);
}

void Scanner::release_source(void *source) { delete static_cast<Source *>(source); }

int Scanner::line_at(Source &src, size_t pos)
{
    if (pos < src.counted) {
        src.counted = 0;
        src.counted_line = 1;
    }
    const char *const d = src.buf.data();
    const char *p = d + src.counted;
    const char *const end = d + std::min(pos, src.buf.size());
    while (p < end && (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
        ++src.counted_line;
        ++p;
    }
    src.counted = static_cast<size_t>(end - d);
    return src.counted_line;
}

int Scanner::line() const { return stack_.empty() ? 0 : line_at(*stack_.back(), stack_.back()->pos); }

const std::string &Scanner::filename() const
{
    static const std::string none;
    return stack_.empty() ? none : stack_.back()->filename;
}

// Keeps the first dbMAX_TEXT characters of a text; a longer one is cut, with a note.
void Scanner::keep_text(std::string &out, Source &src, size_t start)
{
    if (out.size() > dbMAX_TEXT) {
        out.resize(dbMAX_TEXT);
        schema_report(0, "db : text starting near line #%d of %s cut to %d characters\n", line_at(src, start),
                 src.filename.c_str(), dbMAX_TEXT);
    }
}

namespace {

// A quoted string runs to the next double quote or to the end of input; no escapes.
const char *read_quoted(const char *at, const char *end, std::string &out)
{
    const char *const p = at + 1;
    const auto *close = static_cast<const char *>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    out.assign(p, close == nullptr ? end : close);
    return close == nullptr ? end : close + 1;
}

// A brace text runs to the matching brace; the indentation of its first line is taken off
// every line (a blank counts 1, a tab 8) and tabs elsewhere become 8 blanks.
const char *read_brace(const char *b, const char *end, std::string &out)
{
    const size_t n = static_cast<size_t>(end - b);
    size_t p = 1;
    int indent = 0;
    while (p < n && (b[p] == ' ' || b[p] == '\t' || b[p] == '\n')) {
        if (b[p] == '\n') {
            indent = 0;
        } else {
            indent += b[p] == ' ' ? 1 : 8;
            if (indent > 1000000)
                indent = 1000000;
        }
        ++p;
    }
    const int tabcut = std::min(indent, 8);
    out.clear();
    int depth = 1;
    int col = 0;
    while (p < n) {
        const char c = b[p];
        if (c == '\n') {
            out += c;
            col = 0;
            ++p;
            continue;
        }
        if (c == '{' || c == '}') {
            ++p;
            if (c == '{') {
                ++depth;
            } else if (--depth == 0) {
                break;
            }
            out += c;
            continue;
        }
        if (col < indent) {
            ++p;
            if (c == ' ') {
                ++col;
                continue;
            }
            if (c == '\t') {
                out.append(static_cast<size_t>(8 - tabcut), ' ');
                col = tabcut;
                continue;
            }
            col = indent;
            out += c;
            continue;
        }
        if (c == '\t') {
            out.append(8, ' ');
            ++p;
            continue;
        }
        // The rest of the line as it is, up to what needs a look of its own.
        size_t q = p + 1;
        // A NUL stops the run too: the text's terminator ends it, one inside it is kept.
        for (;;) {
            while (!kBraceStops.is[static_cast<unsigned char>(b[q])])
                ++q;
            if (q >= n || b[q] != '\0')
                break;
            ++q;
        }
        out.append(b + p, q - p);
        p = q;
    }
    return b + p;
}

// Where the brace text at b ends: after its matching brace, or at end. Only braces count,
// so the bytes between are passed 16 at a time.
const char *brace_end(const char *b, const char *end)
{
    int depth = 1;
    const char *p = b + 1;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned braces = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
        while (braces != 0) {
            const int k = __builtin_ctz(braces);
            braces &= braces - 1;
            if (p[k] == '{')
                ++depth;
            else if (--depth == 0)
                return p + k + 1;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p == '{')
            ++depth;
        else if (*p == '}' && --depth == 0)
            return p + 1;
    }
    return end;
}

} // namespace

const char *read_text(const char *at, const char *end, std::string &out)
{
    return *at == '"' ? read_quoted(at, end, out) : read_brace(at, end, out);
}

// A quoted or brace text that cannot be cut (dbMAX_TEXT) is left pending: most are
// Descriptions and Details, kept unread until someone asks for them. One that can is read now,
// so that its message comes where it did.
void Scanner::text(Source &src, Token &t)
{
    t.kind = T_TEXT;
    const size_t start = src.pos;
    t.raw = std::string_view(src.buf).substr(start, kRawKeep);
    const char *const d = src.buf.data();
    const char *const at = d + start;
    const char *const end = d + src.buf.size();
    const char *after;
    long longest; // the most the text can be once read
    if (*at == '"') {
        const auto *close = static_cast<const char *>(std::memchr(at + 1, '"', static_cast<size_t>(end - at - 1)));
        after = close == nullptr ? end : close + 1;
        longest = (close == nullptr ? end : close) - (at + 1);
    } else {
        after = brace_end(at, end);
        // No byte becomes more than 8 (a tab).
        longest = 8 * ((after == end ? end : after - 1) - (at + 1));
    }
    if (longest <= dbMAX_TEXT) {
        t.pending = at;
        t.pending_end = end;
        src.pos = static_cast<size_t>(after - d);
        return;
    }
    src.pos = static_cast<size_t>(read_text(at, end, t.value) - d);
    keep_text(t.value, src, start);
}

void Scanner::fill(Token &t)
{
    if (t.pending == nullptr)
        return;
    read_text(t.pending, t.pending_end, t.value);
    t.pending = nullptr;
}

char *Scanner::keep(const char *at)
{
    for (auto *list : {&stack_, &finished_})
        for (std::unique_ptr<Source> &s : *list) {
            const char *const d = s->buf.data();
            if (at < d || at >= d + s->buf.size())
                continue;
            if (s->kept == nullptr)
                s->kept = keep_source(d, s->buf.size(), release_source, s.get());
            return kept_text(s->kept, at);
        }
    return nullptr;
}

// Include <name>: the named file is scanned before the rest of the current one.
bool Scanner::include(Source &src, size_t name_begin, size_t name_end, int include_line)
{
    ++includes;
    const std::string name = src.buf.substr(name_begin, name_end - name_begin);
    const std::string from = src.filename;
    src.pos = name_end;
    if (stack_.size() > dbMAX_INCLUDE_DEPTH) {
        schema_report(0, "Includes nested more than %d deep\n", dbMAX_INCLUDE_DEPTH);
        return false;
    }
    char path[4096];
    if (find_schemafile(path, sizeof path, name.c_str(), dbname_.c_str()) != 0) {
        schema_report(0, "Couldn't find '%s' to include at line %d of file %s\n", name.c_str(),
                 include_line, from.c_str());
        return false;
    }
    // Only plain files: a device or a pipe would never end, and opening a pipe would wait for a
    // writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        schema_report(1, "Couldn't open '%s' to include at line %d of file %s\n", name.c_str(),
                 include_line, from.c_str());
        return false;
    }
    auto inc = std::make_unique<Source>();
    inc->filename = path;
    const bool ok = read_all(fd, inc->buf, &st);
    close(fd);
    if (!ok)
        ++errors_; // the text read so far is still scanned
    stack_.push_back(std::move(inc));
    return true;
}

void Scanner::next(Token &t)
{
    t.kind = T_EOF;
    t.ch = 0;
    t.number = 0;
    t.value.clear();
    t.raw = {};
    t.pending = nullptr;
    for (;;) {
        if (ended_ || stack_.empty())
            return;
        Source &src = *stack_.back();
        const std::string &b = src.buf;
        const size_t n = b.size();
        // Blanks, tabs, newlines and comment lines, read through locals (the source's fields
        // are written once at the end).
        const char *const data = b.data();
        size_t pos = src.pos;
        for (;;) {
            // The terminating NUL ends the run at the end of input.
            while (kBlanks.is[static_cast<unsigned char>(data[pos])])
                ++pos;
            if (pos < n && data[pos] == '#' && (pos == 0 || data[pos - 1] == '\n')) {
                const void *eol = std::memchr(data + pos, '\n', n - pos);
                pos = eol == nullptr ? n : static_cast<size_t>(static_cast<const char *>(eol) - data);
                continue;
            }
            break;
        }
        src.pos = pos;
        if (src.pos >= n) {
            if (stack_.size() == 1)
                return;
            finished_.push_back(std::move(stack_.back()));
            stack_.pop_back();
            continue;
        }
        const char c = b[src.pos];
        if (word_char(static_cast<unsigned char>(c))) {
            const size_t start = src.pos;
            size_t p = start;
            // A number is a word of digits only; other words skip the digit test. The text's
            // terminating NUL (a string's data() has one) ends a word at the end of input.
            bool digits = c >= '0' && c <= '9';
            if (digits)
                while (data[p] >= '0' && data[p] <= '9')
                    ++p;
            const size_t rest = p;
            while (word_char(static_cast<unsigned char>(data[p])))
                ++p;
            if (p != rest)
                digits = false;
            const size_t len = p - start;
            if (len == 7 && b.compare(start, 7, "Include") == 0 && p < n && blank_or_tab(b[p])) {
                size_t q = p;
                while (q < n && blank_or_tab(b[q]))
                    ++q;
                size_t e = q;
                while (e < n && b[e] != ' ' && b[e] != '\t' && b[e] != '\n')
                    ++e;
                if (e > q) {
                    const int at = line_at(src, src.pos);
                    if (!include(src, q, e, at)) {
                        ++errors_;
                        ended_ = true;
                    }
                    continue;
                }
            }
            t.raw = std::string_view(b).substr(start, std::min(len, kRawKeep));
            src.pos = p;
            if (digits) {
                t.kind = T_NUMBER;
                long long v = 0;
                for (size_t i = start; i < p; ++i) {
                    v = v * 10 + (b[i] - '0');
                    if (v > INT_MAX) {
                        v = INT_MAX;
                        break;
                    }
                }
                t.number = static_cast<int>(v);
                return;
            }
            t.kind = keyword(b.data() + start, len);
            if (t.kind == T_WORD)
                t.value.assign(b, start, len);
            return;
        }
        if (c == '"' || c == '{')
            return text(src, t);
        t.kind = T_CHAR;
        t.ch = static_cast<unsigned char>(c);
        t.raw = std::string_view(b).substr(src.pos, 1);
        ++src.pos;
        return;
    }
}

} // namespace vorn::schema
