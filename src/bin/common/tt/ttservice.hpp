// The travel-time service as the programs call it: the real tau-p tables, or a fake that a
// test puts in their place.
#ifndef VORN_TTSERVICE_HPP
#define VORN_TTSERVICE_HPP

struct TravelTimeService {
    int (*set_phases)(const char *phases);
    int (*set_event_depth)(double depth);
    int (*get_modname)(char *name);
    int (*times)(double elat, double elon, double slat, double slon, double selev, double unused1, double unused2,
                 int *n, double **times, char ***phases);
    int (*slowness)(double elat, double elon, double slat, double slon, double selev, double unused1,
                    double unused2, int *n, double **times, double **dtdd, double **dtdh, double **dddp,
                    char ***phases);
};

// The tau-p tables of the travel-time library.
const TravelTimeService &taup_service();

#endif
