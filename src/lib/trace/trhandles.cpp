// The process-wide registry of buffers that trace rows name by 32-bit handles.
//
// A 64-bit address does not fit a trace row's integer field, so rows hold handles instead.
// Handles count up and are not reused until the counter wraps, so a released handle stays
// detectably stale instead of silently naming the next buffer.
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "db.h"
#include "elog.h"
#include "tr.h"

namespace {

struct Entry {
    void *p;
    int kind;
};

// The processes are single-threaded: the registry takes no lock.
struct Registry {
    std::unordered_map<int, Entry> live;
    int next = 1;
};

Registry &registry()
{
    static Registry *r = new Registry; // never destroyed: rows may outlive static destruction
    return *r;
}

const char *kind_name(int kind) { return kind == TRHANDLE_RESPONSE ? "response" : "data"; }

// The live entry of a handle of that kind, or end() with a message.
std::unordered_map<int, Entry>::iterator find_live(Registry &r, int handle, int kind)
{
    auto it = r.live.find(handle);
    if (it == r.live.end() || it->second.kind != kind) {
        elog_log(0, "Stale or unknown %s handle %d\n", kind_name(kind), handle);
        return r.live.end();
    }
    return it;
}

int row_handle(Dbptr tr, const char *field, int *handle)
{
    int h = 0;
    if (dbgetv(tr, nullptr, field, &h, nullptr) != 0) {
        elog_log(0, "Can't read the %s handle of trace row %d\n", field, tr.record);
        return -1;
    }
    *handle = h;
    return 0;
}

} // namespace

extern "C" {

int trhandle_new(void *p, int kind)
{
    if (p == nullptr)
        return 0;
    Registry &r = registry();
    if (r.live.size() >= static_cast<size_t>(INT_MAX - 1))
        elog_die(0, "trace handle registry is full\n");
    int h = r.next;
    while (h <= 0 || r.live.count(h) != 0)
        h = h >= INT_MAX || h <= 0 ? 1 : h + 1;
    r.next = h >= INT_MAX ? 1 : h + 1;
    r.live.emplace(h, Entry{p, kind});
    return h;
}

void *trhandle_get(int handle, int kind)
{
    if (handle == 0)
        return nullptr;
    Registry &r = registry();
    auto it = find_live(r, handle, kind);
    return it == r.live.end() ? nullptr : it->second.p;
}

void *trhandle_release(int handle, int kind)
{
    if (handle == 0)
        return nullptr;
    Registry &r = registry();
    auto it = find_live(r, handle, kind);
    if (it == r.live.end())
        return nullptr;
    void *p = it->second.p;
    r.live.erase(it);
    return p;
}

float *trdata(Dbptr tr)
{
    int h = 0;
    if (row_handle(tr, "data", &h) != 0)
        return nullptr;
    return static_cast<float *>(trhandle_get(h, TRHANDLE_DATA));
}

int trputdata(Dbptr tr, float *data)
{
    int old = 0;
    if (row_handle(tr, "data", &old) != 0)
        return -1;
    if (old != 0 && data != nullptr) {
        Registry &r = registry();
        auto it = r.live.find(old);
        if (it != r.live.end() && it->second.kind == TRHANDLE_DATA && it->second.p == data)
            return 0; // already this row's buffer
    }
    const int h = trhandle_new(data, TRHANDLE_DATA);
    if (dbputv(tr, nullptr, "data", h, nullptr) != 0) {
        trhandle_release(h, TRHANDLE_DATA);
        return -1;
    }
    // A stale old handle was never this row's to free.
    if (old != 0)
        std::free(trhandle_release(old, TRHANDLE_DATA));
    return 0;
}

int trfreedata(Dbptr tr) { return trputdata(tr, nullptr); }

void *trresponse(Dbptr tr)
{
    int h = 0;
    if (row_handle(tr, "response", &h) != 0)
        return nullptr;
    return trhandle_get(h, TRHANDLE_RESPONSE);
}

int trputresponse(Dbptr tr, void *response)
{
    int old = 0;
    if (row_handle(tr, "response", &old) != 0)
        return -1;
    const int h = trhandle_new(response, TRHANDLE_RESPONSE);
    if (dbputv(tr, nullptr, "response", h, nullptr) != 0) {
        trhandle_release(h, TRHANDLE_RESPONSE);
        return -1;
    }
    if (old != 0)
        trhandle_release(old, TRHANDLE_RESPONSE);
    return 0;
}

} // extern "C"
