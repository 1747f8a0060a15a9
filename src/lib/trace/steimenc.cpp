// Steim-1 and Steim-2 compression of 32-bit samples into miniSEED records, and the save routine
// that writes them to a waveform file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "elog.h"
#include "seed_internal.h"
#include "tr.h"

namespace {

constexpr Steim_row row(int bits, int per_word, int c, int dnib)
{
    const std::int64_t half = std::int64_t(1) << (bits - 1);
    return {bits,
            per_word,
            c,
            dnib,
            -half,
            half - 1,
            bits == 32 ? 0xffffffffu : static_cast<std::uint32_t>((std::uint64_t(1) << bits) - 1),
            half,
            -(std::int64_t(1) << bits)};
}

} // namespace

extern "C" {

constexpr Steim_row steim1[] = {row(8, 4, 1, 0), row(16, 2, 2, 0), row(32, 1, 3, 0)};
const int nsteim1 = 3;
constexpr Steim_row steim2[] = {row(4, 7, 3, 2),  row(5, 6, 3, 1),  row(6, 5, 3, 0), row(8, 4, 1, 0),
                                row(10, 3, 2, 3), row(15, 2, 2, 2), row(30, 1, 2, 1)};
const int nsteim2 = 7;

} // extern "C"

namespace {

constexpr int kQueueGrow = 64;

template <int Level>
constexpr const Steim_row *kRows = Level == 1 ? steim1 : steim2;
template <int Level>
constexpr int kRowCount = Level == 1 ? 3 : 7;

// Differences per word by row, the clamped class included.
template <int Level>
constexpr int kPerWord[8] = {kRows<Level>[0].per_word, kRows<Level>[1].per_word, kRows<Level>[2].per_word,
                             Level == 2 ? kRows<Level>[3].per_word : 1, Level == 2 ? kRows<Level>[4].per_word : 1,
                             Level == 2 ? kRows<Level>[5].per_word : 1, Level == 2 ? kRows<Level>[6].per_word : 1,
                             1};

inline void put_be32(unsigned char *p, std::uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The compressor's positions in the record, held in locals while it runs (stores into the record
// bytes could otherwise alias every field of the state) and kept in the state between calls and
// around the save routine.
struct Cursor {
    Steim *conf;
    unsigned char *nibble_word, *next_word;
    int word_index, nibbles, nframes, npacked, record_first, new_record;

    explicit Cursor(Steim *s)
        : conf(s), nibble_word(s->nibble_word), next_word(s->next_word), word_index(s->word_index),
          nibbles(s->nibbles), nframes(s->nframes), npacked(s->npacked), record_first(s->record_first),
          new_record(s->new_record)
    {
    }
    void store() const
    {
        conf->nibble_word = nibble_word;
        conf->next_word = next_word;
        conf->word_index = word_index;
        conf->nibbles = nibbles;
        conf->nframes = nframes;
        conf->npacked = npacked;
        conf->record_first = record_first;
        conf->new_record = new_record;
    }

    // Starts a record when none is being filled; first is the value of its first sample (X0).
    void open_record(std::int32_t first)
    {
        if (!new_record)
            return;
        new_record = 0;
        std::memset(conf->record, 0, static_cast<size_t>(conf->record_length));
        nibble_word = conf->frame0;
        next_word = conf->frame0 + 12;
        word_index = 3;
        put_be32(conf->x0, static_cast<std::uint32_t>(first));
        record_first = npacked;
    }

    // Stores a data word of the row (none when !has_word), then closes the frame when it is full
    // or at a flush, and the record when its frames are filled or at a flush: Xn is last, the
    // value of the word's last sample. 0, or -1 when the record could not be saved.
    int store_word(const Steim_row &r, bool has_word, std::uint32_t word, std::int32_t last, Steim_save save,
                   bool flush)
    {
        if (has_word) {
            put_be32(next_word, word | static_cast<std::uint32_t>(r.dnib) << 30);
            next_word += 4;
            nibbles |= r.c << (30 - 2 * word_index);
        }
        if (++word_index <= 15 && !flush)
            return 0;
        put_be32(nibble_word, static_cast<std::uint32_t>(nibbles));
        word_index = 1;
        nibbles = 0;
        if (++nframes < conf->frames_per_record && !flush) {
            // The next frame starts at the next data word; its word 0 is the control word.
            nibble_word = next_word;
            next_word += 4;
            return 0;
        }
        put_be32(conf->xn, static_cast<std::uint32_t>(has_word ? last : conf->last_sample));
        nframes = conf->first_frame;
        new_record = 1;
        store();
        int rc = 0;
        if (save(conf, record_first, npacked) != 0) {
            elog_log(1, "Couldn't save record for samples %d to %d\n", record_first, npacked);
            rc = -1;
        }
        conf->nrecords++;
        return rc;
    }
};

// The differences of k entries, most significant first, and zero differences for the rest of a
// short word.
template <typename Diff>
inline std::uint32_t build(const Steim_row &r, int k, Diff diff)
{
    std::uint64_t word = 0;
    for (int j = 0; j < k; ++j)
        word = (word << r.bits) | (static_cast<std::uint32_t>(diff(j)) & r.mask);
    return static_cast<std::uint32_t>(word << (r.bits * (r.per_word - k)));
}

// Samples are taken in blocks: first the difference and class of every sample of the block
// (a loop without branches), then the queue runs over the classes. The queue is the window
// [front, i] of the block; the differences still pending at the end of a block lead the next
// one, and those pending at the end of the call go back to the list.
constexpr int kBlock = 512;
constexpr int kLead = 8; // fewer than 8 differences are ever pending after a sample is taken

struct Block {
    std::int32_t diff[kLead + kBlock];
    std::int32_t value[kLead + kBlock];
    std::int32_t klass[kLead + kBlock];
    int front = 0, end = 0;
};

// The class of each difference, or the row count when none holds it: from the magnitude
// t = d ^ (d >> 31) (d >= 0: d; d < 0: -d - 1), a row holds d when t <= its largest
// difference. A difference beyond 32 bits (the subtraction overflowed) fits no row.
template <int Level>
inline std::int32_t class_of(std::int32_t x, std::int32_t p)
{
    constexpr const Steim_row *rows = kRows<Level>;
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(p));
    const std::int32_t t = d ^ (d >> 31);
    const std::int32_t overflow = ((x ^ p) & (x ^ d)) >> 31; // -1 or 0
    std::int32_t k = 0;
    for (int r = 0; r < kRowCount<Level> - 1; ++r)
        k += t > rows[r].hi;
    if constexpr (Level == 2)
        k += t > rows[kRowCount<Level> - 1].hi;
    return k | (overflow & kRowCount<Level>);
}

template <int Level>
inline void classify(Block &b, int at, const std::int32_t *x, int m, std::int32_t prev)
{
    if (m <= 0)
        return;
    std::int32_t *diff = b.diff + at, *klass = b.klass + at;
    diff[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[0]) - static_cast<std::uint32_t>(prev));
    klass[0] = class_of<Level>(x[0], prev);
    // Without a branch, so that it runs on vectors.
    for (int j = 1; j < m; ++j) {
        diff[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[j]) - static_cast<std::uint32_t>(x[j - 1]));
        klass[j] = class_of<Level>(x[j], x[j - 1]);
    }
    std::memcpy(b.value + at, x, static_cast<size_t>(m) * sizeof *x);
}

