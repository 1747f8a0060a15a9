// Conventions every command shares: the encoding boundary, results, handle lists, numbers,
// the error log's transfer into results and the code-name conversions.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elog.h"
#include "row_door.hpp"
#include "table_damage.hpp"
#include "script_internal.hpp"

namespace vorn::script {

namespace {

bool ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Built into the core, so they never fail once Tcl is initialised; kelsh_init checks.
Tcl_Encoding latin1_encoding()
{
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "iso8859-1");
    return enc;
}

Tcl_Encoding utf8_encoding()
{
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
    return enc;
}

bool g_utf8 = false;

std::string from_utf(Tcl_Encoding enc, const char *utf8, int length = -1)
{
    Tcl_DString ds;
    Tcl_UtfToExternalDString(enc, utf8, length, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

void append_utf(std::string &out, Tcl_Encoding enc, std::string_view s)
{
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(enc, s.data(), static_cast<int>(s.size()), &ds);
    out.append(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
}

std::string to_utf(Tcl_Encoding enc, std::string_view s)
{
    std::string out;
    append_utf(out, enc, s);
    return out;
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t sequence_at(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = b(0);
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf)
        return continuation(static_cast<unsigned char>(b(1))) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        const unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        return b(1) >= lo && b(1) <= hi && continuation(static_cast<unsigned char>(b(2))) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        const unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        return b(1) >= lo && b(1) <= hi && continuation(static_cast<unsigned char>(b(2))) &&
                       continuation(static_cast<unsigned char>(b(3)))
                   ? 4
                   : 0;
    }
    return 0;
}

// UTF-8 table bytes as the interpreter's text. A byte that is no part of a well-formed
// sequence (text of a Latin-1 table, a character another program cut at a field's end) comes
// as U+DC80..U+DCFF, the surrogate escape of PEP 383, which to_table gives back as the byte:
// whatever a script reads it writes back unchanged.
std::string from_utf8_table(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    size_t run = 0, i = 0;
    while (i < s.size()) {
        const size_t n = sequence_at(s, i);
        if (n > 0) {
            i += n;
            continue;
        }
        append_utf(out, utf8_encoding(), s.substr(run, i - run));
        const unsigned c = static_cast<unsigned char>(s[i]);
        out += static_cast<char>(0xed);
        out += static_cast<char>(0xb0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
        run = ++i;
    }
    append_utf(out, utf8_encoding(), s.substr(run));
    return out;
}

// Whether the interpreter's text at t[i] is the surrogate escape of a byte: U+DC80..U+DCFF
// standing alone (not the second half of a pair, which is one character).
bool escaped_byte_at(const char *t, size_t i)
{
    const auto u = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    if (u(i) != 0xed || (u(i + 1) != 0xb2 && u(i + 1) != 0xb3) || !continuation(u(i + 2)))
        return false;
    return !(i >= 3 && u(i - 3) == 0xed && u(i - 2) >= 0xa0 && u(i - 2) <= 0xaf);
}

std::string to_utf8_table(const char *t)
{
    std::string out;
    size_t run = 0, i = 0;
    for (; t[i] != '\0'; ++i) {
        if (!escaped_byte_at(t, i))
            continue;
        if (i > run)
            out += from_utf(utf8_encoding(), t + run, static_cast<int>(i - run));
        out += static_cast<char>(0x80 | ((static_cast<unsigned char>(t[i + 1]) & 1) << 6) |
                                 (static_cast<unsigned char>(t[i + 2]) & 0x3f));
        i += 2;
        run = i + 1;
    }
    if (i > run)
        out += from_utf(utf8_encoding(), t + run, static_cast<int>(i - run));
    return out;
}

Tcl_Obj *unshared_result(Tcl_Interp *interp)
{
    Tcl_Obj *r = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(r)) {
        r = Tcl_DuplicateObj(r);
        Tcl_SetObjResult(interp, r);
    }
    return r;
}

} // namespace

void choose_table_encoding()
{
    const char *name = Tcl_GetEncodingName(nullptr);
    g_utf8 = name != nullptr && std::strcmp(name, "utf-8") == 0;
}

bool table_text_is_utf8() { return g_utf8; }

std::string to_table(const char *text)
{
    if (ascii(text))
        return text;
    return g_utf8 ? to_utf8_table(text) : from_utf(latin1_encoding(), text);
}

std::string from_table(std::string_view bytes)
{
    if (ascii(bytes))
        return std::string(bytes);
    return g_utf8 ? from_utf8_table(bytes) : to_utf(latin1_encoding(), bytes);
}

// Under UTF-8 file names go as table text does, so that a name that is not UTF-8 (read from a
// row's dir, say) names the same file when it comes back.
std::string to_native(const char *utf8)
{
    if (ascii(utf8))
        return utf8;
    return g_utf8 ? to_utf8_table(utf8) : from_utf(nullptr, utf8);
}

std::string from_native(std::string_view native)
{
    if (ascii(native))
        return std::string(native);
    return g_utf8 ? from_utf8_table(native) : to_utf(nullptr, native);
}

bool unencodable(const char *text, std::string &character)
{
    if (g_utf8 || ascii(text))
        return false;
    for (const char *p = text; *p != '\0';) {
        Tcl_UniChar c = 0;
        const int n = Tcl_UtfToUniChar(p, &c);
        if (c > 0xff) {
            character.assign(p, static_cast<size_t>(n));
            return true;
        }
        p += n;
    }
    return false;
}

bool cut_inside_character(std::string_view bytes, size_t width, std::string &character)
{
    if (!g_utf8 || bytes.size() <= width || !continuation(static_cast<unsigned char>(bytes[width])))
        return false;
    // The lead of the sequence that holds the byte at the width, at most three bytes before.
    size_t lead = width;
    while (lead > 0 && width - lead < 3 && continuation(static_cast<unsigned char>(bytes[lead])))
        --lead;
    const size_t n = sequence_at(bytes, lead);
    if (n < 2 || lead + n <= width)
        return false;
    character = bytes.substr(lead, n);
    return true;
}

const char *Args::operator[](int i)
{
    const char *s = raw(i);
    if (ascii(s))
        return s;
    copies_.push_front(to_table(s));
    return copies_.front().c_str();
}

const char *Args::path(int i)
{
    const char *s = raw(i);
    if (ascii(s))
        return s;
    copies_.push_front(to_native(s));
    return copies_.front().c_str();
}

bool Args::is(int i, const char *word) const { return i < argc_ && std::strcmp(raw(i), word) == 0; }

bool Args::db(Tcl_Interp *interp, int i, Dbptr &db) const
{
    return objv_ != nullptr ? get_db(interp, objv_[i], db) : get_db(interp, argv_[i], db);
}

// Tcl_GetInt reads its text as Tcl_GetIntFromObj reads a plain string, and an object that
// already holds an integer holds the one its text gives: both forms accept and refuse the same
// texts with the same messages.
bool Args::integer(Tcl_Interp *interp, int i, int &value) const
{
    return objv_ != nullptr ? Tcl_GetIntFromObj(interp, objv_[i], &value) == TCL_OK : get_int(interp, argv_[i], value);
}

// Reals and flags are read from the text: Tcl_GetBooleanFromObj would take any
// number as a flag where Tcl_GetBoolean takes only 0, 1 and the words.
bool Args::real(Tcl_Interp *interp, int i, double &value) const { return get_double(interp, raw(i), value); }

bool Args::boolean(Tcl_Interp *interp, int i, int &value) const { return get_boolean(interp, raw(i), value); }

Tcl_Obj *Args::value(int i, std::string_view text) const
{
    return objv_ != nullptr ? field_value(objv_[i], text) : text_obj(text);
}

Dbptr Args::field(int i, Dbptr db)
{
    if (objv_ != nullptr)
        return find_field(objv_[i], db);
    return dblookup(db, nullptr, nullptr, (*this)[i], nullptr);
}

void set_result(Tcl_Interp *interp, std::string_view text)
{
    const std::string u = from_table(text);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(u.data(), static_cast<int>(u.size())));
}

void append_result(Tcl_Interp *interp, std::string_view text)
{
    const std::string u = from_table(text);
    Tcl_AppendToObj(unshared_result(interp), u.data(), static_cast<int>(u.size()));
}

void set_result_native(Tcl_Interp *interp, std::string_view native)
{
    const std::string u = from_native(native);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(u.data(), static_cast<int>(u.size())));
}

