// Integer handles of the by-reference entries: one table per kind of record; the database
// handles among them follow their database when it is opened again.
#include <climits>
#include <unordered_map>
#include <vector>

#include "events_internal.hpp"
#include "reread.hpp"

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

bool open_again(DblHandle *dbl)
{
    const int was = dbl->database;
    if (!vorn::db::open_again(*dbl))
        return false;
    // The loads' records and the caller's handles share the handle of their database by
    // address; the other handles of the layer on the old database are told here.
    for (const Slot &s : table().slots)
        if (s.kind == Kind::Dbl && s.record != nullptr && static_cast<DblHandle *>(s.record)->database == was)
            static_cast<DblHandle *>(s.record)->database = dbl->database;
    return true;
}

} // namespace vorn::events
