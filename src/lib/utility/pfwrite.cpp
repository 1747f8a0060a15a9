// Parameter files: the writer, in the indented stream form and the compact string form.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog.h"
#include "pf.h"
#include "stock.h"
#include "wholefile.hpp"

namespace {

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Value texts the reader takes for a container, a literal or a prompt.
bool starts_with_keyword(std::string_view s)
{
    for (std::string_view w : {"&Tbl{", "&Arr{", "&Literal{", "&ask"})
        if (s.substr(0, w.size()) == w)
            return true;
    return false;
}

// The key as the reader reads it back, quoted where needed; false when no form reads back
// the same key (the empty key, or one needing quotes that holds both quote characters).
bool key_text(const char *key, std::string &out)
{
    std::string_view k = key;
    if (k.empty())
        return false;
    bool quote = k[0] == '"' || k[0] == '\'' || k.find_first_of(" \t\n#}") != std::string_view::npos;
    if (!quote) {
        out.assign(k);
    } else {
        bool dq = k.find('"') != std::string_view::npos;
        bool sq = k.find('\'') != std::string_view::npos;
        if (dq && sq)
            return false;
        char q = dq ? '\'' : '"';
        out.clear();
        out += q;
        out += k;
        out += q;
    }
    out += '\t';
    return true;
}

// The stream form of a string: "#", "}", "\" and newline escaped, and also the white space
// at either end and a leading "&" of a keyword, which the reader would otherwise take away.
void escaped(std::string_view s, std::string &out)
{
    size_t lo = 0, hi = s.size();
    while (lo < hi && is_space(s[lo]))
        ++lo;
    while (hi > lo && is_space(s[hi - 1]))
        --hi;
    if (starts_with_keyword(s))
        out += '\\';
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '#' || c == '}' || c == '\\' || c == '\n' || i < lo || i >= hi)
            out += '\\';
        out += c;
    }
}

// A literal block ends at the first "}" that pairs with no "{".
bool literal_safe(std::string_view s)
{
    int depth = 0;
    for (char c : s) {
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0)
                return false;
            --depth;
        }
    }
    return depth == 0;
}

// Prompt texts are one line.
std::string prompt_text(const char *s)
{
    std::string t = s != nullptr ? s : "";
    for (char &c : t)
        if (c == '\n')
            c = ' ';
    return t;
}

class Writer {
public:
    virtual ~Writer() = default;
    virtual void put(std::string_view s) = 0;

    int node(Pf *pf, int level)
    {
        if (pf == nullptr || pf->type < PFFILE || pf->type > PFPROMPT) {
            put("\n"); // the entry reads back as an empty string, and later ones keep their place
            return -1;
        }
        switch (pf->type) {
        case PFSTRING:
            string(pf->value.s);
            return 0;
        case PFPROMPT:
            put("&ask ");
            put(prompt_text(pf->value.s));
            put("\n");
            return 0;
        case PFTBL: {
            put("&Tbl{\n");
            int r = 0;
            Tbl *t = pf->value.tbl;
            for (int i = 0; i < maxtbl(t); i++) {
                indent(level + 1);
                r += node(static_cast<Pf *>(gettbl(t, i)), level + 1);
            }
            indent(level);
            put("}\n");
            return r;
        }
        default: { // array, or a file node below the top
            put("&Arr{\n");
            int r = keys(pf, level + 1);
            indent(level);
            put("}\n");
            return r;
        }
        }
    }

    int keys(Pf *pf, int level)
    {
        Tbl *k = keysarr(pf->value.arr);
        int r = 0;
        std::string text;
        for (int i = 0; i < maxtbl(k); i++) {
            const char *key = static_cast<const char *>(gettbl(k, i));
            if (!key_text(key, text)) {
                elog_log(0, "parameter file key '%s' can't be written\n", key);
                --r;
                continue;
            }
            indent(level);
            put(text);
            r += node(static_cast<Pf *>(getarr(pf->value.arr, key)), level);
        }
        freetbl(k, nullptr);
        return r;
    }