// What the result holds is the interpreter's text already: only the element crosses.
void append_element(Tcl_Interp *interp, std::string_view text)
{
    Tcl_AppendElement(interp, from_table(text).c_str());
}

Tcl_Obj *text_obj(std::string_view text)
{
    if (ascii(text))
        return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    const std::string u = from_table(text);
    return Tcl_NewStringObj(u.data(), static_cast<int>(u.size()));
}

ColumnValues::ColumnValues(unsigned slots) : slots_(new Tcl_Obj *[slots]()), mask_(slots - 1) {}

ColumnValues::~ColumnValues()
{
    for (unsigned i = 0; i <= mask_; ++i)
        if (slots_[i] != nullptr)
            Tcl_DecrRefCount(slots_[i]);
}

Tcl_Obj *ColumnValues::get(std::string_view text)
{
    if (resting_ > 0) {
        --resting_;
        return text_obj(text);
    }
    // A column that repeated less than one value in eight of the last 512 goes without for a
    // while.
    if (++asked_ == 512) {
        if (found_ < 64)
            resting_ = 64 * 512;
        asked_ = found_ = 0;
    }
    // One pass over the bytes, eight at a time: the slot, and whether they are all ASCII (only
    // those are kept: their object's text is the bytes themselves).
    const size_t n = text.size();
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n, high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        high |= w;
        h = (h ^ w) * 0x100000001b3ull;
    }
    if (i < n) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + i, n - i);
        high |= w;
        h = (h ^ w) * 0x100000001b3ull;
    }
    if ((high & 0x8080808080808080ull) != 0)
        return text_obj(text);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    // Two places a value may be kept, so that few values of a column rarely push each other out.
    const unsigned at[2] = {static_cast<unsigned>(h) & mask_, static_cast<unsigned>(h >> 32) & mask_};
    for (const unsigned k : at) {
        Tcl_Obj *o = slots_[k];
        // A hit is an object whose text is exactly this value, whatever else was done with it.
        if (o != nullptr && o->bytes != nullptr && static_cast<size_t>(o->length) == n &&
            (n == 0 || std::memcmp(o->bytes, text.data(), n) == 0)) {
            ++found_;
            return o;
        }
    }
    Tcl_Obj *&slot = slots_[slots_[at[0]] == nullptr ? at[0] : slots_[at[1]] == nullptr ? at[1] : at[(h >> 20) & 1]];
    Tcl_Obj *o = Tcl_NewStringObj(text.data(), static_cast<int>(n));
    Tcl_IncrRefCount(o);
    if (slot != nullptr)
        Tcl_DecrRefCount(slot);
    slot = o;
    return o;
}

