// libs: db seismic coords utility
// The table field codec on arbitrary bytes. Input: a type selector, a width, a format text
// (up to a NUL byte), then the field's bytes. The field is read by type (dbd2c, dbp2c), the
// value read is written back with the format (dbc2d, dbc2p), and a value made of the input's
// bytes is written too: formats are the schema's, so a bad one must be refused, never used.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db.h"
#include "elog.h"
#include "fuzz_support.hpp"

namespace {

const int kTypes[] = {dbBOOLEAN, dbINTEGER, dbREAL,  dbTIME, dbYEARDAY, dbSTRING, dbWAVEFORM,
                      dbRESPONSE, dbBFLOAT, dbBDOUBLE, dbBSHORT, dbBINT, dbDBPTR, -357, 0, 99};

// A value cell of every type, aligned for any of them.
union Cell {
    int32_t i;
    double d;
    const char *s;
    Dbptr p;
    char bytes[16];
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int width = data[1] % 80;
    const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const size_t z = rest.find('\0');
    const std::string format = z == std::string::npos ? std::string() : rest.substr(0, z);
    // The field: exactly width bytes (zeros past the input), as in a record.
    std::string field = z == std::string::npos ? rest : rest.substr(z + 1);
    field.resize(static_cast<size_t>(width), '\0');
    std::vector<char> text(field.begin(), field.end());
    text.push_back('\n');

    Cell cell{};
    std::vector<char> out(static_cast<size_t>(width) + 1, '?');
    std::vector<char> str(static_cast<size_t>(width) + 1);
    void *target = type == dbSTRING ? static_cast<void *>(str.data()) : static_cast<void *>(&cell);
    dbd2c(text.data(), width, type, target);
    dbp2c(text.data(), width, target, type);
    if (type == dbSTRING)
        cell.s = str.data();
    const char *f = format.empty() ? nullptr : format.c_str();
    dbc2d(&cell, out.data(), width, f, type);
    dbc2p(&cell, out.data(), width, f, type);

    // A value straight from the input's bytes (any double, integer or handle).
    Cell raw{};
    std::memcpy(raw.bytes, field.data(), std::min(field.size(), sizeof raw.bytes));
    if (type == dbSTRING)
        raw.s = field.c_str();
    dbc2d(&raw, out.data(), width, f, type);
    dbc2p(&raw, out.data(), width, f, type);
    elog_clear();
    return 0;
}
