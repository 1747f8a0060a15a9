// The travel-time engine's state and the helpers shared by its parts (tables, depth set-up,
// evaluation, interface).  Only this library and its tests use them: programs reach the engine
// through the entries of tt.h, the table writer the file layout through tt_layout.hpp.
#ifndef VORN_TT_INTERNAL_HPP
#define VORN_TT_INTERNAL_HPP

#include <cstddef>
#include <string>

#include "tt.h"
#include "tt_layout.hpp"

// One process-wide instance of each group, under the names of the state groups.
extern "C" {

/* Evaluation state: filled by the depth set-up, read by trtm_.  Index values stored in the
 * arrays (sample and branch numbers) count from 1; the C arrays themselves from 0. */
typedef struct Tt_tabc {
    double source_slowness[2];             /* P and S slowness at the source (scaled) */
    double sample_p[TT_MAX_SAMPLE];        /* ray parameter of every sample */
    double tau_coef[TT_MAX_SAMPLE][4];     /* spline coefficients of the interval at j */
    double sample_xlim[TT_MAX_SAMPLE][2];  /* distance range of each interval */
    double branch_range[TT_MAX_BRANCH][3]; /* min, max distance; p at the minimum */
    double diff_range[TT_MAX_BRANCH][2];   /* diffracted extension; negative: none */
    float radius_scale;                    /* 1/km */
    float slowness_scale;
    float time_scale;                     /* reciprocal of the stored value */
    float deg_scale;                      /* scaled p to s/deg */
    float depth_scale;                    /* sqrt(u^2-p^2) to s/km at the source */
    int branch_samples[TT_MAX_BRANCH][2]; /* first, last sample; last < 0: not set up */
    int branch_arcs[TT_MAX_BRANCH][3];    /* first, last candidate; signed wave type */
    int first_branch, last_branch;        /* set-up range; last_branch 0 when none */
} Tt_tabc;

typedef struct Tt_pcdc {
    char branch_code[TT_MAX_BRANCH][TT_CODE_LEN];
} Tt_pcdc;

typedef struct Tt_prtflc {
    int segment_mask[TT_MAX_SEGMENT]; /* enabled segments */
    int print_flags[2];               /* kept for the layout of the group; nothing reads them */
} Tt_prtflc;

/* The header as loaded, with what is derived from it when loading. */
typedef struct Tt_brkc {
    int table_record_length;
    int model_count[2];
    int segment_count;
    int branch_count;
    int upgoing_count[2];
    int branch_end_count[2];
    float segment_factor[TT_MAX_SEGMENT][3];
    int segment_wave[TT_MAX_SEGMENT][3];
    int segment_samples[TT_MAX_SEGMENT][2];
    int segment_upgoing[TT_MAX_SEGMENT][2];
    double model_slowness[2][TT_MAX_MODEL];
    double model_depth[2][TT_MAX_MODEL]; /* flat-earth depths z = ln(r/R) */
    int model_record[2][TT_MAX_MODEL];
    double upgoing_p[2][TT_MAX_UPGOING + 1];
    double branch_end_p[2][TT_MAX_BRANCH_END];
    double branch_p[TT_MAX_BRANCH][2];
    double branch_x[TT_MAX_BRANCH][2];
    int branch_samples[TT_MAX_BRANCH][2];
    double sample_p[TT_MAX_SAMPLE]; /* as tabulated: restored for each new depth */
    double surface_tau[TT_MAX_SAMPLE];
    double spline_basis[TT_MAX_SAMPLE][5];
    int branch_segment[TT_MAX_BRANCH]; /* segment (from 1) holding each branch */
    int diff_mark[TT_MAX_BRANCH];      /* branch has a diffracted extension */
    int segment_done[TT_MAX_SEGMENT];  /* set up for the depth in use */
    float source_depth_in_use;         /* km; -1 after loading */
    int last_wave;                     /* wave type corrected last (0: none) */
    int loaded;
} Tt_brkc;

/* Up-going tau and distances for the source depth in use. */
typedef struct Tt_umdc {
    double tau_up[2][TT_MAX_UPGOING + 1]; /* on the up-going grid */
    double x_up[2][TT_MAX_BRANCH_END];    /* at the branch-end ray parameters */
    double source_depth;                  /* km, as sampled (0 below 0.011 km) */
    double source_z;                      /* flat-earth source depth */
    double source_u[2];                   /* model slowness at the source */
    double cut_p[2];                      /* smallest slowness above the source */
    int cut_index[2];                     /* first up-going index above cut_p */
    int source_index[2];                  /* sample whose record was used; 0: surface */
    int extended[2];                      /* integrated from that sample to the source */
} Tt_umdc;

/* Scratch of the refits: one spline-basis slot for odd and one for even interpolation kinds. */
typedef struct Tt_pdec {
    int slot_kind[2];
    int slot_n[2];
    double slot_p[2][TT_MAX_FIT];
    double slot_basis[2][TT_MAX_FIT][5];
} Tt_pdec;

extern Tt_tabc tabc_;
extern Tt_pcdc pcdc_;
extern Tt_prtflc prtflc_;
extern Tt_brkc brkc_;
extern Tt_umdc umdc_;
extern Tt_pdec pdec_;
}

namespace tt_detail {

using tt_layout::kSameP;

// Index (from 0) of ray parameter p in the up-going grid of wave w (0 P, 1 S), surface slot
// included, within 1e-6; -1 when absent.
int find_upgoing(int w, double p);
// Index (from 0) of p among the branch-end ray parameters of wave w of header h, or -1.
int find_end(const Tt_brkc &h, int w, double p);
// A blank-padded code without its trailing blanks.
std::string code_string(const char *code);

} // namespace tt_detail

#endif