int set_handle_result(Tcl_Interp *interp, Dbptr db)
{
    Tcl_SetObjResult(interp, handle_obj(db));
    return TCL_OK;
}

int set_int_result(Tcl_Interp *interp, int v)
{
    Tcl_SetObjResult(interp, Tcl_NewIntObj(v));
    return TCL_OK;
}

// The list holds a reference to each object until it hands them over.
ObjList::~ObjList()
{
    Tcl_Obj *const *objs = big_.empty() ? small_ : big_.data();
    for (size_t i = 0; i < n_; ++i)
        Tcl_DecrRefCount(objs[i]);
}

void ObjList::reserve(size_t n)
{
    if (n > kSmall)
        big_.reserve(n);
}

void ObjList::push(Tcl_Obj *o)
{
    Tcl_IncrRefCount(o);
    if (n_ < kSmall && big_.empty()) {
        small_[n_++] = o;
        return;
    }
    if (big_.empty())
        big_.assign(small_, small_ + n_);
    big_.push_back(o);
    ++n_;
}

void ObjList::set(Tcl_Interp *interp)
{
    Tcl_Obj *const *objs = big_.empty() ? small_ : big_.data();
    Tcl_Obj *list = Tcl_NewListObj(static_cast<int>(n_), objs);
    for (size_t i = 0; i < n_; ++i)
        Tcl_DecrRefCount(objs[i]);
    n_ = 0;
    big_.clear();
    Tcl_SetObjResult(interp, list);
}

