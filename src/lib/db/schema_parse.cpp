// Schema language parser: Schema, Attribute and Relation statements, each ending with ";".
// A syntax error is reported, the rest of the statement is skipped up to its ";", and the
// compile goes on (and fails at the end).
#include <algorithm>
#include <cstring>
#include <optional>

#include "elog.h"
#include "db_internal.hpp"
#include "schema_internal.hpp"

namespace vorn::schema {

namespace {

// The values index the kinds table in Parser::report, so the two must keep the same order. S_NONE
// holds only until the first statement begins.
enum Statement { S_NONE, S_SCHEMA, S_ATTRIBUTE, S_RELATION };

// Names kept for messages are cut at 200 characters, tokens at 25 or at a control character.
constexpr size_t kMessageName = 200;
constexpr size_t kMessageToken = 25;

// Replaces the text of a slot, freeing the old one, so an option given twice keeps its last value.
// An empty value is stored as the shared db_empty_text, which text_free leaves alone.
void set_text(char **slot, const std::string &value)
{
    text_free(*slot);
    *slot = value.empty() ? db_empty_text : text_copy(value.c_str());
}

// Names may be pooled, so each goes through text_free and clrtbl is given no free function of its
// own. The table itself stays in use: name_list fills it again.
void free_names(Tbl *t)
{
    for (int i = 0; i < maxtbl(t); ++i)
        text_free(static_cast<char *>(gettbl(t, i)));
    clrtbl(t, nullptr);
}

// Recursive descent with one token of look-ahead: tok_ is the next token not yet consumed. A
// statement method that returns false leaves tok_ at the token it could not accept, so that report
// can show it and recover can skip on from it.
class Parser {
public:
    Parser(Scanner &sc, Schema *schema, bool added) : sc_(sc), schema_(schema), added_(added) {}
    int run();

private:
    Scanner &sc_;
    Schema *schema_;
    bool added_;
    Token tok_;
    int errors_ = 0;
    Statement statement_ = S_NONE;
    std::string name_;
    std::string text_, item_; // texts of the statement being read (their room kept)

    void advance() { sc_.next(tok_); }
    bool is_char(int c) const { return tok_.kind == T_CHAR && tok_.ch == c; }
    bool expect_char(int c)
    {
        if (!is_char(c))
            return false;
        advance();
        return true;
    }
    // Takes a word or a quoted or brace text. On any other token it returns false with out and
    // tok_ untouched, so callers also use it to probe for an optional text or the end of a list.
    bool text(std::string &out)
    {
        if (tok_.kind != T_WORD && tok_.kind != T_TEXT)
            return false;
        // A text may still be pending, with nothing in value yet; it has to be read before the
        // swap and before advance replaces the token.
        sc_.fill(tok_);
        // Exchanged, not copied: both keep their room for the next texts.
        out.swap(tok_.value);
        advance();
        return true;
    }
    // A Description (in parentheses) or Detail of an attribute or relation into slot. Read from
    // a schema file, a quoted or brace text stays unread in the file's text until someone asks
    // for it (description_of, detail_of): most programs never do.
    bool later_text(char **slot, bool parens)
    {
        if (parens && !expect_char('('))
            return false;
        // Read at once when there is no unread source text to point to (a plain word, or a text
        // already read), when the text is a run-time one, or when there is no schema to mark as
        // unsettled.
        if (added_ || schema_ == nullptr || tok_.kind != T_TEXT || tok_.pending == nullptr) {
            std::string &v = text_;
            if (!text(v) || (parens && !expect_char(')')))
                return false;
            set_text(slot, v);
            return true;
        }
        // Must come before advance, which overwrites tok_ and its pending pointer. Until it is
        // stored in the slot the kept text belongs to this method, hence the text_free when the
        // closing parenthesis is missing.
        char *const kept = sc_.keep(tok_.pending);
        advance();
        if (parens && !expect_char(')')) {
            text_free(kept);
            return false;
        }
        text_free(*slot);
        *slot = kept;
        // Marks that records of this schema may hold unread texts. clone_schema clears the mark in
        // its copy, whose texts are read as they are copied.
        schema_->unsettled = 1;
        return true;
    }
    // "(" text ")"
    bool paren_text(std::string &out) { return expect_char('(') && text(out) && expect_char(')'); }
    bool name_list(Tbl *list);
    void report(const char *what);
    void recover();
    // Clearing the name keeps an error before the new name from being reported under the previous
    // statement's name.
    void begin(Statement s)
    {
        statement_ = s;
        name_.clear();
        advance();
    }
    // Shortens the name for messages only; the records get the full name.
    void set_name(const std::string &n) { name_.assign(n, 0, kMessageName); }

