// Trace lists: copying nodes, byte order, float and raw conversion, gap repair, filling and
// gluing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "events_fixture.h"
#include "scv.h"

namespace {

using ev_test::stderr_of;

// These are the high gap values. For s2 and s4 the lowest integer of the format, -32768 or -G4 -
// 1, counts as a gap as well.
constexpr double G2 = 32767, G4 = 2147483647, GT = 1e30; // gap values of s2, s4 and t4

// A node owning raw samples of the datatype (and floats when given).
Trace *node(const char *datatype, double start, double dt, const std::vector<double> &raw,
            const std::vector<float> &floats = {}, float calib = 1.0f)
{
    // The node owns its blocks. raw and data are the pointers samples are read through, while
    // raw_free and data_free say what is to be freed and stay null when a block is borrowed.
    Trace *t = newtrace();
    std::strcpy(t->datatype, datatype);
    t->tstart = start;
    t->dt = dt;
    t->calib = calib;
    t->nsamp = static_cast<int>(raw.size());
    const bool s2 = std::strcmp(datatype, "s2") == 0, t4 = std::strcmp(datatype, "t4") == 0;
    // Any datatype other than s2 and t4 is stored here as 4-byte integers. Tests of other formats
    // therefore build a known type first and change the name, and sometimes the block, afterwards.
    const size_t w = s2 ? 2 : 4;
    // An empty sample list still gets room for one sample, so there is a real block to free;
    // raw_size counts only the true samples.
    t->raw = t->raw_free = my_malloc("test raw", w * (raw.empty() ? 1 : raw.size()));
    t->raw_size = static_cast<int>(w * raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (s2)
            static_cast<int16_t *>(t->raw)[i] = static_cast<int16_t>(raw[i]);
        else if (t4)
            static_cast<float *>(t->raw)[i] = static_cast<float>(raw[i]);
        else
            static_cast<int32_t *>(t->raw)[i] = static_cast<int32_t>(raw[i]);
    }
    // The floats have to be as many as the raw samples, because nsamp is taken from raw alone.
    if (!floats.empty()) {
        auto *f = static_cast<float *>(my_malloc("test floats", sizeof(float) * floats.size()));
        std::memcpy(f, floats.data(), sizeof(float) * floats.size());
        t->data = f;
        t->data_free = f;
        t->data_size = static_cast<int>(sizeof(float) * floats.size());
    }
    return t;
}

Trace *chain(std::vector<Trace *> nodes)
{
    // Links the nodes in both directions. Freeing the returned head frees the whole list.
    for (size_t i = 1; i < nodes.size(); ++i) {
        nodes[i - 1]->next = nodes[i];
        nodes[i]->prev = nodes[i - 1];
    }
    return nodes.empty() ? nullptr : nodes[0];
}

std::vector<double> raw_of(const Trace *t)
{
    std::vector<double> v;
    // Reads the samples by datatype, with everything but s2 and t4 taken as 4-byte integers, so it
    // does not suit g2 or s3 nodes.
    for (int i = 0; i < t->nsamp; ++i) {
        if (std::strcmp(t->datatype, "s2") == 0)
            v.push_back(static_cast<const int16_t *>(t->raw)[i]);
        else if (std::strcmp(t->datatype, "t4") == 0)
            v.push_back(static_cast<const float *>(t->raw)[i]);
        else
            v.push_back(static_cast<const int32_t *>(t->raw)[i]);
    }
    return v;
}

// The node must have floats: data is read for nsamp samples without a check for null.
std::vector<float> floats_of(const Trace *t) { return std::vector<float>(t->data, t->data + t->nsamp); }

int length(const Trace *t)
{
    int n = 0;
    for (; t != nullptr; t = t->next)
        ++n;
    return n;
}

TEST(TraceGaps, InterpAndZeroTable)
{
    struct Case {
        const char *kind, *datatype;
        std::vector<double> in, want;
    };
    // Interpolation steps by the difference of the two good neighbours divided by the number of
    // gap samples, so the last gap sample already equals the next good one. In the first row the
    // step is (40 - 10) / 2 = 15, giving 25 and 40. In the s2 row it is 10 / 3, giving 3.33, 6.67
    // and 10, stored as 3, 6 and 10.
    const std::vector<Case> cases = {
        {"interp", "s4", {10, G4, G4, 40}, {10, 25, 40, 40}},     // divides by the run length
        {"interp", "s4", {G4, G4, 5, 6}, {5, 5, 5, 6}},           // a run at the start
        {"interp", "s4", {1, 2, -G4 - 1}, {1, 2, 2}},             // at the end (the low gap value)
        {"interp", "s4", {G4, G4}, {0, 0}},                       // no good sample
        {"interp", "s2", {0, G2, G2, G2, 10}, {0, 3, 6, 10, 10}}, // truncated toward zero
        {"interp", "s2", {0, -32768, -32768, -10}, {0, -5, -10, -10}},
        {"interp", "t4", {1, GT, 2}, {1, 2, 2}},
        {"zero", "s4", {1, G4, 3, -G4 - 1}, {1, 0, 3, 0}},
        {"zero", "t4", {GT, 2}, {0, 2}},
        {"none", "s4", {1, G4}, {1, G4}},
    };
    for (const Case &c : cases) {
        Trace *t = node(c.datatype, 0, 1, c.in);
        Trace *out = SCV_trace_fixgaps(t, c.kind);
        // These kinds repair the samples in place, so the head that was passed in is returned.
        ASSERT_EQ(out, t);
        EXPECT_EQ(raw_of(out), c.want) << c.kind << " " << c.datatype;
        SCV_free_trace(out);
    }
}

TEST(TraceGaps, FloatsFollowTheRawGaps)
{
    // Gaps are found in the raw samples and the floats at the same places are repaired with them:
    // the step is (4 - 1) / 2 = 1.5, giving 2.5 and 4.
    Trace *t = node("s4", 0, 1, {10, G4, G4, 40}, {1.0f, 9e30f, 9e30f, 4.0f});
    SCV_trace_fixgaps(t, "interp");
    EXPECT_EQ(floats_of(t), (std::vector<float>{1.0f, 2.5f, 4.0f, 4.0f}));
    SCV_free_trace(t);
    // 5 is an ordinary float, yet it is set to 0 because the raw sample beside it is a gap.
    t = node("s4", 0, 1, {G4, 2}, {5.0f, 2.0f});
    SCV_trace_fixgaps(t, "zero");
    EXPECT_EQ(floats_of(t), (std::vector<float>{0.0f, 2.0f}));
    SCV_free_trace(t);
}

TEST(TraceGaps, SegmentCutsAtGaps)
{
    // The good runs are sample 0 and samples 3 to 4, so the second node starts at 100 + 3 * 0.5 =
    // 101.5. The gap at the end makes no node.
    Trace *gappy = node("s4", 100, 0.5, {1, G4, G4, 2, 3, G4}, {1, 0, 0, 2, 3, 0});
    Trace *all_gaps = node("s2", 200, 1, {G2, -32768});
    Trace *other = node("t4", 300, 1, {7, 8});
    std::strcpy(other->datatype, "g2"); // not a format gaps are repaired in
    Trace *out = SCV_trace_fixgaps(chain({gappy, all_gaps, other}), "segment");
    // Two nodes come from gappy, none from all_gaps, and the g2 node passes through with its
    // samples uncut.
    ASSERT_EQ(length(out), 3);
    EXPECT_DOUBLE_EQ(out->tstart, 100);
    EXPECT_EQ(raw_of(out), (std::vector<double>{1}));
    EXPECT_EQ(out->next->tstart, 101.5);
    EXPECT_EQ(raw_of(out->next), (std::vector<double>{2, 3}));
    EXPECT_EQ(floats_of(out->next), (std::vector<float>{2, 3}));
    // The later node points into the blocks of the first, so the nodes must not outlive it; the
    // list is freed as a whole.
    EXPECT_EQ(out->next->raw_free, nullptr) << "only the first run's node owns the blocks";
    EXPECT_NE(out->raw_free, nullptr);
    EXPECT_STREQ(out->next->next->datatype, "g2");
    EXPECT_EQ(out->next->next->nsamp, 2);
    SCV_free_trace(out);

    EXPECT_EQ(SCV_trace_fixgaps(node("s4", 0, 1, {G4}), "segment"), nullptr) << "nothing is left";
    Trace *t = node("s4", 0, 1, {1});
    // An unknown kind prints a message and returns the same list, which the caller still has to
    // free.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(SCV_trace_fixgaps(t, "smooth"), t); }),
              "SCV_trace_fixgaps: Unknown type smooth.\n");
    SCV_free_trace(t);
}

