// Parameter files: the text format and the reader.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "elog.h"
#include "pf.h"
#include "stock.h"

namespace {

// Counts the open &Arr{ and &Tbl{ blocks, not the top level of the file: ten may be open at once,
// and an eleventh fails the read.
constexpr int kMaxLevels = 10;
// Values and literals are collected without a fixed buffer; this stays as the format's limit.
constexpr size_t kValueLimit = 8192;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool ends_key(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '#' || c == '}'; }

char *copy_of(std::string_view s)
{
    char *c;
    allot(char *, c, s.size() + 1);
    std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
    return c;
}

Pf *string_node(int type, std::string_view s)
{
    Pf *pf;
    allot(Pf *, pf, 1);
    pf->type = type;
    pf->value.s = copy_of(s);
    return pf;
}

// Moves through the text in one direction. run repeats one step until stop_ is set: key_line in an
// array, list_entry in a table. Both hand over to value, which picks a reader by the first
// characters, and store files the finished node in cur_. Opening a block pushes the outer
// container and its key on stack_; closing pops them. Nodes join the tree as soon as they are
// made, so what was read before an error stays in it.
class Reader {
public:
    Reader(const char *text, size_t n, Pf *top) : p_(text), end_(text + n), begin_(text), cur_(top)
    {
        next_quote_[0] = next_quote_[1] = nullptr;
    }

    int run()
    {
        while (!stop_) {
            if (cur_->type == PFTBL)
                list_entry();
            else
                key_line();
        }
        // Input that ends inside an open block is an error, and so is an end marker met inside an
        // open array. Testing failed_ first avoids a second message after one already logged.
        if (!failed_ && !stack_.empty())
            fail_unterminated(static_cast<int>(stack_.size()));
        return failed_ ? -2 : 0;
    }

private:
    struct Frame {
        Pf *container;
        std::string key;
    };

    const char *p_;
    const char *end_;
    const char *begin_;
    int line_ = 1;
    Pf *cur_;
    std::string key_;
    std::vector<Frame> stack_;
    std::string buf_;
    bool stop_ = false;
    bool failed_ = false;
    // Next position of '"' and '\'' at or after the scan point (null: none left), so that
    // searching for closing quotes stays linear over the whole input.
    const char *next_quote_[2];
    // Tells a search not yet made from one that found nothing, since next_quote_ is null in both
    // cases.
    bool quote_known_[2] = {false, false};

    bool at_end() const { return p_ >= end_; }
    bool at_line_start() const { return p_ == begin_ || p_[-1] == '\n'; }

    void skip_blanks()
    {
        while (p_ < end_ && is_blank(*p_))
            ++p_;
    }

    // Ignores the rest of the line, newline included.
    void skip_line()
    {
        const void *nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        if (nl == nullptr) {
            p_ = end_;
            return;
        }
        p_ = static_cast<const char *>(nl) + 1;
        ++line_;
    }

    bool starts(std::string_view word) const
    {
        return static_cast<size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
    }

    void fail() { failed_ = stop_ = true; }

    void fail_unterminated(int depth)
    {
        elog_log(0, "Unterminated arrays or tables in parameter file: depth = %d\n", depth);
        fail();
    }

    const char *find_quote(char q)
    {
        int k = q == '"' ? 0 : 1;
        // Searches again only when the remembered quote lies at or before p_. A remembered null
        // stays valid because p_ only moves forward: once no such quote is left, none can turn up
        // later.
        if (!quote_known_[k] || (next_quote_[k] != nullptr && next_quote_[k] < p_ + 1)) {
            const void *f = std::memchr(p_ + 1, q, static_cast<size_t>(end_ - p_ - 1));
            next_quote_[k] = static_cast<const char *>(f);
            quote_known_[k] = true;
        }
        return next_quote_[k];
    }

    void count_lines(const char *a, const char *b)
    {
        for (; a < b; ++a)
            if (*a == '\n')
                ++line_;
    }

    // Stores a finished value in the current container.
    void store(Pf *value)
    {
        if (cur_->type == PFTBL) {
            pushtbl(cur_->value.tbl, value);
            return;
        }
        // A repeated key replaces the earlier value, which is freed with its subtree. That value
        // is a child of cur_, while the open blocks are cur_ and its ancestors, so no container
        // still being filled is lost.
        Pf *old = static_cast<Pf *>(setarr(cur_->value.arr, key_.c_str(), value));
        if (old != nullptr)
            pffree(old);
    }

