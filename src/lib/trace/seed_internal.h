// The miniSEED reader's and writer's shared internals: record limits and the Steim coder state.
#ifndef VORN_SEED_INTERNAL_H
#define VORN_SEED_INTERNAL_H

#include <cstdio>

#include "tr.h"

constexpr int kFixedHeader = 48;
// Record lengths from 128 bytes to 64 KiB.
constexpr int kMinExponent = 7;
constexpr int kMaxExponent = 16;
constexpr int kDefaultRecordLength = 4096;

// The save routine's context of the writing side.
struct Steim_context {
    double time; // first sample of the series
    double samprate;
    FILE *file;
};

// Coder state, shared by the decoder and the compressor.
struct Steim {
    int frames_per_record; // 62
    int first_frame;       // leading frames left empty
    int level;             // 1 Steim-1, 2 Steim-2, 3 Steim-3 (not decoded), -1 other
    int reserved;
    int data_offset;            // byte offset of the first frame, 128
    int nrecords;               // records saved
    int record_first;           // first sample of the record being filled
    int npacked;                // samples packed so far
    int record_length;          // 4096
    unsigned char *record;      // borrowed when decoding, owned when writing
    int nclamped;               // differences clamped by the compressor
    unsigned char *frame0;      // first data frame
    unsigned char *x0;          // forward integration constant (frame 0, word 1)
    unsigned char *xn;          // reverse integration constant (frame 0, word 2)
    unsigned char *nibble_word; // control word of the current frame
    int new_record;             // 1 while no record is being filled
    int nframes;                // frames filled
    unsigned char *next_word;
    int word_index;
    int last_sample;
    Tbl *pending;       // pending differences
    int widest;         // widest class pending
    int nibbles;        // control bits being built
    const void *layout; // word-layout table in use
    int nlayout;
    int *data;     // decoded samples (owned)
    int data_size; // their capacity
    SDH sdh;
    S1000 s1000;
    S100 s100;
    int has_b100;
    int has_b1000;
    void *context; // the save routine's context (Steim_context for miniSEED files)
    long avail;    // bytes readable at record when decoding; 0: record_length
};

// What initsteim prepares a writing state from: the network, station and channel names as
// terminated 32-character fields, then the save routine's context with the sample rate.
struct Steim_source {
    char net[32];
    char sta[32];
    char chan[32];
    Steim_context context;
};

extern "C" {

extern const int encoding_format[4]; // level -> SEED encoding: 0, 10, 11, 19

// A Steim-2 state for writing the source's samples: its names (cut to their header fields,
// location empty), sequence 1, blockettes 1000 (at byte 48) and 100 (at 64, the source's
// rate) and the data at byte 128; the context is the source's (borrowed). Free it with
// freesteim.
Steim *initsteim(Steim_source *source);
}

#endif
