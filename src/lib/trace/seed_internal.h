// The miniSEED reader's and writer's shared internals: record limits and the Steim coder state.
#ifndef VORN_SEED_INTERNAL_H
#define VORN_SEED_INTERNAL_H

#include <cstdint>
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

// One row of a Steim word layout: how one 32-bit data word holds differences of one width.
struct Steim_row {
    int bits;         // bits per difference
    int per_word;     // differences per word
    int c;            // 2-bit code in the frame's control word
    int dnib;         // Steim-2 sub-code in the word's top two bits (0: none)
    std::int64_t lo;  // smallest difference, -2^(bits-1)
    std::int64_t hi;  // largest difference, 2^(bits-1) - 1
    std::uint32_t mask;   // 2^bits - 1
    std::int64_t half;    // 2^(bits-1)
    std::int64_t neg;     // -2^bits
};

// One pending difference of the compressor's queue.
struct Steim_pending {
    std::int32_t value; // the sample
    std::int32_t diff;  // its difference from the sample before
    std::int32_t klass; // the first layout row that holds diff
};
static_assert(sizeof(Steim_pending) == 12);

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
    const Steim_row *layout; // word-layout table in use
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

// Word layouts, narrowest first: Steim-1 (8, 16, 32 bits) and Steim-2 (4, 5, 6, 8, 10, 15, 30).
extern const Steim_row steim1[];
extern const int nsteim1;
extern const Steim_row steim2[];
extern const int nsteim2;

// Packs one data word with the layout row from the front of the pending queue, closing the
// frame (and the record, calling save) when it is full or flush is set: 0, or -1 when save
// failed.
int stuffw(Steim *conf, const Steim_row *row, Steim_save save, int flush);
// A new entry at the end of the pending queue (a direct list of Steim_pending); an entry taken
// from the front with shifttbl stays valid until the next append. Between calls of csteim the
// queue holds the differences not packed yet (fewer than 8).
Steim_pending *ppushtbl(Tbl *queue);

// A Steim-2 state for writing the source's samples: its names (cut to their header fields,
// location empty), sequence 1, blockettes 1000 (at byte 48) and 100 (at 64, the source's
// rate) and the data at byte 128; the context is the source's (borrowed). Free it with
// freesteim.
Steim *initsteim(Steim_source *source);
}

#endif
