// Associative arrays, sorted sets and hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "arrays.h"
#include "stock.h"

namespace {

// Exercises string-keyed arrays, sorted sets and hooks through their public calls, checking return
// values and contents after changes. Many array tests store small integers cast to pointers; 0
// would look like an absent key, so they use nonzero values. Tables of keys and values are turned
// into vectors for comparison and then freed by the test. Two random tests with fixed seeds mirror
// each change in a std::map, and the tests of freeing share one global counter that they reset
// first.
void *P(intptr_t i) { return reinterpret_cast<void *>(i); }
intptr_t I(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Copies the text, so the result stays usable after the table or the array behind it is freed.
std::vector<std::string> strings(Tbl *t)
{
    std::vector<std::string> out;
    for (int i = 0; i < maxtbl(t); i++)
        out.emplace_back(static_cast<const char *>(gettbl(t, i)));
    return out;
}

std::vector<intptr_t> ints(Tbl *t)
{
    std::vector<intptr_t> out;
    for (int i = 0; i < maxtbl(t); i++)
        out.push_back(I(gettbl(t, i)));
    return out;
}

// The return values carry the contract: setarr gives the value it replaced, or null for a new key,
// and delarr gives the value it removed, or null when there was none.
TEST(Arr, SetGetDelete)
{
    Arr *a = newarr(nullptr);
    int p1, p2;
    EXPECT_EQ(setarr(a, "k", &p1), nullptr);
    EXPECT_EQ(setarr(a, "k", &p2), &p1);
    EXPECT_EQ(getarr(a, "k"), &p2);
    EXPECT_EQ(cntarr(a), 1);

    EXPECT_EQ(delarr(a, "absent"), nullptr);
    EXPECT_EQ(cntarr(a), 1);
    EXPECT_EQ(getarr(a, "k"), &p2);

    EXPECT_EQ(delarr(a, "k"), &p2);
    EXPECT_EQ(getarr(a, "k"), nullptr);
    EXPECT_EQ(cntarr(a), 0);
    EXPECT_EQ(delarr(a, "k"), nullptr);
    // The null free function leaves the values alone, which matters here because they are
    // addresses of local variables.
    freearr(a, nullptr);
}

TEST(Arr, KeysAndValuesInKeyOrder)
{
    Arr *a = newarr(nullptr);
    setarr(a, "b", P(2));
    setarr(a, "a", P(1));
    setarr(a, "c", P(3));
    // Byte-wise: upper case and high bytes sort by their unsigned values, "" first.
    setarr(a, "B", P(4));
    // As a signed char 0xe9 is -23 and would sort before "B"; the expected order needs it as 233,
    // after "c".
    setarr(a, "\xe9t\xe9", P(5));
    setarr(a, "", P(6));
    Tbl *keys = keysarr(a);
    Tbl *vals = valsarr(a);
    EXPECT_EQ(strings(keys), (std::vector<std::string>{"", "B", "a", "b", "c", "\xe9t\xe9"}));
    EXPECT_EQ(ints(vals), (std::vector<intptr_t>{6, 4, 1, 2, 3, 5}));
    // The keys are the map's own copies.
    Tbl *again = keysarr(a);
    EXPECT_EQ(gettbl(keys, 3), gettbl(again, 3)) << "same copy each time";
    // Frees the table alone: its strings belong to the map and are still used through the other
    // table.
    freetbl(again, nullptr);
    freetbl(keys, nullptr);
    freetbl(vals, nullptr);

    Arr *empty = newarr(nullptr);
    keys = keysarr(empty);
    EXPECT_EQ(maxtbl(keys), 0);
    freetbl(keys, nullptr);
    freearr(empty, nullptr);
    freearr(a, nullptr);
}

TEST(Arr, KeysAreCopied)
{
    Arr *a = newarr(nullptr);
    char buf[8];
    std::strcpy(buf, "sta");
    setarr(a, buf, P(1));
    // Overwrites the buffer used for the first key. Had the map stored the pointer, its first key
    // would now read "chan" too.
    std::strcpy(buf, "chan");
    setarr(a, buf, P(2));
    EXPECT_EQ(I(getarr(a, "sta")), 1);
    EXPECT_EQ(I(getarr(a, "chan")), 2);

    // A key pointer from keysarr stays valid while the key is in the map, also when its
    // value is replaced through that very pointer.
    Tbl *keys = keysarr(a);
    // Position 1, because "chan" sorts before "sta".
    const char *sta = static_cast<const char *>(gettbl(keys, 1));
    ASSERT_STREQ(sta, "sta");
    // The argument is the map's own key storage, so setarr must not release that string before it
    // is done with the argument.
    EXPECT_EQ(I(setarr(a, sta, P(3))), 1);
    EXPECT_EQ(I(setarr(a, "sta", P(4))), 3);
    EXPECT_STREQ(sta, "sta");
    EXPECT_EQ(I(getarr(a, sta)), 4);
    freetbl(keys, nullptr);
    freearr(a, nullptr);
}

int nocase(const void *a, const void *b)
{
    return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

TEST(Arr, OwnComparison)
{
    // Keys equal under the map's comparison are one key; the later spelling is kept.
    Arr *a = newarr(nocase);
    EXPECT_EQ(setarr(a, "BHZ", P(1)), nullptr);
    EXPECT_EQ(I(setarr(a, "bhz", P(2))), 1);
    EXPECT_EQ(I(getarr(a, "Bhz")), 2);
    Tbl *keys = keysarr(a);
    EXPECT_EQ(strings(keys), std::vector<std::string>{"bhz"});
    freetbl(keys, nullptr);
    EXPECT_EQ(I(delarr(a, "BHz")), 2);
    EXPECT_EQ(cntarr(a), 0);
    freearr(a, nullptr);
}

int nfreed;
// Uses free, so elements handed to it must come from malloc or strdup, not from new.
void count_free(void *p)
{
    nfreed++;
    free(p);
}

TEST(Arr, ApplyAndFree)
{
    Arr *a = newarr(nullptr);
    for (const char *k : {"pf", "db", "tt", "ar"})
        setarr(a, k, strdup(k));
    std::string seen;
    EXPECT_EQ(applyarr(
                  a,
                  [](void *key, void *value, void *priv) {
                      EXPECT_STREQ(static_cast<char *>(key), static_cast<char *>(value));
                      *static_cast<std::string *>(priv) += static_cast<char *>(key);
                  },
                  &seen),
              0);
    // The keys went in as pf, db, tt, ar; the visit follows key order instead.
    EXPECT_EQ(seen, "ardbpftt");
    nfreed = 0;
    EXPECT_EQ(freearr(a, count_free), 0);
    EXPECT_EQ(nfreed, 4);
}

// Random set/get/delete against std::map, with keys that share prefixes and include "".
TEST(Arr, ModelAgainstStdMap)
{
    std::mt19937 rng(42);
    // Lengths 0 to 3 over three letters give 1 + 3 + 9 + 27 = 40 possible keys, so 20000 steps hit
    // present keys often. The 0xff byte checks unsigned ordering, which std::string comparison
    // uses as well.
    auto random_key = [&] {
        std::string k;
        int len = rng() % 4;
        for (int i = 0; i < len; i++)
            k += "ab\xff"[rng() % 3];
        return k;
    };
    Arr *a = newarr(nullptr);
    std::map<std::string, intptr_t> model;
    // Steps double as values and start at 1, since 0 stands for an absent key in the comparisons
    // below.
    for (intptr_t step = 1; step <= 20000; step++) {
        std::string k = random_key();
        auto it = model.find(k);
        // Taken before the switch, because the set and delete cases change the model.
        intptr_t before = it == model.end() ? 0 : it->second;
        switch (rng() % 3) {
        case 0:
            EXPECT_EQ(I(setarr(a, k.c_str(), P(step))), before);
            model[k] = step;
            break;
        case 1:
            EXPECT_EQ(I(delarr(a, k.c_str())), before);
            model.erase(k);
            break;
        default:
            EXPECT_EQ(I(getarr(a, k.c_str())), before);
        }
        if (step % 101 == 0) {
            ASSERT_EQ(cntarr(a), static_cast<int>(model.size()));
            Tbl *keys = keysarr(a);
            Tbl *vals = valsarr(a);
            std::vector<std::string> mk;
            std::vector<intptr_t> mv;
            for (auto &[key, v] : model) {
                mk.push_back(key);
                mv.push_back(v);
            }
            ASSERT_EQ(strings(keys), mk);
            ASSERT_EQ(ints(vals), mv);
            freetbl(keys, nullptr);
            freetbl(vals, nullptr);
        }
    }
    freearr(a, nullptr);
}

// Elements of the sorted sets: a key to sort by and an identity to tell equal ones apart.
struct Item {
    int key;
    int id;
};

// Ignores id, so elements with the same key count as equal. The subtraction is fine for the small
// keys used here but could overflow for extreme ones.
int item_cmp(const void *a, const void *b)
{
    return static_cast<const Item *>(a)->key - static_cast<const Item *>(b)->key;
}

// The reverse of setarr: adding an equal element changes nothing and returns the one already
// stored, which is how a caller learns that its own was not taken.
TEST(Stbl, FirstOfEqualElementsKept)
{
    Stbl *s = newstbl(item_cmp);
    Item a{5, 1}, b{5, 2};
    EXPECT_EQ(addstbl(s, &a), &a);
    EXPECT_EQ(addstbl(s, &b), &a);
    EXPECT_EQ(maxstbl(s), 1);
    EXPECT_EQ(getstbl(s, 0), &a);
    EXPECT_EQ(getstbl(s, 1), nullptr) << "getstbl at maxstbl";
    EXPECT_EQ(getstbl(s, -1), nullptr);
    EXPECT_EQ(tststbl(s, &b), &a);
    freestbl(s, nullptr);
}

TEST(Stbl, PositionsFollowChanges)
{
    Stbl *s = newstbl(item_cmp);
    EXPECT_EQ(maxstbl(s), 0);
    EXPECT_EQ(getstbl(s, 0), nullptr);
    // In key order these are items[1], items[2], items[0], items[3], so a position never equals
    // the insertion index except for the last.
    Item items[] = {{30, 0}, {10, 1}, {20, 2}, {40, 3}};
    for (Item &it : items)
        addstbl(s, &it);
    EXPECT_EQ(maxstbl(s), 4);
    EXPECT_EQ(getstbl(s, 0), &items[1]);
    EXPECT_EQ(getstbl(s, 3), &items[3]);

    // Equal to items[2] by key but a separate object, so the returned address shows that delstbl
    // searches by comparison and hands back the stored element.
    Item probe{20, 9};
    EXPECT_EQ(delstbl(s, &probe), &items[2]);
    EXPECT_EQ(delstbl(s, &probe), nullptr);
    EXPECT_EQ(tststbl(s, &probe), nullptr);
    EXPECT_EQ(maxstbl(s), 3);
    // With 20 gone the keys are 10, 30, 40, and 30 has moved from position 2 to 1.
    EXPECT_EQ(getstbl(s, 1), &items[0]);

    Item low{5, 4};
    EXPECT_EQ(addstbl(s, &low), &low);
    EXPECT_EQ(getstbl(s, 0), &low);

    std::vector<int> order;
    EXPECT_EQ(applystbl(
                  s,
                  [](void *e, void *priv) {
                      static_cast<std::vector<int> *>(priv)->push_back(static_cast<Item *>(e)->key);
                      // A nonzero result neither stops the walk nor reaches the caller: all four
                      // keys are expected, and applystbl returns 0.
                      return 1;
                  },
                  &order),
              0);
    EXPECT_EQ(order, (std::vector<int>{5, 10, 30, 40}));
    freestbl(s, nullptr);
}

int int_cmp(const void *a, const void *b) { return *static_cast<const int *>(a) - *static_cast<const int *>(b); }

// Random add/delete/test against std::set, reading every position between changes.
TEST(Stbl, ModelAgainstStdSet)
{
    std::mt19937 rng(7);
    Stbl *s = newstbl(int_cmp);
    std::vector<int *> owned;
    std::map<int, int *> model; // key -> the element kept
    for (int step = 0; step < 5000; step++) {
        int *e = new int(static_cast<int>(rng() % 300));
        // The set holds bare pointers, so elements must outlive it. Keeping each one here also
        // covers those that were rejected, removed or used only as probes; they are deleted after
        // freestbl, which is given no free function.
        owned.push_back(e);
        auto it = model.find(*e);
        switch (rng() % 3) {
        case 0:
            EXPECT_EQ(addstbl(s, e), it == model.end() ? e : it->second);
            // emplace leaves an existing entry untouched, matching the set's rule that the first
            // of equal elements stays.
            model.emplace(*e, e);
            break;
        case 1:
            EXPECT_EQ(delstbl(s, e), it == model.end() ? nullptr : it->second);
            if (it != model.end())
                model.erase(it);
            break;
        default:
            EXPECT_EQ(tststbl(s, e), it == model.end() ? nullptr : it->second);
        }
        if (step % 50 == 0) {
            ASSERT_EQ(maxstbl(s), static_cast<int>(model.size()));
            int i = 0;
            for (auto &[k, kept] : model)
                ASSERT_EQ(getstbl(s, i++), kept);
            // i now equals the element count, so this reads one position past the end.
            EXPECT_EQ(getstbl(s, i), nullptr);
        }
    }
    freestbl(s, nullptr);
    for (int *e : owned)
        delete e;
}

TEST(Stbl, FreeCallsFreeOnEveryElement)
{
    Stbl *s = newstbl(int_cmp);
    for (int v : {3, 1, 2, 3, 1}) {
        int *e = static_cast<int *>(malloc(sizeof(int)));
        *e = v;
        // Of the five values, the second 3 and the second 1 are refused and freed here. The other
        // three belong to the set, and freestbl must release exactly those.
        if (addstbl(s, e) != e)
            free(e); // an equal one is kept, this one is ours
    }
    EXPECT_EQ(maxstbl(s), 3);
    nfreed = 0;
    EXPECT_EQ(freestbl(s, count_free), 0);
    EXPECT_EQ(nfreed, 3);
}

TEST(Hook, NewAndFree)
{
    Hook *h = new_hook(count_free);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, HOOK_MAGIC);
    EXPECT_EQ(h->p, nullptr);
    h->p = malloc(16);
    nfreed = 0;
    // Takes the address of the pointer so that it can null the caller's copy after passing h->p to
    // the free function.
    free_hook(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(nfreed, 1);

    // Nothing to free: the free function is not called on a null state.
    h = new_hook(count_free);
    free_hook(&h);
    EXPECT_EQ(h, nullptr);
    // Still 1 from the first hook, as the counter was not reset.
    EXPECT_EQ(nfreed, 1);

    free_hook(&h); // pointer to a null hook
    free_hook(nullptr);
}

TEST(HookDeathTest, CorruptedMagicDies)
{
    Hook *h = new_hook(nullptr);
    h->magic = 0x12345678;
    // The statement runs in a child process, which must exit with code 1 and print the message to
    // stderr. The parent's hook is untouched by it.
    EXPECT_EXIT(free_hook(&h), testing::ExitedWithCode(1),
                "^\\*\\*\\* \\*fatal\\*: free_hook called with bad pointer\\.\n$");
    // Restores the value free_hook checks, so the parent can release the hook normally.
    h->magic = HOOK_MAGIC;
    free_hook(&h);
}

} // namespace