void ListResult::element(std::string_view text)
{
    std::string converted;
    std::string_view u = text;
    if (!ascii(text)) {
        converted = from_table(text);
        u = converted;
    }
    int flags = 0;
    const int room = Tcl_ScanCountedElement(u.data(), static_cast<int>(u.size()), &flags);
    // Only the first element needs a leading "#" quoted (it would read as a comment).
    if (!utf8_.empty()) {
        utf8_ += ' ';
        flags |= TCL_DONT_QUOTE_HASH;
    }
    const size_t at = utf8_.size();
    utf8_.resize(at + static_cast<size_t>(room) + 1);
    const int n = Tcl_ConvertCountedElement(u.data(), static_cast<int>(u.size()), &utf8_[at], flags);
    utf8_.resize(at + static_cast<size_t>(n));
}

void ListResult::append(std::string_view text) { utf8_ += from_table(text); }

void ListResult::set(Tcl_Interp *interp) const
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(utf8_.data(), static_cast<int>(utf8_.size())));
}

int usage(Tcl_Interp *interp, const char *text)
{
    set_result(interp, text);
    return TCL_ERROR;
}

int fail(Tcl_Interp *interp)
{
    tcl_clear_register(interp, 1);
    // The last message's line end is the log's way of printing it: a label or a line of a log
    // that shows the error would get a blank line after it.
    const char *text = Tcl_GetStringResult(interp);
    size_t n = std::strlen(text);
    const size_t whole = n;
    while (n > 0 && text[n - 1] == '\n')
        --n;
    if (n != whole)
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text, static_cast<int>(n)));
    return TCL_ERROR;
}

int fail(Tcl_Interp *interp, std::string_view text)
{
    set_result(interp, text);
    return fail(interp);
}

int error(Tcl_Interp *interp, std::string_view text)
{
    set_result(interp, text);
    return TCL_ERROR;
}

