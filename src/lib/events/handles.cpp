// Integer handles of the by-reference entries: one table per kind of record.
#include <climits>
#include <unordered_map>
#include <vector>

#include "events_internal.hpp"

namespace vorn::events {

namespace {

struct Table {
    std::vector<void *> records;              // handle - 1 -> record, null once released
    std::unordered_map<void *, int> handles;  // live record -> handle
};

// The processes are single-threaded: no lock. Never destroyed, so that records released at
// exit still find their table.
Table &table(Kind kind)
{
    static auto *tables = new Table[4];
    return tables[static_cast<int>(kind)];
}

} // namespace

int handle_of(Kind kind, void *record)
{
    if (record == nullptr)
        return 0;
    Table &t = table(kind);
    auto it = t.handles.find(record);
    if (it != t.handles.end())
        return it->second;
    if (t.records.size() >= static_cast<size_t>(INT_MAX))
        return -1;
    t.records.push_back(record);
    const int h = static_cast<int>(t.records.size());
    t.handles.emplace(record, h);
    return h;
}

void *handle_record(Kind kind, int handle)
{
    const Table &t = table(kind);
    if (handle <= 0 || static_cast<size_t>(handle) > t.records.size())
        return nullptr;
    return t.records[static_cast<size_t>(handle) - 1];
}

void handle_release(Kind kind, void *record)
{
    if (record == nullptr)
        return;
    Table &t = table(kind);
    auto it = t.handles.find(record);
    if (it == t.handles.end())
        return;
    t.records[static_cast<size_t>(it->second) - 1] = nullptr;
    t.handles.erase(it);
}

} // namespace vorn::events