TEST(TraceFill, OneNodeOnTheGrid)
{
    Trace *a = node("s4", 10.0, 0.5, {1, 2});
    // The distance is 2.02 / 0.5 = 4.04 samples and counts as 4. The first node has two samples,
    // so two gap values are put between them.
    Trace *b = node("s4", 12.02, 0.5, {5, 6}); // 4.04 samples after a: on the grid
    Trace *out = SCV_trace_fillgaps(chain({a, b}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->next, nullptr);
    // The joined node carries raw samples only and no floats.
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(raw_of(out), (std::vector<double>{1, 2, G4, G4, 5, 6}));
    SCV_free_trace(out);

    Trace *s2 = SCV_trace_fillgaps(chain({node("s2", 0, 1, {1}), node("s2", 2, 1, {3})}));
    EXPECT_EQ(raw_of(s2), (std::vector<double>{1, G2, 3}));
    SCV_free_trace(s2);
    Trace *t4 = SCV_trace_fillgaps(chain({node("t4", 0, 1, {1}), node("t4", 2, 1, {3})}));
    // The gap value is stored as a float, so the expected number needs the same rounding before it
    // is compared as a double.
    EXPECT_EQ(raw_of(t4), (std::vector<double>{1, static_cast<float>(GT), 3}));
    SCV_free_trace(t4);

    Trace *single = node("s4", 0, 1, {1});
    EXPECT_EQ(SCV_trace_fillgaps(single), single);
    SCV_free_trace(single);
}

TEST(TraceFill, Refusals)
{
    struct Case {
        Trace *list;
        const char *message;
    };
    Trace *noraw = node("s4", 2, 1, {1});
    my_free(noraw->raw_free);
    // Both pointers are cleared after the block is freed, or SCV_free_trace would free it a second
    // time.
    noraw->raw = noraw->raw_free = nullptr;
    // Each list breaks one rule: the same format, the same dt, starts on the grid, raw data
    // present and a length that can be held. A start of 2.5 lies half a sample off, where 0.04 was
    // accepted above. The last gap would need 1e9 / 1e-3 = 1e12 samples, more than an int count
    // can hold.
    const std::vector<Case> cases = {
        {chain({node("s4", 0, 1, {1}), node("s2", 2, 1, {1})}), "SCV_trace_fillgaps: raw data format inconsistancy.\n"},
        {chain({node("s4", 0, 1, {1}), node("s4", 2, 1.001, {1})}), "SCV_trace_fillgaps: raw data dt inconsistancy.\n"},
        {chain({node("s4", 0, 1, {1}), node("s4", 2.5, 1, {1})}), "SCV_trace_fillgaps: raw data time inconsistancy.\n"},
        {chain({node("s4", 0, 1, {1}), noraw}), "SCV_trace_fillgaps: Missing raw data.\n"},
        // A gap too long for any buffer is refused instead of allocated.
        {chain({node("s4", 0, 1e-3, {1}), node("s4", 1e9, 1e-3, {1})}), "too many"},
    };
    for (const Case &c : cases) {
        const std::string err = stderr_of([&] { EXPECT_EQ(SCV_trace_fillgaps(c.list), nullptr); });
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A refusal returns null and leaves the list with the caller, so it is freed here.
        SCV_free_trace(c.list);
    }
}

TEST(TraceGlue, AdjacentOverlapAndGaps)
{
    // Exactly adjacent: one node whose count is the sum.
    Trace *out = SCV_trace_glue(chain({node("s4", 0, 1, {1, 2, 3}), node("s4", 3, 1, {4, 5})}));
    // The first node covers 0, 1 and 2, so its next sample would fall at 3, exactly where the
    // second node starts.
    ASSERT_EQ(length(out), 1);
    EXPECT_EQ(raw_of(out), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(out->dt, 1.0);
    SCV_free_trace(out);

    // An overlap of equal samples appends the rest.
    out = SCV_trace_glue(chain({node("s4", 0, 1, {1, 2, 3}), node("s4", 1, 1, {2, 3, 4, 5})}));
    // The second node starts at 1, and its 2 and 3 repeat what the first holds at times 1 and 2,
    // so only 4 and 5 are added.
    ASSERT_EQ(length(out), 1);
    EXPECT_EQ(raw_of(out), (std::vector<double>{1, 2, 3, 4, 5}));
    SCV_free_trace(out);

    // An overlap that differs, and a gap, start new nodes.
    out = SCV_trace_glue(chain({node("s4", 0, 1, {1, 2, 3}), node("s4", 2, 1, {9, 10}), node("s4", 10, 1, {11})}));
    // At time 2 the first node has 3 and the second 9, so they stay apart. The second ends before
    // 4 and the third starts at 10, which is a gap.
    ASSERT_EQ(length(out), 3);
    EXPECT_EQ(raw_of(out->next), (std::vector<double>{9, 10}));
    EXPECT_EQ(out->next->next->tstart, 10);
    SCV_free_trace(out);

    // Glued nodes lose their floats, which no longer cover their samples.
    out = SCV_trace_glue(chain({node("s2", 0, 1, {1}, {1.0f}), node("s2", 1, 1, {2}, {2.0f})}));
    EXPECT_EQ(out->nsamp, 2);
    EXPECT_EQ(out->data, nullptr);
    SCV_free_trace(out);

    Trace *list = chain({node("s4", 0, 0.1, {1}), node("s4", 1, 0.2, {1})});
    // Differing sample intervals make the whole call fail with null, and the list still belongs to
    // the caller.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(SCV_trace_glue(list), nullptr); }),
              "SCV_trace_glue: raw data dt inconsistancy.\n");
    SCV_free_trace(list);
}

TEST(TraceConvert, ToFloatByFormat)
{
    Trace *s2 = node("s2", 0, 1, {1, -3}, {}, 2.0f);
    Trace *g2 = node("s2", 0, 1, {}, {}, 0.0f);
    // The node was built as an empty s2 because node() cannot fill g2 samples; the name, the count
    // and the block are then replaced by hand. The s3 node below is made in the same way.
    std::strcpy(g2->datatype, "g2");
    // The upper two bits select a factor and the lower 14 hold the value plus 8191. The first word
    // has bits 01 and 8193, so (8193 - 8191) * 4 = 8. The second has bits 11 and 0, so -8191 *
    // 128.
    const uint16_t words[2] = {0x4000 + 8191 + 2, 0xC000};
    g2->nsamp = 2;
    my_free(g2->raw_free);
    g2->raw = g2->raw_free = my_malloc("g2", 4);
    std::memcpy(g2->raw, words, 4);
    Trace *s3 = node("s2", 0, 1, {}, {}, 1.0f);
    std::strcpy(s3->datatype, "s3");
    // Each sample takes three bytes, highest byte first and signed: 00 01 02 is 258 and ff ff fe
    // is -2.
    const unsigned char b[6] = {0x00, 0x01, 0x02, 0xff, 0xff, 0xfe};
    s3->nsamp = 2;
    my_free(s3->raw_free);
    s3->raw = s3->raw_free = my_malloc("s3", 6);
    std::memcpy(s3->raw, b, 6);
    // With 0 as the second argument the samples are multiplied by calib: 1 and -3 become 2 and -6.
    // The nodes are converted in place, so s2, g2 and s3 stay valid.
    Trace *list = SCV_trace_tofloat(chain({s2, g2, s3}), 0);
    EXPECT_EQ(floats_of(s2), (std::vector<float>{2.0f, -6.0f}));
    EXPECT_EQ(floats_of(g2), (std::vector<float>{8.0f, -8191.0f * 128}));
    EXPECT_STREQ(g2->units, "cts") << "calib 0 leaves counts";
    EXPECT_EQ(floats_of(s3), (std::vector<float>{258.0f, -2.0f}));
    // The raw samples are given up once the floats exist.
    for (const Trace *t = list; t != nullptr; t = t->next)
        EXPECT_EQ(t->raw, nullptr);
    SCV_free_trace(list);

    // With 1 as the second argument calib is left out: 5 stays 5 instead of becoming 15, and the
    // units are counts.
    Trace *uncal = SCV_trace_tofloat(node("s4", 0, 1, {5}, {}, 3.0f), 1);
    EXPECT_EQ(floats_of(uncal), (std::vector<float>{5.0f}));
    EXPECT_STREQ(uncal->units, "cts");
    SCV_free_trace(uncal);
}

TEST(TraceConvert, ToRawRoundsAndClamps)
{
    // Going back divides by calib, so 2.5 / 0.5 gives 5. Values beyond the 16-bit range are held
    // at its ends and do not wrap round.
    Trace *s2 = node("s2", 0, 1, {0, 0, 0, 0}, {2.5f, -2.5f, 1e9f, -1e9f}, 0.5f);
    Trace *s4 = node("s4", 0, 1, {0, 0}, {1e12f, 1.49f});
    // 3 / 2 gives 1.5, but 9.5e29 is taken as a gap and becomes the gap value itself; plain
    // division would have made it 4.75e29, which no longer looks like one.
    Trace *t4 = node("t4", 0, 1, {0, 0}, {3.0f, 9.5e29f}, 2.0f);
    Trace *list = SCV_trace_toraw(chain({s2, s4, t4}), 0);
    ASSERT_EQ(list, s2);
    EXPECT_EQ(raw_of(s2), (std::vector<double>{5, -5, 32767, -32768}));
    EXPECT_EQ(raw_of(s4), (std::vector<double>{2147483647, 1}));
    EXPECT_EQ(raw_of(t4), (std::vector<double>{1.5, static_cast<float>(1e30)})) << "t4 gaps stay gaps";
    EXPECT_EQ(s2->data, nullptr);
    SCV_free_trace(list);

    Trace *g2 = node("s2", 0, 1, {1}, {1.0f});
    std::strcpy(g2->datatype, "g2");
    // g2 can be turned into floats but not written back, so the call fails with null and leaves
    // the node to the caller.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(SCV_trace_toraw(g2, 0), nullptr); }),
              "SCV_trace_toraw: Unknown data format g2.\n");
    SCV_free_trace(g2);
}