// One full word of layout row R from the front of the window.
template <int Level, int R>
inline int pack(Block &b, Cursor &c, Steim_save save)
{
    constexpr const Steim_row &r = kRows<Level>[R];
    const int f = b.front;
    c.open_record(b.value[f]);
    const std::uint32_t word = build(r, r.per_word, [&](int j) { return b.diff[f + j]; });
    b.front = f + r.per_word;
    c.npacked += r.per_word;
    return c.store_word(r, true, word, b.value[f + r.per_word - 1], save, false);
}

// A word of the row, the row chosen at run time.
template <int Level>
inline int pack_row(int row, Block &b, Cursor &c, Steim_save save)
{
    switch (row) {
    case 0: return pack<Level, 0>(b, c, save);
    case 1: return pack<Level, 1>(b, c, save);
    case 2: return pack<Level, 2>(b, c, save);
    default: break;
    }
    if constexpr (Level == 2) {
        switch (row) {
        case 3: return pack<Level, 3>(b, c, save);
        case 4: return pack<Level, 4>(b, c, save);
        case 5: return pack<Level, 5>(b, c, save);
        case 6: return pack<Level, 6>(b, c, save);
        default: break;
        }
    }
    return 0;
}

inline int widest_of(const Block &b, int from, int to)
{
    int w = 0;
    for (int i = from; i < to; ++i)
        w = b.klass[i] > w ? b.klass[i] : w;
    return w;
}