    void close_container()
    {
        if (stack_.empty()) {
            elog_log(0, "invalid right brace at line#%d\n", line_);
            fail();
            return;
        }
        cur_ = stack_.back().container;
        // Inside a table key_ still names the key the table stands under, and error messages print
        // it. A nested array overwrites it with its own keys, so it has to be put back here.
        key_ = std::move(stack_.back().key);
        stack_.pop_back();
        skip_line();
    }

    void open_container(int type)
    {
        if (static_cast<int>(stack_.size()) >= kMaxLevels) {
            elog_log(0, "too many Lex_levels of nesting at line #%d\n", line_);
            fail();
            return;
        }
        Pf *node = pfnew(type);
        // Must run before cur_ moves on, because store files the node under key_ in the outer
        // container.
        store(node);
        stack_.push_back(Frame{cur_, key_});
        cur_ = node;
        // Drops the rest of the opening line, a closing brace included: after "a &Arr{ }" the
        // block is still open and needs a } on a later line.
        skip_line();
    }

    void key_line()
    {
        skip_blanks();
        if (at_end()) {
            stop_ = true;
            return;
        }
        char c = *p_;
        if (c == '\n') {
            ++p_;
            ++line_;
            return;
        }
        if (c == '#') {
            skip_line();
            return;
        }
        if (c == '}') {
            close_container();
            return;
        }
        // The marker counts only in column one and with its newline; indented, or at the very end
        // of the input without a newline, it is read as an ordinary key. In a table it is a plain
        // entry, since list_entry does not look for it.
        if (c == '_' && at_line_start() &&
            (starts("__END__\n") || starts("__DATA__\n") || starts("__EOF__\n"))) {
            stop_ = true;
            return;
        }
        read_key();
        value(false);
    }

    // A bare run, or a quoted text when that reading is at least as long.
    void read_key()
    {
        const char *bare = p_;
        while (bare < end_ && !ends_key(*bare))
            ++bare;
        char c = *p_;
        if (c == '"' || c == '\'') {
            const char *close = find_quote(c);
            // The quoted reading needs at least one character between the quotes and must reach
            // the end of the bare run. In "a b" the bare run stops after the a, so the key is a b.
            // In 'x'yz the bare run is longer, so the key is 'x'yz with its quotes.
            if (close != nullptr && close > p_ + 1 && close + 1 >= bare) {
                key_.assign(p_ + 1, close);
                count_lines(p_ + 1, close);
                p_ = close + 1;
                return;
            }
        }
        key_.assign(p_, bare);
        p_ = bare;
    }

    void list_entry()
    {
        bool column1 = at_line_start();
        const char *before = p_;
        skip_blanks();
        if (at_end()) {
            stop_ = true;
            return;
        }
        // In a table only a # in column one starts a comment line. An indented # and an empty line
        // go on to value, which stores an empty string, so they take up an index.
        if (*p_ == '#' && column1 && p_ == before) {
            skip_line();
            return;
        }
        value(true);
    }

    // Value mode: after a key, or one entry of a list.
    void value(bool in_list)
    {
        skip_blanks();
        if (at_end()) {
            if (!in_list)
                store(string_node(PFSTRING, ""));
            stop_ = true;
            return;
        }
        char c = *p_;
        if (c == '\n' || c == '#') {
            store(string_node(PFSTRING, ""));
            skip_line();
            return;
        }
        // Closes the block, and a key read just before the brace is not stored. Later in a plain
        // value a } is ordinary text.
        if (c == '}') {
            close_container();
            return;
        }
        if (c == '&') {
            if (starts("&Tbl{")) {
                open_container(PFTBL);
                return;
            }
            if (starts("&Arr{")) {
                open_container(PFARR);
                return;
            }
            if (starts("&Literal{")) {
                literal();
                return;
            }
            if (starts("&ask")) {
                prompt();
                return;
            }
        }
        plain();
    }