TEST(TraceConvert, HostByteOrderAndCopies)
{
    Trace *s2 = node("s2", 0, 1, {0x0102});
    Trace *s4 = node("s4", 0, 1, {0x01020304}, {4.0f});
    ASSERT_EQ(SCV_trace_tohostbyteorder(chain({s2, s4})), 1);
    const uint16_t one = 1;
    // On a little-endian machine the low byte of 1 comes first. The samples are taken as stored
    // with the highest byte first, so they are swapped there and left alone on a big-endian one.
    const bool little = *reinterpret_cast<const unsigned char *>(&one) == 1;
    EXPECT_EQ(raw_of(s2)[0], little ? 0x0201 : 0x0102);
    EXPECT_EQ(raw_of(s4)[0], little ? 0x04030201 : 0x01020304);

    // With data the copy owns duplicates of owned blocks; without it takes the words.
    Trace *copy = copytr(nullptr, s4, 1);
    EXPECT_NE(copy->data, s4->data);
    EXPECT_EQ(floats_of(copy), floats_of(s4));
    EXPECT_NE(copy->raw, s4->raw);
    EXPECT_EQ(raw_of(copy), raw_of(s4));
    Trace *shared = newtrace();
    // data_free stays null, which marks the floats as borrowed from s4.
    shared->data = s4->data; // not owned
    shared->nsamp = 1;
    // The first argument is the node to append to. Borrowed floats are not duplicated even with
    // the data flag set: the copy gets the same pointer and does not own it either.
    Trace *c2 = copytr(copy, shared, 1);
    EXPECT_EQ(c2->data, s4->data);
    EXPECT_EQ(c2->data_free, nullptr);
    EXPECT_EQ(copy->next, c2);
    EXPECT_EQ(c2->prev, copy);
    Trace *words = copytr(nullptr, s2, 0);
    // Without the data flag the ownership pointer is copied too, so two nodes now claim one block
    // and freeing both would release it twice.
    EXPECT_EQ(words->raw_free, s2->raw_free);
    words->raw_free = nullptr; // the test keeps one owner
    SCV_free_trace(words);
    SCV_free_trace(copy);
    SCV_free_trace(shared);
    // s4 is linked behind s2 and is freed with it. This comes last because shared and c2 borrow
    // the floats of s4.
    SCV_free_trace(s2);

    Trace *g2 = node("s2", 0, 1, {1});
    std::strcpy(g2->datatype, "g2");
    // This function reports failure with 0 and not with a null list, since it returns a status.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(SCV_trace_tohostbyteorder(g2), 0); }),
              "SCV_trace_tohostbyteorder: Unknown data format g2.\n");
    SCV_free_trace(g2);
}

} // namespace