// A difference no row holds (the block's entry i): the series' first difference is never
// integrated (X0 holds the sample), so it becomes 0 rather than change the sample; any other
// is clamped to the widest row, the sample changed to match, and the next difference taken
// from the changed sample.
template <int Level>
void clamp(Steim *conf, Block &b, int i, std::int32_t prev, bool first, int index)
{
    constexpr const Steim_row &widest = kRows<Level>[kRowCount<Level> - 1];
    if (first) {
        b.diff[i] = 0;
        b.klass[i] = 0;
        return;
    }
    const std::int64_t d = static_cast<std::int64_t>(b.value[i]) - prev;
    if (conf->nclamped == 0)
        elog_log(0,
                 "The difference %lld between %d and %d near sample #%d cannot be represented in a Steim(2) "
                 "compressed record\n",
                 static_cast<long long>(d), prev, b.value[i], index);
    conf->nclamped++;
    const std::int64_t kept = d < 0 ? widest.lo : widest.hi;
    b.value[i] = static_cast<std::int32_t>(prev + kept);
    b.diff[i] = static_cast<std::int32_t>(kept);
    b.klass[i] = kRowCount<Level> - 1;
    if (i + 1 < b.end) {
        const std::int32_t next = b.value[i + 1];
        classify<Level>(b, i + 1, &next, 1, b.value[i]);
    }
}

// The samples fed to the compressor: each becomes a pending difference, and a word is packed
// whenever as many are pending as the widest of them needs.
template <int Level>
int compress(Steim *conf, Steim_save save, const int *ints, int n)
{
    if (maxtbl(conf->pending) > kLead) {
        elog_log(0, "csteim: %d differences pending, at most %d expected\n", maxtbl(conf->pending), kLead);
        return -1;
    }
    Block b;
    const bool series_start = conf->npacked == 0 && maxtbl(conf->pending) == 0;
    while (maxtbl(conf->pending) > 0) {
        const auto *e = static_cast<const Steim_pending *>(shifttbl(conf->pending));
        b.diff[b.end] = e->diff;
        b.value[b.end] = e->value;
        b.klass[b.end] = e->klass;
        b.end++;
    }
    int widest = widest_of(b, 0, b.end);
    std::int32_t prev = conf->last_sample;
    Cursor c(conf);
    int rc = 0;
    for (int done = 0; done < n;) {
        const int m = n - done < kBlock ? n - done : kBlock;
        const int from = b.end;
        classify<Level>(b, from, ints + done, m, prev);
        b.end = from + m;
        for (int i = from; i < b.end; ++i) {
            int k = b.klass[i];
            if (k == kRowCount<Level>) {
                // The sample's index in the series: those packed, then those pending before it.
                clamp<Level>(conf, b, i, i > 0 ? b.value[i - 1] : prev, series_start && done == 0 && i == 0,
                             c.npacked + (i - b.front));
                k = b.klass[i];
            }
            if (k > widest)
                widest = k;
            if (i + 1 - b.front < kPerWord<Level>[widest])
                continue;
            if (pack_row<Level>(widest, b, c, save) != 0)
                rc = -1;
            widest = b.front == i ? b.klass[i] : widest_of(b, b.front, i + 1);
        }
        prev = b.value[b.end - 1];
        done += m;
        // The pending differences lead the next block.
        const int left = b.end - b.front;
        for (int j = 0; j < left; ++j) {
            b.diff[j] = b.diff[b.front + j];
            b.value[j] = b.value[b.front + j];
            b.klass[j] = b.klass[b.front + j];
        }
        b.front = 0;
        b.end = left;
    }
    c.store();
    conf->last_sample = prev;
    for (int j = 0; j < b.end; ++j)
        *ppushtbl(conf->pending) = {b.value[j], b.diff[j], b.klass[j]};
    conf->widest = widest;
    return rc;
}

