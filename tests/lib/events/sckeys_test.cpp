// Station-channel keys, the allocation tracker of trace memory and the shared byte strings.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "events_fixture.h"
#include "scv.h"

namespace {

using ev_test::stderr_of;

TEST(StachanKeys, Table)
{
    struct Case {
        const char *key, *sta, *chan;
        // The expected result is the position, counted from 1, of the first item in the key that
        // matches, or 0 when none does.
        int want;
    };
    // A key is a list of items separated by commas, each a station pattern with an optional
    // channel pattern after a colon. In the first row AAA:BH. matches AAA with BHZ and gives 1; in
    // the second that item fails and BBB, which accepts any channel, gives 2.
    const std::vector<Case> cases = {
        {"AAA:BH.,BBB", "AAA", "BHZ", 1},
        {"AAA:BH.,BBB", "BBB", "LHZ", 2},
        {"AAA:BH.,BBB", "AAA", "LHZ", 0},
        {" * ", "X", "Y", 1},
        {"*", "X", "Y", 1},
        {"", "X", "Y", 0},
        {"AAA : BHZ", "AAA", "BHZ", 1}, // blanks are removed
        {"A\tA\nA", "AAA", "BHZ", 1},
        {",,AAA", "AAA", "BHZ", 3}, // empty items count as positions
        {"CCC,*", "AAA", "BHZ", 2},
        {"AA", "AAA", "BHZ", 0}, // whole text only
        {"A.*:B.Z", "ANMO", "BHZ", 1},
        {"ANMO|COLA", "COLA", "BHZ", 1}, // the anchors keep alternation inside them
        {"ANMO|COLA", "XCOLA", "BHZ", 0},
        {"^COLA$:LHZ", "COLA", "LHZ", 1},
        {"COLA:", "COLA", "LHZ", 0},
        {":LHZ", "COLA", "LHZ", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(match_stachans(c.key, c.sta, c.chan), c.want) << c.key << " " << c.sta << ":" << c.chan;
    EXPECT_EQ(match_stachans(nullptr, "A", "B"), 0);
    EXPECT_EQ(match_string(nullptr, "x"), 0);
    EXPECT_EQ(match_string("*", "anything"), 1);
    EXPECT_EQ(match_string("a|b", "b"), 1);
    // The pattern has to cover the whole text, so a|b accepts a or b but not ab.
    EXPECT_EQ(match_string("a|b", "ab"), 0);
}

TEST(StachanKeys, BadPattern)
{
    // A pattern that does not compile gives -1 and a message, so callers can tell it from 0, no
    // match.
    std::string err = stderr_of([] { EXPECT_EQ(match_string("AB(", "AB"), -1); });
    EXPECT_NE(err.find("match_string: "), std::string::npos);
    // The item OK does not match station ZZ, so the search goes on to the second item and meets
    // the bad pattern there.
    err = stderr_of([] { EXPECT_EQ(match_stachans("OK,AB(:BHZ", "ZZ", "BHZ"), -1); });
    EXPECT_NE(err.find("match_string: "), std::string::npos);
    // A match before the bad item is found first.
    EXPECT_EQ(match_stachans("ZZ,AB(", "ZZ", "BHZ"), 1);
}

TEST(StachanKeys, ByReference)
{
    // The lengths include the trailing blanks, which must be dropped before matching: 14 covers
    // the 11 characters of the key and 3 blanks.
    EXPECT_EQ(match_stachans_("AAA:BH.,BBB   ", "BBB   ", "LHZ     ", 14, 6, 8), 2);
    EXPECT_EQ(match_stachans_("AAA   ", "AAA ", "BHZ", 6, 4, 3), 1);
    // A key of blanks only counts as empty and matches nothing.
    EXPECT_EQ(match_stachans_("      ", "AAA ", "BHZ", 6, 4, 3), 0);
}

// Writes an address as the listing does: capital hex digits, filled with zeros to at least eight.
std::string hex(const void *p)
{
    char b[32];
    std::snprintf(b, sizeof b, "%8.8" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return b;
}

TEST(AllocTracker, ListsOpenBlocksByAddress)
{
    vorn_test::TempDir d;
    const std::string path = d / "allocs";
    ASSERT_EQ(list_allocs(path.c_str()), 1);
    EXPECT_EQ(vorn_test::read_file(path), "list_allocs: Open allocations:\n             None\n");

    // Tracking has to be on before the blocks are made, because only blocks allocated under it are
    // listed.
    set_malloc_state(1);
    void *a = my_malloc("first block", 16);
    void *b = my_malloc(nullptr, 1234);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(list_allocs(path.c_str()), 1);
    // The size is filled with zeros to nine digits. A block without a label, like b below, ends
    // right after the size with no trailing blank.
    const std::string la = "             " + hex(a) + " 000000016 first block\n";
    const std::string lb = "             " + hex(b) + " 000001234\n";
    // The allocator decides which block has the lower address, so the expected text is put
    // together in either order.
    const std::string want = "list_allocs: Open allocations:\n" + (a < b ? la + lb : lb + la);
    EXPECT_EQ(vorn_test::read_file(path), want);

    // Growing a block replaces its size and label in the listing. The address may change, so a has
    // to take the returned pointer.
    a = my_realloc("grown", a, 64);
    ASSERT_NE(a, nullptr);
    my_free(b);
    ASSERT_EQ(list_allocs(path.c_str()), 1);
    EXPECT_EQ(vorn_test::read_file(path),
              "list_allocs: Open allocations:\n             " + hex(a) + " 000000064 grown\n");
    my_free(a);
    ASSERT_EQ(list_allocs(path.c_str()), 1);
    // Once tracking has been used, an empty listing has only the heading; the None line was
    // expected before it was switched on.
    EXPECT_EQ(vorn_test::read_file(path), "list_allocs: Open allocations:\n");
    EXPECT_EQ(list_allocs((d / "no/such/dir").c_str()), 0);
}

// The listing is never written through a link at its name, and one that cannot be written
// whole leaves the old file and reports failure.
TEST(AllocTracker, ListingNeverThroughALinkNorTorn)
{
    namespace fs = std::filesystem;
    vorn_test::TempDir d;
    vorn_test::write_file(d / "thesis", "chapter 1\n");
    fs::create_symlink(d / "thesis", d / "linked");
    // The dangling link matters separately: writing through it would create the file nowhere.
    fs::create_symlink(d / "nowhere", d / "dangling");
    EXPECT_EQ(list_allocs((d / "linked").c_str()), 0);
    EXPECT_EQ(list_allocs((d / "dangling").c_str()), 0);
    EXPECT_EQ(vorn_test::read_file(d / "thesis"), "chapter 1\n");
    EXPECT_FALSE(fs::exists(d / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(d / "linked"));

    const std::string path = d / "allocs";
    ASSERT_EQ(list_allocs(path.c_str()), 1);
    const std::string old = vorn_test::read_file(path);
    // The heading takes 31 bytes and a block line at least 53, so a limit of 40 stops the listing
    // in its first block line. The callback's result comes back as an exit status, and 0 means
    // that list_allocs reported the failure.
    const int status = vorn_test::under_size_limit(40, [&] {
        set_malloc_state(1);
        for (int i = 0; i < 20; i++)
            my_malloc("a block with a label", 16);
        return list_allocs(path.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vorn_test::read_file(path), old);
    // The exact list of names also proves that the failed attempt left no temporary file behind.
    EXPECT_EQ(vorn_test::dir_names(d.path), (std::vector<std::string>{"allocs", "dangling", "linked", "thesis"}));
}

TEST(AllocTracker, RefusesUntrackedBlocks)
{
    void *plain = std::malloc(8); // made before tracking
    set_malloc_state(1);
    EXPECT_EQ(stderr_of([&] { my_free(plain); }), "my_free: No initial allocation.\n");
    // A refused realloc returns null and leaves the block as it was, so plain can still be freed
    // below.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(my_realloc("x", plain, 16), nullptr); }),
              "my_realloc: No initial allocation.\n");
    // Tracking has to be off before plain is freed, since my_free refuses an unknown block while
    // it is on.
    set_malloc_state(0);
    my_free(plain); // untracked: the plain allocator's free
}

TEST(SharedBytes, CountsReferences)
{
    RefList *rl = rl_create();
    ASSERT_NE(rl, nullptr);
    // Equal bytes of equal length share one copy, so a and b are the same pointer and the entry
    // counts two references. c differs in its last byte and gets its own entry.
    void *a = rl_alloc(rl, "abcde", 5);
    void *b = rl_alloc(rl, "abcde", 5);
    void *c = rl_alloc(rl, "abcdf", 5);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(rl->n, 2);
    EXPECT_EQ(rl->entries[0].refs, 2);
    EXPECT_EQ(rl_free(rl, a), 1);
    EXPECT_EQ(rl->n, 2) << "one reference is left";
    // The second release drops the last reference and removes the entry, after which c's entry is
    // found in place 0.
    EXPECT_EQ(rl_free(rl, a), 1);
    EXPECT_EQ(rl->n, 1);
    EXPECT_EQ(rl->entries[0].copy, c);
    int other = 0;
    EXPECT_EQ(rl_free(rl, &other), 1) << "a pointer that is not in the list is ignored";
    EXPECT_EQ(rl_alloc(rl, "x", 0), nullptr);
    EXPECT_EQ(rl_alloc(nullptr, "x", 1), nullptr);
    EXPECT_EQ(rl_free(nullptr, c), 0);
    rl_free(rl, c);
    EXPECT_EQ(rl->entries, nullptr) << "an empty list releases its array";
    // The list can be used again after its array was released, and rl_destroy is called while an
    // entry is still held.
    rl_alloc(rl, "keep", 4);
    rl_destroy(rl);
}

} // namespace
