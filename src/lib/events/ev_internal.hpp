// Internals of the event library shared by its sources.
#pragma once

#include <unordered_set>

#include "ev.h"
#include "events_internal.hpp"

namespace vorn::events {

// Private state of an EVList.
struct ListState {
    std::unordered_set<void *> freed; // registered records freed while the list lives on
    bool bulk = false;                // the whole load is being freed: no reference list upkeep
    bool scvs_loaded = false;         // the channel views were asked for once
};

ListState *list_state(EVList *evl); // made on first use; null when memory runs out
// True when the registered record is still alive.
bool registered_alive(EVList *evl, void *record);
// Notes that a registered record is freed.
void registered_freed(EVList *evl, void *record);
// Frees the list with its channel views and private state.
void free_evlist(EVList *evl);

} // namespace vorn::events