    bool schema_statement();
    bool attribute_statement();
    bool relation_statement();
};

void Parser::report(const char *what)
{
    std::string token(tok_.raw);
    size_t cut = 0;
    // A token of 40 characters is shown as its first 25, one with a newline after 6 characters as
    // those 6.
    while (cut < token.size() && cut < kMessageToken) {
        const unsigned char c = static_cast<unsigned char>(token[cut]);
        if (c < 0x20 || c == 0x7f)
            break;
        ++cut;
    }
    token.resize(cut);
    const int line = sc_.line();
    const char *file = sc_.filename().c_str();
    static const char *const kinds[] = {"", "schema", "attribute", "relation"};
    if (statement_ == S_NONE)
        schema_report(0, "db : %s at '%s' near line #%d of %s\n", what, token.c_str(), line, file);
    else
        schema_report(0, "db : %s at '%s' while compiling %s '%s' near line #%d of %s\n", what, token.c_str(),
                 kinds[statement_], name_.c_str(), line, file);
    ++errors_;
}

// Skips to the end of the statement in error.
void Parser::recover()
{
    // A ";" inside a quoted or brace text is part of a T_TEXT token, not a T_CHAR, so it does not
    // end the skip.
    while (tok_.kind != T_EOF && !is_char(';'))
        advance();
    // The ";" is consumed, so run always moves forward; at the end of input T_EOF stays in tok_
    // and ends its loop.
    if (tok_.kind != T_EOF)
        advance();
}

// Reads "(" names ")" into list, replacing what an earlier option of the same kind put there. The
// first token that is neither word nor text ends the names; an empty list is a syntax error.
bool Parser::name_list(Tbl *list)
{
    if (!expect_char('('))
        return false;
    free_names(list);
    std::string &n = item_;
    while (text(n)) {
        pushtbl(list, text_copy(n.c_str()));
    }
    return maxtbl(list) > 0 && expect_char(')');
}

// Options may come in any order, repeat or be absent. Unlike attributes and relations, the texts
// go straight into the schema, so those read before a syntax error stay there.
bool Parser::schema_statement()
{
    begin(S_SCHEMA);
    std::string &v = text_;
    if (!text(v))
        return false;
    set_name(v);
    set_text(&schema_->name, v);
    for (;;) {
        if (tok_.kind == T_DESCRIPTION) {
            advance();
            if (!paren_text(v))
                return false;
            set_text(&schema_->description, v);
        } else if (tok_.kind == T_DETAIL) {
            advance();
            if (!text(v))
                return false;
            set_text(&schema_->detail, v);
        } else if (tok_.kind == T_TIMEDATE) {
            advance();
            if (!text(v))
                return false;
            set_text(&schema_->timedate, v);
        } else {
            break;
        }
    }
    if (!is_char(';'))
        return false;
    advance();
    return true;
}

// Gives 0 for a token that is no type keyword; attribute_statement relies on this to tell types
// from other options.
int type_of(Tok t)
{
    switch (t) {
    case T_REAL: return dbREAL;
    case T_STRING: return dbSTRING;
    case T_INTEGER: return dbINTEGER;
    case T_TIME: return dbTIME;
    case T_YEARDAY: return dbYEARDAY;
    case T_BFLOAT: return dbBFLOAT;
    case T_BDOUBLE: return dbBDOUBLE;
    case T_BSHORT: return dbBSHORT;
    case T_BINT: return dbBINT;
    case T_DBPTR: return dbDBPTR;
    default: return 0;
    }
}

// Builds the attribute apart from the schema and enters it only once the closing ";" is seen, so a
// syntax error leaves the schema's attributes as they were.
bool Parser::attribute_statement()
{
    begin(S_ATTRIBUTE);
    std::string &v = text_;
    if (!text(v))
        return false;
    set_name(v);
    Attribute *a = new_attribute();
    a->name = text_copy(v.c_str());
    a->added = added_ ? 1 : 0;
    // At least one option is required: a name followed directly by ";" is a syntax error.
    int options = 0;
    bool ok = true;
    for (;; ++options) {
        const Tok k = tok_.kind;
        if (const int type = type_of(k)) {
            advance();
            if (!expect_char('(') || tok_.kind != T_NUMBER) {
                ok = false;
                break;
            }
            const int width = tok_.number;
            advance();
            if (!expect_char(')')) {
                ok = false;
                break;
            }
            // Stored only after the whole "(width)" has been read; a later type option replaces
            // both.
            a->type = type;
            a->width = width;
            continue;
        }
        char **slot = nullptr;
        switch (k) {
        case T_FORMAT: slot = &a->format; break;
        case T_NULL: slot = &a->null; break;
        case T_RANGE: slot = &a->range; break;
        case T_UNITS: slot = &a->units; break;
        case T_DESCRIPTION: slot = &a->description; break;
        case T_DETAIL: slot = &a->detail; break;
        default: break;
        }
        // Not an option: the loop ends here, and the check for ";" below decides whether the
        // statement is well formed.
        if (slot == nullptr)
            break;
        advance();
        if (k == T_DESCRIPTION || k == T_DETAIL) {
            if (!later_text(slot, k == T_DESCRIPTION)) {
                ok = false;
                break;
            }
            continue;
        }
        if (!paren_text(v)) {
            ok = false;
            break;
        }
        set_text(slot, v);
    }
    if (!ok || options == 0 || !is_char(';')) {
        free_attribute(a);
        return false;
    }
    // A refused attribute counts as an error, but the statement was well formed, so the result is
    // still true: false after this advance would make recover skip the following statement.
    if (dbadd_attribute(schema_, a) != 0)
        report("bad attribute");
    advance();
    return true;
}

bool Parser::relation_statement()
{
    begin(S_RELATION);
    std::string &v = text_;
    if (!text(v))
        return false;
    set_name(v);
    Relation *r = new_relation();
    r->name = text_copy(v.c_str());
    r->added = added_ ? 1 : 0;
    // Held back until the statement ends, so that Like may stand anywhere among the options and
    // dbadd_like_relation gets a relation with all the others already set.
    std::string like;
    bool has_like = false;
    int options = 0;
    bool ok = true;
    for (;; ++options) {
        const Tok k = tok_.kind;
        if (k == T_FIELDS || k == T_PRIMARY || k == T_ALTERNATE || k == T_FOREIGN) {
            advance();
            Tbl *list = k == T_FIELDS      ? r->fields_given
                        : k == T_PRIMARY   ? r->primary
                        : k == T_ALTERNATE ? r->alternate
                                           : r->foreign;
            if (!name_list(list)) {
                ok = false;
                break;
            }
        } else if (k == T_LIKE || k == T_DEFINES) {
            advance();
            if (!text(v)) {
                ok = false;
                break;
            }
            if (k == T_LIKE) {
                like = v;
                has_like = true;
            } else {
                // Allocated singly by strdup_or_die, not pooled, so it is freed with std::free
                // rather than text_free.
                std::free(r->defines);
                strdup_or_die(r->defines, v.c_str());
            }
        } else if (k == T_SEPARATOR) {
            advance();
            // A string of its own, because v still holds the separator's text.
            std::string term;
            if (!expect_char('(') || !text(v)) {
                ok = false;
                break;
            }
            // The second text is optional: when it is missing, nothing is consumed and the
            // terminator keeps its value from new_relation.
            const bool two = text(term);
            if (!expect_char(')')) {
                ok = false;
                break;
            }
            // Only the first character counts: "ab" gives 'a', and an empty text gives a NUL.
            r->separator = v.empty() ? '\0' : v[0];
            if (two)
                r->terminator = term.empty() ? '\0' : term[0];
        } else if (k == T_TRANSIENT) {
            advance();
            r->transient = 1;
        } else if (k == T_DESCRIPTION || k == T_DETAIL) {
            advance();
            if (!later_text(k == T_DESCRIPTION ? &r->description : &r->detail, k == T_DESCRIPTION)) {
                ok = false;
                break;
            }
        } else {
            break;
        }
    }
    if (!ok || options == 0 || !is_char(';')) {
        free_relation(r);
        return false;
    }
    if (has_like) {
        if (dbadd_like_relation(schema_, r, like.c_str()) != 0)
            report("bad Like relation");
    } else if (maxtbl(r->fields_given) == 0) {
        // Neither Fields nor Like: a relation without fields has no record to lay out.
        schema_report(0, "Relation %s has no Fields\n", r->name);
        // Freed only after the message above has read r->name; report uses the parser's own name_.
        free_relation(r);
        report("bad relation");
    } else if (dbadd_relation(schema_, r) != 0) {
        report("bad relation");
    }
    advance();
    return true;
}

// Returns the number of report calls, refused definitions included; Scanner::errors is a separate
// count. A token that starts no statement is a syntax error too, a stray ";" among them.
int Parser::run()
{
    advance();
    while (tok_.kind != T_EOF) {
        bool ok;
        switch (tok_.kind) {
        case T_SCHEMA: ok = schema_statement(); break;
        case T_ATTRIBUTE: ok = attribute_statement(); break;
        case T_RELATION: ok = relation_statement(); break;
        default: ok = false; break;
        }
        if (!ok) {
            report("syntax error");
            recover();
        }
    }
    return errors_;
}

} // namespace

// Points at a local of parse, so it is set only while schema files are being parsed.
CompileIndex *compile_index = nullptr;

int parse(Scanner &scanner, Schema *schema, bool added)
{
    // Schema files (a database being opened) are looked up in hash maps; run-time texts, a
    // relation or two, in the schema's maps.
    CompileIndex index;
    // Put back at the end, so a parse started inside another leaves the outer one's index in
    // place.
    CompileIndex *const outer = compile_index;
    if (!added && schema != nullptr) {
        index.schema = schema;
        // Room for a schema the size of css3.0 at once, rather than growing through rehashes.
        index.attributes.reserve(std::max<size_t>(256, static_cast<size_t>(2 * schema->nattributes)));
        // With 10 relations this asks for max(64, 20) = 64 names, which reserve turns into 128
        // slots, since the index stays at most half full.
        index.relations.reserve(std::max<size_t>(64, static_cast<size_t>(2 * schema->nrelations)));
        // Definitions already in the schema are entered first, so that lookups through the index
        // find them too. It keeps views of the names, not copies.
        applyarr(
            schema->attributes,
            [](void *key, void *value, void *priv) {
                static_cast<CompileIndex *>(priv)->attributes.set(static_cast<const char *>(key),
                                                                   static_cast<Attribute *>(value));
            },
            &index);
        applyarr(
            schema->relations,
            [](void *key, void *value, void *priv) {
                static_cast<CompileIndex *>(priv)->relations.set(static_cast<const char *>(key),
                                                                  static_cast<Relation *>(value));
            },
            &index);
        compile_index = &index;
    }
    // Texts of schema files come from the compile's blocks; run-time texts are allocated alone.
    std::optional<TextPooling> pooling;
    // Pooling stays on until parse returns, and so covers the whole run.
    if (!added)
        pooling.emplace();
    Parser p(scanner, schema, added);
    const int errors = p.run();
    compile_index = outer;
    return errors;
}

} // namespace vorn::schema