    void prompt()
    {
        p_ += 4;
        skip_blanks();
        // The prompt runs to the newline, so unlike in a plain value a # belongs to the text and
        // trailing blanks are kept.
        const void *nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        const char *e = nl != nullptr ? static_cast<const char *>(nl) : end_;
        std::string_view text(p_, static_cast<size_t>(e - p_));
        store(string_node(PFPROMPT, text.empty() ? std::string_view("? ") : text));
        p_ = e;
        skip_line();
    }

    // The text starts on the line after &Literal{ and runs to the brace that balances it. With the
    // lines "&Literal{", "ab" and "}" the scan stops at offset 3 and stores "ab" with its newline.
    // Braces inside the text must pair up, as only depth tells them from the closing one.
    void literal()
    {
        skip_line();
        int start_line = line_;
        int depth = 0;
        const char *s = p_;
        const char *q = p_;
        for (; q < end_; ++q) {
            char c = *q;
            if (c == '}') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == '{') {
                ++depth;
            }
        }
        size_t n = static_cast<size_t>(q - s);
        // 8191 characters fit and 8192 fail. This comes before the test for a missing brace, so a
        // literal that is both too long and unterminated is reported as too long.
        if (n >= kValueLimit) {
            // Line of the character that would have overflowed the buffer.
            line_ = start_line;
            count_lines(s, s + kValueLimit);
            elog_log(0, "parameter file literal value for '%s' exceeded buffer limit of %d at line #%d\n",
                     key_.c_str(), static_cast<int>(kValueLimit), line_);
            fail();
            return;
        }
        count_lines(s, q);
        if (q >= end_) {
            p_ = end_;
            // The open literal is not on stack_, hence the + 1: at the top level the message says
            // depth = 1.
            fail_unterminated(static_cast<int>(stack_.size()) + 1);
            return;
        }
        store(string_node(PFSTRING, std::string_view(s, n)));
        p_ = q + 1;
        skip_line();
    }

    // A plain value to the end of the line; escaped characters are never stripped.
    void plain()
    {
        buf_.clear();
        size_t first_esc = std::string::npos;
        size_t last_esc = 0;
        bool any_esc = false;
        while (p_ < end_ && *p_ != '\n' && *p_ != '#') {
            char c = *p_;
            // The character after a backslash goes into the value as it is, so \# starts no
            // comment and an escaped newline carries the value on to the next line. A backslash
            // that ends the input is dropped.
            if (c == '\\') {
                if (++p_ >= end_)
                    break;
                c = *p_;
                if (c == '\n')
                    ++line_;
                if (!any_esc)
                    first_esc = buf_.size();
                any_esc = true;
                last_esc = buf_.size();
            }
            buf_.push_back(c);
            ++p_;
            if (buf_.size() >= kValueLimit) {
                elog_log(0, "parameter file value for '%s' exceeded buffer limit of %d at line #%d\n",
                         key_.c_str(), static_cast<int>(kValueLimit), line_);
                fail();
                return;
            }
        }
        skip_line(); // the newline, or a comment and the newline
        // Trimming stops at the outermost escaped characters. For an "a", an escaped space and a
        // plain space, last_esc is 1: index 2 is cut and index 1 stays.
        size_t a = 0, b = buf_.size();
        while (a < b && is_space(buf_[a]) && a < first_esc)
            ++a;
        while (b > a && is_space(buf_[b - 1]) && (!any_esc || b - 1 > last_esc))
            --b;
        store(string_node(PFSTRING, std::string_view(buf_).substr(a, b - a)));
    }
};

// An existing tree is added to, not replaced, so keys from this text join or override those
// already there. It must hold an array, as only its type is changed here. PFFILE is put back after
// a failed read too.
int parse(const char *text, size_t n, Pf **pfp)
{
    if (*pfp == nullptr)
        *pfp = pfnew(PFFILE);
    Pf *top = *pfp;
    top->type = PFARR;
    int r = Reader(text, n, top).run();
    top->type = PFFILE;
    return r;
}

bool ends_with_pf(const std::string &s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".pf") == 0; }

struct Candidate {
    std::string path;
    dev_t dev;
    ino_t ino;
};