namespace {

// The canonical form: four decimal integers separated by single blanks.
bool quick_db(const char *s, Dbptr &db)
{
    int32_t parts[4];
    for (int k = 0; k < 4; ++k) {
        if (k > 0 && *s++ != ' ')
            return false;
        const bool neg = *s == '-';
        if (neg)
            ++s;
        if (*s < '0' || *s > '9')
            return false;
        long long v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9' && ++digits <= 10)
            v = v * 10 + (*s++ - '0');
        if (digits > 10)
            return false;
        v = neg ? -v : v;
        if (v < INT32_MIN || v > INT32_MAX)
            return false;
        parts[k] = static_cast<int32_t>(v);
    }
    if (*s != '\0')
        return false;
    db = Dbptr{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

} // namespace

bool get_db(Tcl_Interp *interp, const char *text, Dbptr &db)
{
    if (quick_db(text, db))
        return true;
    // Any other spelling Tcl reads as a list of four integers is accepted.
    int n = 0;
    const char **items = nullptr;
    if (Tcl_SplitList(interp, text, &n, &items) != TCL_OK)
        return false;
    bool ok = n == 4;
    int parts[4] = {dbINVALID, dbINVALID, dbINVALID, dbINVALID};
    for (int k = 0; ok && k < 4; ++k)
        ok = Tcl_GetInt(interp, items[k], &parts[k]) == TCL_OK;
    if (n != 4 && interp != nullptr)
        set_result(interp, std::string("expected a database pointer of 4 integers but got \"") + text + "\"");
    Tcl_Free(reinterpret_cast<char *>(items));
    if (ok)
        db = Dbptr{parts[0], parts[1], parts[2], parts[3]};
    return ok;
}

std::string db_text(Dbptr db)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d %d %d %d", db.database, db.table, db.field, db.record);
    return buf;
}

Dbptr dbptr_of(std::string_view bytes)
{
    Dbptr p = dbinvalid();
    if (bytes.size() >= sizeof p)
        std::memcpy(&p, bytes.data(), sizeof p);
    return p;
}

std::string dbptr_text(std::string_view bytes) { return db_text(dbptr_of(bytes)); }

bool get_int(Tcl_Interp *interp, const char *text, int &value)
{
    return Tcl_GetInt(interp, text, &value) == TCL_OK;
}

bool get_double(Tcl_Interp *interp, const char *text, double &value)
{
    return Tcl_GetDouble(interp, text, &value) == TCL_OK;
}

bool get_boolean(Tcl_Interp *interp, const char *text, int &value)
{
    return Tcl_GetBoolean(interp, text, &value) == TCL_OK;
}

std::string print_double(double v)
{
    char buf[TCL_DOUBLE_SPACE];
    Tcl_PrintDouble(nullptr, v, buf);
    return buf;
}

namespace {

std::string vformat(const char *format, ...)
{
    va_list ap, aq;
    va_start(ap, format);
    va_copy(aq, ap);
    char small[128];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        va_end(aq);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, aq);
        out.resize(static_cast<size_t>(n));
    }
    va_end(aq);
    return out;
}

} // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
std::string format_int(const char *format, int v) { return vformat(format, v); }
std::string format_double(const char *format, double v) { return vformat(format, v); }
std::string format_text(const char *format, const char *v) { return vformat(format, v); }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool format_fits(const char *format, int type)
{
    switch (type) {
    case dbBOOLEAN:
    case dbSTRING: return db_format_ok(format, dbSTRING) != 0;
    case dbINTEGER:
    case dbYEARDAY: return db_format_ok(format, dbINTEGER) != 0;
    case dbREAL:
    case dbTIME: return db_format_ok(format, dbREAL) != 0;
    default: return true; // printed without the format
    }
}

bool read_field(Dbptr field, std::string &text, int &type, bool scanning)
{
    std::string_view bytes;
    if (!field_bytes(field, bytes, type, scanning))
        return false;
    text.assign(bytes);
    return true;
}

bool field_bytes(Dbptr field, std::string_view &bytes, int &type, bool scanning)
{
    return RowSource::resolve(field, bytes, type, scanning, nullptr);
}

bool RowSource::read(Dbptr field, std::string_view &bytes, int &type, bool scanning)
{
    return direct(field, bytes, type) || resolve(field, bytes, type, scanning, this);
}

bool RowSource::resolve(Dbptr field, std::string_view &bytes, int &type, bool scanning, RowSource *keep)
{
    Database *d = nullptr;
    Relation *r = nullptr;
    Table *t = nullptr;
    Field *f = nullptr;
    char *data = nullptr;
    size_t size = 0;
    const int level = dbresolve(field, keep != nullptr ? &d : nullptr, &r, &t, &f, &data, &size);
    if (level != dbFIELD && level != dbRECORD) {
        if (level != dbINVALID)
            elog_log(0, "db pointer %d %d %d %d names no field or record\n", field.database, field.table,
                     field.field, field.record);
        return false;
    }
    type = f == nullptr ? 0 : f->link ? dbDBPTR : f->attribute->type;
    bytes = std::string_view(data, size);
    // A NUL in a row's text is damage, refused with the engine's message.
    if (level == dbFIELD && type >= dbBOOLEAN && type <= dbSTRING && vorn::db::refuse_nul_text(data, size))
        return false;
    if (t == nullptr || t->index != field.table || !vorn::db::row_readable(t, field.record) || field.record < 0 ||
        field.record >= t->count)
        return true;
    // A scan row by row waits on memory: ask for rows further on while this one is copied.
    if (scanning) {
        const long long ahead = static_cast<long long>(field.record) + 16;
        if (ahead < t->count)
            __builtin_prefetch(data + (ahead - field.record) * r->size);
    }
    if (keep != nullptr && level == dbFIELD && d != nullptr && d->index == field.database && r->index == field.table &&
        t->data != nullptr && (f->link || f->stored_in == r->index)) {
        keep->database_ = field.database;
        keep->table_ = field.table;
        keep->relation_ = r;
        keep->table_rec_ = t;
        keep->rows_ = t->data;
        keep->count_ = t->count;
        keep->nfields_ = maxtbl(r->fields);
        keep->freed_ = db_freed_count();
    }
    return true;
}

