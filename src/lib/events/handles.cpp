// Integer handles of the by-reference entries: one table per kind of record.
#include <climits>
#include <unordered_map>
#include <vector>

#include "events_internal.hpp"

namespace vorn::events {

namespace {

struct Slot {
    void *record;
    Kind kind;
};

// One table for every kind, so that a handle of one kind given where another is expected
// names nothing instead of another record.
struct Table {
    std::vector<Slot> slots;                 // handle - 1 -> record, null once released
    std::unordered_map<void *, int> handles; // live record -> handle
};

// The processes are single-threaded: no lock. Never destroyed, so that records released at
// exit still find their table.
Table &table()
{
    static auto *t = new Table;
    return *t;
}

} // namespace

int handle_of(Kind kind, void *record)
{
    if (record == nullptr)
        return 0;
    Table &t = table();
    auto it = t.handles.find(record);
    if (it != t.handles.end())
        return t.slots[static_cast<size_t>(it->second) - 1].kind == kind ? it->second : -1;
    if (t.slots.size() >= static_cast<size_t>(INT_MAX))
        return -1;
    t.slots.push_back({record, kind});
    const int h = static_cast<int>(t.slots.size());
    t.handles.emplace(record, h);
    return h;
}

void *handle_record(Kind kind, int handle)
{
    const Table &t = table();
    if (handle <= 0 || static_cast<size_t>(handle) > t.slots.size())
        return nullptr;
    const Slot &s = t.slots[static_cast<size_t>(handle) - 1];
    return s.kind == kind ? s.record : nullptr;
}

void handle_release(Kind kind, void *record)
{
    if (record == nullptr)
        return;
    Table &t = table();
    auto it = t.handles.find(record);
    if (it == t.handles.end() || t.slots[static_cast<size_t>(it->second) - 1].kind != kind)
        return;
    t.slots[static_cast<size_t>(it->second) - 1].record = nullptr;
    t.handles.erase(it);
}

} // namespace vorn::events