// Reads one file of pfread: counts files read and files that exist but cannot be opened.
void read_candidate(const std::string &path, Pf **pfp, int &opened, int &sum)
{
    FILE *fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        elog_log(1, "Can't open parameter file %s\n", path.c_str());
        // Counts like a failed parse, but leaves opened alone, so pfread can still return -1 when
        // no file could be opened.
        sum -= 2;
        return;
    }
    ++opened;
    sum += pfin(fp, pfp);
    std::fclose(fp);
}

} // namespace

extern "C" {

int pfin(FILE *fp, Pf **pfp)
{
    if (fp == nullptr) {
        if (*pfp == nullptr)
            *pfp = pfnew(PFFILE);
        return -1;
    }
    std::string text;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        text.reserve(static_cast<size_t>(st.st_size) + 1);
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
        text.append(chunk, n);
    bool read_error = std::ferror(fp) != 0;
    if (read_error)
        elog_log(1, "read failed in pf input routine\n");
    // What arrived before a read error is still parsed into the tree; only the result of -2 tells
    // the caller. The stream stays open for the caller to close.
    int r = parse(text.data(), text.size(), pfp);
    return read_error ? -2 : r;
}

int pfcompile(const char *text, Pf **pfp)
{
    if (text == nullptr)
        text = "";
    return parse(text, std::strlen(text), pfp);
}

int pfread(const char *name, Pf **pfp)
{
    *pfp = pfnew(PFFILE);
    if (name == nullptr || name[0] == '\0')
        return -1;
    std::string full = name;
    if (!ends_with_pf(full))
        full += ".pf";
    // Only the last component is looked up in the directories; the name as given comes last. For
    // cfg/site with PFPATH=/a:/b the order is /a/site.pf, /b/site.pf, cfg/site.pf, and keys of
    // later files override those of earlier ones.
    size_t slash = full.rfind('/');
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);

    std::string dirs;
    if (const char *e = std::getenv("PFPATH"))
        dirs = e;
    else
        dirs = std::string(getvorn()) + "/data/pf:.";

    std::vector<Candidate> found;
    auto consider = [&found](const std::string &path) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            found.push_back(Candidate{path, st.st_dev, st.st_ino});
    };
    size_t b = 0;
    for (;;) {
        size_t e = dirs.find(':', b);
        std::string dir = dirs.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (!dir.empty())
            consider(dir + "/" + file);
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    consider(full);

    // A file met twice (PFPATH's "." and the name itself, say) is read once, at its last
    // place, which gives the same tree.
    int opened = 0, sum = 0;
    for (size_t i = 0; i < found.size(); i++) {
        bool later = false;
        for (size_t j = i + 1; j < found.size() && !later; j++)
            later = found[j].dev == found[i].dev && found[j].ino == found[i].ino;
        if (!later)
            read_candidate(found[i].path, pfp, opened, sum);
    }
    // Each file adds 0 or -2, so one good file and two failing ones give -4.
    return opened == 0 ? -1 : sum;
}

int pfload(const char *var, const char *dir, const char *name, Pf **pfp)
{
    *pfp = pfnew(PFFILE);
    char *path = datapath(var, dir, name, "pf");
    if (path == nullptr) {
        elog_log(1, "Can't find parameter file %s/%s\n", dir != nullptr ? dir : "",
                 name != nullptr ? name : "");
        return -1;
    }
    FILE *fp = std::fopen(path, "r");
    if (fp == nullptr) {
        elog_log(1, "Can't open parameter file %s\n", path);
        std::free(path);
        return -1;
    }
    int r = pfin(fp, pfp);
    std::fclose(fp);
    std::free(path);
    return r;
}

// Takes at most n characters of src and cuts white space at both ends; dest needs room for up to n
// + 1 bytes. memmove allows both to be the same buffer: "  ab " with n = 5 becomes "ab". With n of
// zero or less the result is empty.
char *copytrim(char *dest, const char *src, int n)
{
    size_t len = n > 0 ? strnlen(src, static_cast<size_t>(n)) : 0;
    size_t a = 0;
    while (a < len && is_space(src[a]))
        ++a;
    while (len > a && is_space(src[len - 1]))
        --len;
    std::memmove(dest, src + a, len - a);
    dest[len - a] = '\0';
    return dest;
}

} // extern "C"