bool RowSource::direct(Dbptr field, std::string_view &bytes, int &type) const
{
    if (relation_ == nullptr || field.database != database_ || field.table != table_ || field.record < 0 ||
        field.record >= count_ || field.field < 0 || field.field >= nfields_)
        return false;
    // The table as it was resolved: nothing freed, remapped, added or cut since.
    const Table *t = table_rec_;
    if (db_freed_count() != freed_ || !vorn::db::row_readable(t, field.record) || t->data != rows_ ||
        t->count != count_)
        return false;
    const Relation *r = relation_;
    const auto *f = static_cast<const Field *>(gettbl(r->fields, field.field));
    if (!f->link && f->stored_in != r->index)
        return false;
    const char *rec = rows_ + static_cast<size_t>(field.record) * static_cast<size_t>(r->size);
    // The engine's own test of a row: one that fails it is left to the engine to refuse.
    if (r->terminator != '\0' && !r->view && rec[r->size - 1] != r->terminator)
        return false;
    type = f->link ? dbDBPTR : f->attribute->type;
    bytes = std::string_view(rec + f->offset, f->link ? sizeof(Dbptr) : static_cast<size_t>(f->attribute->width));
    // A NUL in the text: the engine refuses the row.
    return f->link || type < dbBOOLEAN || type > dbSTRING || std::memchr(bytes.data(), '\0', bytes.size()) == nullptr;
}

std::string_view strip_view(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return s.substr(b, e - b);
}

std::string strip(std::string_view s) { return std::string(strip_view(s)); }

std::string_view strip_trailing(std::string_view s)
{
    const size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

ExprValue::~ExprValue()
{
    if (type == dbSTRING)
        std::free(s);
}

Compiled::~Compiled() { dbex_free(tree); }

bool Compiled::compile(Dbptr db, const char *expr, int want)
{
    dbex_free(tree);
    tree = nullptr;
    const int own = dbex_compile(db, expr, &tree, want);
    if (own < 0 || tree == nullptr) {
        type = dbINVALID;
        return false;
    }
    // A conversion the compiler placed on top gives the value its wanted type.
    type = want != 0 ? want : own;
    return true;
}

namespace {

// Under a locale whose encoding has a byte for every character (UTF-8) nothing is refused;
// under Latin-1 a character without one would reach the table, the file or the expression as
// "?". Objects without text (handles, numbers) have no such character.
bool refuse_unencodable(Tcl_Interp *interp, const Args &a)
{
    if (table_text_is_utf8())
        return false;
    static const Tcl_ObjType *list = Tcl_GetObjType("list");
    std::string c;
    for (int i = 1; i < a.size(); ++i) {
        const Tcl_Obj *o = a.obj(i);
        if (o != nullptr && o->bytes == nullptr && o->typePtr != list)
            continue;
        const char *s = a.raw(i);
        if (unencodable(s, c)) {
            const std::string msg = std::string(a.raw(0)) + ": the character '" + c + "' of '" + s +
                                    "' has no byte in ISO 8859-1, the encoding of the locale";
            Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.data(), static_cast<int>(msg.size())));
            return true;
        }
    }
    return false;
}

} // namespace

