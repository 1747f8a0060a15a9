// Limits shared by the miniSEED reader's sources.
#ifndef VORN_SEED_INTERNAL_H
#define VORN_SEED_INTERNAL_H

constexpr int kFixedHeader = 48;
// Record lengths from 128 bytes to 64 KiB.
constexpr int kMinExponent = 7;
constexpr int kMaxExponent = 16;
constexpr int kDefaultRecordLength = 4096;

#endif
