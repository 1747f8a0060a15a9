// Rows written through the engine for fixture databases: named fields of int, double or text.
#ifndef VORN_TESTS_DB_ROWS_HPP
#define VORN_TESTS_DB_ROWS_HPP

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db.h"

namespace vorn_test {

using RowValue = std::variant<int, double, std::string>;
using RowFields = std::vector<std::pair<std::string, RowValue>>;

// Appends a row to table t; fields not named are null. The row is made whole in the scratch
// record first, so that it enters the table's indexes with its keys.
inline int add_row(Dbptr t, const RowFields &fields)
{
    Dbptr r = t;
    r.record = dbNULL;
    dbget(r, nullptr);
    r.record = dbSCRATCH;
    for (const auto &[name, v] : fields) {
        if (const int *i = std::get_if<int>(&v))
            dbputv(r, nullptr, name.c_str(), *i, nullptr);
        else if (const double *x = std::get_if<double>(&v))
            dbputv(r, nullptr, name.c_str(), *x, nullptr);
        else
            dbputv(r, nullptr, name.c_str(), std::get<std::string>(v).c_str(), nullptr);
    }
    return dbadd(t, nullptr);
}

} // namespace vorn_test

#endif