int run(Tcl_Interp *interp, Args &a, Body body)
{
    if (refuse_unencodable(interp, a))
        return TCL_ERROR;
    const int mark = elog_mark();
    const int rc = body(interp, a);
    // Messages of a command that succeeded would otherwise pile up to the log's limit.
    if (rc == TCL_OK && elog_mark() > mark)
        elog_flush(0, mark);
    return rc;
}

int run(Tcl_Interp *interp, int argc, const char **argv, Body body)
{
    Args a(argc, argv);
    return run(interp, a, body);
}

void log_not_found(Dbptr looked_in, const char *database, const char *table, Dbptr found)
{
    char *text = nullptr;
    if (found.database == dbINVALID) {
        // A handle of no open database: the resolver says so.
        if (database == nullptr)
            dbquery(Dbptr{looked_in.database, dbALL, dbALL, dbALL}, dbDATABASE_NAME, &text);
        return;
    }
    if (table == nullptr) {
        dbquery(Dbptr{found.database, looked_in.table, dbALL, dbALL}, dbTABLE_NAME, &text);
        return;
    }
    const Dbptr whole{found.database, dbALL, dbALL, dbALL};
    char *schema = nullptr;
    if (dbquery(whole, dbDATABASE_NAME, &text) < 0 || dbquery(whole, dbSCHEMA_NAME, &schema) < 0)
        return;
    elog_log(0, "no table %s in database %s (schema %s).\n", table, text != nullptr ? text : "",
             schema != nullptr ? schema : "");
}

bool lookup_table(Dbptr &db, const char *table)
{
    const Dbptr found = dblookup(db, nullptr, table, nullptr, nullptr);
    if (found.database == dbINVALID || found.table == dbINVALID) {
        log_not_found(db, nullptr, table, found);
        return false;
    }
    db = found;
    return true;
}

bool field_found(Dbptr field, Dbptr table, const char *name)
{
    // A handle of no open database is the read's to tell, as for any other handle.
    if (field.field != dbINVALID || field.database == dbINVALID)
        return true;
    char *tname = nullptr;
    table.field = table.record = dbALL;
    if (dbquery(table, dbTABLE_NAME, &tname) >= 0)
        elog_log(0, "no field %s in table %s.\n", name, tname != nullptr ? tname : "");
    return false;
}

} // namespace vorn::script

using namespace vorn::script;

extern "C" {

const char *const DbtFormat[7] = {"%s", "%-5s", "%8d", "%10.5lg", "%17.6f", "%8d", "%s"};

Dbptr list2db(Tcl_Interp *interp, const char *list)
{
    Dbptr db;
    if (list == nullptr || !get_db(interp, list, db))
        return dbinvalid();
    return db;
}

int db2list(Dbptr db, char **list)
{
    strdup_or_die(*list, db_text(db).c_str());
    return 0;
}

int dbset_result(Tcl_Interp *interp, Dbptr db)
{
    if (db.database == dbINVALID || db.table == dbINVALID)
        return fail(interp);
    return set_handle_result(interp, db);
}

void tcl_clear_register(Tcl_Interp *interp, int flag)
{
    char **messages = nullptr;
    int *counts = nullptr;
    int limit = 0, count = 0, wrapped = 0;
    get_register(&messages, &counts, &limit, &count, &wrapped);
    if (wrapped && flag)
        append_result(interp, "\n\n** Too many error messages -- Error Buffer Overflow.\n");
    // The register never wraps: its messages stand oldest first, each as the log prints it,
    // with its own line of how many times it came.
    for (int i = 0; flag && i < count; ++i)
        append_result(interp, messages[i]);
    elog_clear_register(0);
}

int dbstring2code(const char *name)
{
    for (int i = 0; i < nkeystrings; ++i)
        if (std::strcmp(keystring[i].name, name) == 0)
            return keystring[i].code;
    return dbINVALID;
}

const char *dbcode2string(int code)
{
    for (int i = 0; i < nkeystrings; ++i)
        if (keystring[i].code == code)
            return keystring[i].name;
    return "dbINVALID";
}

} // extern "C"