    int top(Pf *pf)
    {
        if (pf == nullptr || pf->type < PFFILE || pf->type > PFPROMPT)
            return -1;
        return pf->type == PFFILE ? keys(pf, 0) : node(pf, 0);
    }

protected:
    virtual void indent(int level) = 0;
    virtual void string(const char *s) = 0;
};

class StreamWriter : public Writer {
public:
    explicit StreamWriter(FILE *fp) : fp_(fp) {}
    void put(std::string_view s) override { std::fwrite(s.data(), 1, s.size(), fp_); }

protected:
    void indent(int level) override
    {
        for (int i = 0; i < level; i++)
            put("    ");
    }
    void string(const char *s) override
    {
        std::string_view v = s != nullptr ? s : "";
        if (v.find_first_of("#}\\\n") == std::string_view::npos && !starts_with_keyword(v) &&
            (v.empty() || (!is_space(v.front()) && !is_space(v.back())))) {
            put(v);
        } else {
            buf_.clear();
            escaped(v, buf_);
            put(buf_);
        }
        put("\n");
    }

private:
    FILE *fp_;
    std::string buf_;
};

// The compact form. Its buffer starts at the larger of 1024 bytes and twice the first piece;
// a piece that does not fit grows it to the larger of twice its size and its size plus twice
// the piece.
class StringWriter : public Writer {
public:
    ~StringWriter() override { std::free(p_); }
    void put(std::string_view s) override
    {
        if (s.empty())
            return;
        if (p_ == nullptr) {
            size_ = s.size() * 2 > 1024 ? s.size() * 2 : 1024;
            allot(char *, p_, size_);
        } else if (len_ + s.size() + 1 > size_) {
            size_t a = size_ * 2, b = size_ + s.size() * 2;
            size_ = a > b ? a : b;
            reallot(char *, p_, size_);
        }
        std::memcpy(p_ + len_, s.data(), s.size());
        len_ += s.size();
        p_[len_] = '\0';
    }
    char *take()
    {
        char *r = p_;
        p_ = nullptr;
        return r;
    }

protected:
    void indent(int) override {}
    void string(const char *s) override
    {
        std::string_view v = s != nullptr ? s : "";
        bool literal = v.find_first_of("#\n") != std::string_view::npos;
        bool awkward = literal || v.find('\\') != std::string_view::npos || starts_with_keyword(v) ||
                       (!v.empty() && (v.front() == '}' || is_space(v.front()) || is_space(v.back())));
        if (!awkward) {
            put(v);
        } else if (literal_safe(v)) {
            put("&Literal{\n");
            put(v);
            put("}");
        } else {
            std::string e;
            escaped(v, e);
            put(e);
        }
        put("\n");
    }

private:
    char *p_ = nullptr;
    size_t size_ = 0;
    size_t len_ = 0;
};

} // namespace

extern "C" {

int pfout(FILE *fp, Pf *pf)
{
    StreamWriter w(fp);
    return w.top(pf);
}

char *pf2string(Pf *pf)
{
    StringWriter w;
    w.top(pf);
    return w.take();
}

// The new text replaces the file whole, once it is complete and on disc; a device or a pipe
// is written in place, and a link at the name is refused rather than followed.
int pfwrite(const char *path, Pf *pf)
{
    vorn::WholeFile out(path != nullptr ? path : "");
    FILE *fp = out.open();
    if (fp == nullptr) {
        elog_log(1, "Can't open %s for writing.\n", path != nullptr ? path : "");
        return -1;
    }
    int r = pfout(fp, pf);
    switch (out.commit()) {
    case vorn::WholeFile::Result::ok: return r;
    case vorn::WholeFile::Result::write_error: elog_log(1, "Can't write %s.\n", path); return -1;
    case vorn::WholeFile::Result::close_error: elog_log(1, "Can't close %s.\n", path); return -1;
    }
    return -1;
}

} // extern "C"
