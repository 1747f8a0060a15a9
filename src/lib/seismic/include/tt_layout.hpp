// The layout of the tau-p table files, which the seismic library publishes for the table
// writer: the byte offsets of the header records and the ray-parameter tolerance that reader
// and writer share.
#ifndef VORN_TT_LAYOUT_HPP
#define VORN_TT_LAYOUT_HPP

#include <cstddef>

#include "tt.h"

// Byte layout of the six header records, shared by the reader and the table writer
// (tools/ttgen).  Arrays are sized by the limits and stored column by column.
namespace tt_layout {

// Ray parameters within this of each other are the same ray parameter.
constexpr double kSameP = 1e-6;

constexpr size_t kI32 = 4, kF32 = 4, kF64 = 8;

// Offset of entry (col, row) of a column-major array whose columns hold `rows` values of
// `width` bytes each.
constexpr size_t at(size_t base, size_t width, size_t rows, size_t col, size_t row)
{
    return base + width * (col * rows + row);
}

// Record 1: the record length of the table file, scales, counts and the segment table.
constexpr size_t kTableRecordLength = 0;
constexpr size_t kRadiusScale = 12, kSlownessScale = 16, kTimeScale = 20;
constexpr size_t kModelCount = 24, kSegmentCount = 32, kBranchCount = 36;
constexpr size_t kUpgoingCount = 40, kBranchEndCount = 48;
constexpr size_t kSegmentFactor = 56;
constexpr size_t kSegmentWave = kSegmentFactor + kF32 * 3 * TT_MAX_SEGMENT;
constexpr size_t kSegmentSamples = kSegmentWave + kI32 * 3 * TT_MAX_SEGMENT;
constexpr size_t kSegmentUpgoing = kSegmentSamples + kI32 * 2 * TT_MAX_SEGMENT;
constexpr size_t kRecord1 = kSegmentUpgoing + kI32 * 2 * TT_MAX_SEGMENT;

// Record 2: the model samples of both wave types.
constexpr size_t kModelSlowness = 0;
constexpr size_t kModelDepth = kModelSlowness + kF64 * 2 * TT_MAX_MODEL;
constexpr size_t kModelRecord = kModelDepth + kF64 * 2 * TT_MAX_MODEL;
constexpr size_t kRecord2 = kModelRecord + kI32 * 2 * TT_MAX_MODEL;

// Record 3: the up-going grids (with their surface slot) and the branch-end ray parameters.
constexpr size_t kUpgoingRows = TT_MAX_UPGOING + 1;
constexpr size_t kUpgoingP = 0;
constexpr size_t kBranchEndP = kUpgoingP + kF64 * 2 * kUpgoingRows;
constexpr size_t kRecord3 = kBranchEndP + kF64 * 2 * TT_MAX_BRANCH_END;

// Record 4: the branches.
constexpr size_t kBranchCode = 0;
constexpr size_t kBranchP = kBranchCode + TT_CODE_LEN * TT_MAX_BRANCH;
constexpr size_t kBranchX = kBranchP + kF64 * 2 * TT_MAX_BRANCH;
constexpr size_t kBranchSamples = kBranchX + kF64 * 2 * TT_MAX_BRANCH;
constexpr size_t kRecord4 = kBranchSamples + kI32 * 2 * TT_MAX_BRANCH;

// Record 5: every sample's ray parameter and surface-focus tau.
constexpr size_t kSampleP = 0;
constexpr size_t kSurfaceTau = kSampleP + kF64 * TT_MAX_SAMPLE;
constexpr size_t kRecord5 = kSurfaceTau + kF64 * TT_MAX_SAMPLE;

// Record 6: five spline-basis values per sample.
constexpr size_t kBasisValues = 5;
constexpr size_t kSplineBasis = 0;
constexpr size_t kRecord6 = kSplineBasis + kF64 * kBasisValues * TT_MAX_SAMPLE;

static_assert(kRecord1 == 1256 && kRecord2 == 6000 && kRecord3 == 7216 && kRecord4 == 4800 && kRecord5 == 36000 &&
                  kRecord6 == 90000,
              "header record sizes");

} // namespace tt_layout

#endif