// The first call: the record buffer, its frame positions, the queue and the layout. False when
// the level has no layout (every later call fails the same way).
bool start(Steim *conf)
{
    if (conf->level == 1) {
        conf->layout = steim1;
        conf->nlayout = nsteim1;
    } else if (conf->level == 2) {
        conf->layout = steim2;
        conf->nlayout = nsteim2;
    } else {
        elog_log(0, "Steim level must be 1 or 2, not %d\n", conf->level);
        return false;
    }
    const int size = conf->frames_per_record * 64 + conf->data_offset;
    auto *record = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (record == nullptr)
        elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %d bytes for conf->record\n", __LINE__, __FILE__,
                 size);
    conf->record = record;
    conf->record_length = size;
    conf->frame0 = record + conf->data_offset + conf->first_frame * 64;
    conf->x0 = conf->frame0 + 4;
    conf->xn = conf->frame0 + 8;
    if (conf->pending == nullptr)
        conf->pending = inittbl(0, kQueueGrow, 1, nullptr, sizeof(Steim_pending));
    conf->widest = 0;
    return true;
}

inline const Steim_pending *queued(const Steim *conf, int i)
{
    return static_cast<const Steim_pending *>(gettbl(conf->pending, i));
}

} // namespace

extern "C" {

Steim_pending *ppushtbl(Tbl *queue)
{
    const int i = pushtbl(queue, nullptr);
    return static_cast<Steim_pending *>(addrtbl(queue, i));
}

int stuffw(Steim *conf, const Steim_row *r, Steim_save save, int flush)
{
    const int n = maxtbl(conf->pending);
    Cursor c(conf);
    c.open_record(n > 0 ? queued(conf, 0)->value : conf->last_sample);
    std::uint32_t word = 0;
    std::int32_t last = 0;
    if (n > 0) {
        const int k = n < r->per_word ? n : r->per_word;
        c.npacked += k;
        const Steim_pending *taken[7];
        for (int j = 0; j < k; ++j)
            taken[j] = static_cast<const Steim_pending *>(shifttbl(conf->pending));
        word = build(*r, k, [&](int j) { return taken[j]->diff; });
        last = taken[k - 1]->value;
    }
    const int rc = c.store_word(*r, n > 0, word, last, save, flush != 0);
    c.store();
    int w = 0;
    for (int i = 0; i < maxtbl(conf->pending); ++i)
        w = queued(conf, i)->klass > w ? queued(conf, i)->klass : w;
    conf->widest = w;
    return rc;
}

int csteim(Steim *conf, Steim_save save, const int *ints, int n)
{
    if (conf == nullptr || save == nullptr)
        return -1;
    if (conf->layout == nullptr && !start(conf))
        return -1;
    int rc = 0;
    if (n >= 1) {
        if (ints == nullptr)
            return -1;
        rc = conf->layout == steim1 ? compress<1>(conf, save, ints, n) : compress<2>(conf, save, ints, n);
    } else {
        const Steim_row *rows = conf->layout;
        const int last_row = conf->nlayout - 1;
        while (maxtbl(conf->pending) > 0) {
            const int pending = maxtbl(conf->pending);
            int r = conf->widest;
            while (r < last_row && rows[r].per_word > pending)
                ++r;
            if (stuffw(conf, &rows[r], save, rows[r].per_word == pending) != 0)
                rc = -1;
        }
        if (!conf->new_record && stuffw(conf, &rows[0], save, 1) != 0)
            rc = -1;
    }
    return rc < 0 ? -1 : conf->nclamped;
}

int trsaveSEED(Steim *conf, int first, int end)
{
    auto *ctx = static_cast<Steim_context *>(conf->context);
    if (ctx == nullptr || ctx->file == nullptr)
        return -1;
    // A rate without a SEED form has been complained about.
    if (fill_seed_header(conf, first, end) != 0)
        return -1;
    if (std::fwrite(conf->record, 1, static_cast<size_t>(conf->record_length), ctx->file) !=
        static_cast<size_t>(conf->record_length)) {
        elog_log(1, "Couldn't save seed data\n");
        return -1;
    }
    // Six digits: 999999 is followed by 1.
    conf->sdh.seq = conf->sdh.seq >= 999999 ? 1 : conf->sdh.seq + 1;
    return 0;
}

} // extern "C"
