// The descriptor and table files of an open database, looked for on disk.
#include "db_presence.hpp"

#include <sys/stat.h>

#include <cstring>

#include "elog.h"
#include "stock.h"
#include "table_damage.hpp"

namespace {

bool exists(const char *path)
{
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

// The file the engine reads the table from; empty when it names none.
std::string table_file(Dbptr db, const char *table)
{
    const Dbptr t = dblookup(db, nullptr, table, nullptr, nullptr);
    char *name = nullptr;
    if (t.table < 0 || dbquery(t, dbTABLE_FILENAME, &name) < 0 || name == nullptr)
        return {};
    return name;
}

} // namespace

std::string missing_database(Dbptr db, const std::vector<std::string> &tables)
{
    char *descriptor = nullptr;
    if (db.database < 0 || dbquery(db, dbDATABASE_FILENAME, &descriptor) < 0 || descriptor == nullptr ||
        exists(descriptor))
        return {};
    // A database without a descriptor is there when any table of its schema has a file.
    Tbl *names = nullptr;
    if (dbquery(db, dbSCHEMA_TABLES, &names) >= 0 && names != nullptr)
        for (int i = 0; i < maxtbl(names); ++i)
            if (const char *t = static_cast<const char *>(gettbl(names, i)); t != nullptr && t[0] != '\0') {
                const std::string f = table_file(db, t);
                if (!f.empty() && exists(f.c_str()))
                    return {};
            }
    std::string files;
    for (const std::string &t : tables)
        if (const std::string f = table_file(db, t.c_str()); !f.empty())
            files += (files.empty() ? "'" : " or '") + f + "'";
    std::string text = "No database descriptor '" + std::string(descriptor) + "'";
    if (!files.empty())
        text += " and no table file " + files;
    return text;
}

std::string missing_table(Dbptr db, const char *table)
{
    const std::string f = table_file(db, table);
    if (f.empty() || exists(f.c_str()))
        return {};
    return "Table file '" + f + "' does not exist";
}

std::string damaged_table(Dbptr db, const std::vector<std::string> &tables)
{
    for (const std::string &name : tables) {
        const Dbptr t = dblookup(db, nullptr, name.c_str(), nullptr, nullptr);
        if (t.table < 0)
            continue;
        int first = elog_mark();
        if (vorn::db::rows_whole(t))
            continue;
        std::string text;
        Tbl *held = nullptr;
        const std::string file = table_file(db, name.c_str());
        if (elog_query(ELOG_TBL, 0, &held) == 0 && held != nullptr && maxtbl(held) == first && first > 0) {
            // The engine says a refusal of the file said just before only once: that one is the
            // message then.
            const auto *last = static_cast<const Elog_msg *>(gettbl(held, first - 1));
            if (last != nullptr && last->msg != nullptr && !file.empty() &&
                std::strstr(last->msg, file.c_str()) != nullptr)
                --first;
        }
        if (elog_query(ELOG_TBL, 0, &held) == 0 && held != nullptr)
            for (int i = first; i < maxtbl(held); ++i)
                if (const auto *m = static_cast<const Elog_msg *>(gettbl(held, i)); m != nullptr && m->msg != nullptr) {
                    text += m->msg;
                    // The reason a call failed (a file that can't be opened), on the same line.
                    if (m->sys != nullptr) {
                        while (!text.empty() && text.back() == '\n')
                            text.pop_back();
                        text += std::string(": ") + m->sys + "\n";
                    }
                }
        elog_flush(0, first);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.empty())
            text = "Table '" + file + "' can't be read";
        return text;
    }
    return {};
}
