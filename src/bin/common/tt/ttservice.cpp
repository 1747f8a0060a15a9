// The tau-p tables of the travel-time library as a travel-time service.
#include "ttservice.hpp"

#include "tt.h"

const TravelTimeService &taup_service()
{
    static const TravelTimeService service{tt_taup_set_phases, tt_taup_set_event_depth, tt_taup_get_modname,
                                           tt_taup, tt_taup_slowness};
    return service;
}
