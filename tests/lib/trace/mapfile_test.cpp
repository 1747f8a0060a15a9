// The mapped-file cache: shared mappings, reference counts, ageing, compressed and changed files,
// and files that are not plain refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "elog.h"
#include "testutil.hpp"
#include "tr.h"

namespace {

using vorn_test::TempDir;


void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lines of /proc/self/maps that name the text.
int mappings_of(const std::string &text)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

// Whether addr lies in a mapping of the process.
bool is_mapped(const void *addr)
{
    auto a = reinterpret_cast<unsigned long>(addr);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo, hi;
        if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2 && a >= lo && a < hi)
            return true;
    }
    return false;
}


} // namespace

TEST(Mapfile, ReferenceCountsAndAgeing)
{
    TempDir d;
    const std::string a = (d / "a.w"), b = (d / "b.w");
    write_file(a, "0123456789");
    write_file(b, std::string(10000, 'b'));
    Arr *cache = nullptr;
    char *pa = nullptr, *pa2 = nullptr, *pb = nullptr;

    // Two reads through one cache map the file once.
    EXPECT_EQ(mapfile(a.c_str(), &cache, &pa), 10);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(mapfile(a.c_str(), &cache, &pa2), 10);
    EXPECT_EQ(pa, pa2);
    EXPECT_EQ(mappings_of(a), 1);
    EXPECT_EQ(std::string(pa, 10), "0123456789");
    EXPECT_EQ(mapfile(b.c_str(), &cache, &pb), 10000);
    EXPECT_EQ(cntarr(cache), 2);

    // One sweep keeps what was used since the last one, a second unmaps it.
    unmapparr(&cache);
    EXPECT_EQ(mappings_of(a), 1);
    EXPECT_EQ(mappings_of(b), 0); // used once: aged out at the first sweep
    EXPECT_EQ(cntarr(cache), 1);
    unmapparr(&cache);
    EXPECT_EQ(mappings_of(a), 0);
    EXPECT_FALSE(is_mapped(pa));
    EXPECT_EQ(cntarr(cache), 0); // a cache whose entries all reach 0 is left empty

    // Mapped twice: the first unmapfile keeps the mapping, the second removes it.
    EXPECT_EQ(mapfile(a.c_str(), &cache, &pa), 10);
    EXPECT_EQ(mapfile(a.c_str(), &cache, &pa), 10);
    EXPECT_EQ(unmapfile(a.c_str(), &cache), 0);
    EXPECT_EQ(mappings_of(a), 1);
    EXPECT_EQ(unmapfile(a.c_str(), &cache), 0);
    EXPECT_EQ(mappings_of(a), 0);
    EXPECT_EQ(unmapfile(a.c_str(), &cache), -1);
    EXPECT_EQ(unmapfile((d / "never").c_str(), &cache), -1);
    freearr(cache, nullptr);

    // The library's own cache.
    EXPECT_EQ(unmapfile(a.c_str(), nullptr), -1);
    EXPECT_EQ(mapfile(a.c_str(), nullptr, &pa), 10);
    EXPECT_EQ(mappings_of(a), 1);
    EXPECT_EQ(unmapfile(a.c_str(), nullptr), 0);
    EXPECT_EQ(mappings_of(a), 0);
    unmapparr(nullptr);
}

TEST(Mapfile, CountsAboveTwoAgeLikeTwo)
{
    TempDir d;
    const std::string a = (d / "a.w");
    write_file(a, "abc");
    Arr *cache = nullptr;
    char *p;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(mapfile(a.c_str(), &cache, &p), 3);
    unmapparr(&cache);
    EXPECT_EQ(mappings_of(a), 1);
    unmapparr(&cache);
    EXPECT_EQ(mappings_of(a), 0);
    unmapparr(&cache); // nothing left: harmless
    freearr(cache, nullptr);
    Arr *none = nullptr;
    unmapparr(&none);
    EXPECT_EQ(none, nullptr);
}

TEST(Mapfile, CompressedMappingOutlivesItsTemporaryName)
{
    TempDir d, tmp;
    setenv("TMPDIR", tmp.path.c_str(), 1);
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    write_file((d / "w"), bytes);
    ASSERT_EQ(std::system(("gzip -c '" + (d / "w") + "' > '" + (d / "w.gz") + "'").c_str()), 0);
    Arr *cache = nullptr;
    char *p = nullptr;
    ASSERT_EQ(mapfile((d / "w.gz").c_str(), &cache, &p), 5000);
    // The copy has no name any more, but the mapping reads the decompressed bytes.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp.path + "')\"").c_str()), 0);
    EXPECT_EQ(mappings_of(tmp.path), 1);
    EXPECT_EQ(mappings_of("(deleted)") >= 1, true);
    EXPECT_EQ(std::string(p, 5000), bytes);
    EXPECT_EQ(unmapfile((d / "w.gz").c_str(), &cache), 0);
    EXPECT_EQ(mappings_of(tmp.path), 0);
    freearr(cache, nullptr);
}

TEST(Mapfile, EmptyFileMapsToLengthZero)
{
    TempDir d;
    write_file((d / "empty"), "");
    Arr *cache = nullptr;
    char *p = nullptr;
    EXPECT_EQ(mapfile((d / "empty").c_str(), &cache, &p), 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(mapfile((d / "empty").c_str(), &cache, &p), 0);
    EXPECT_EQ(unmapfile((d / "empty").c_str(), &cache), 0);
    EXPECT_EQ(unmapfile((d / "empty").c_str(), &cache), 0);
    EXPECT_EQ(cntarr(cache), 0);
    freearr(cache, nullptr);

    vorn::Mapping m = vorn::map_file((d / "empty").c_str(), nullptr);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.len, 0u);
    unmapfile((d / "empty").c_str(), nullptr);
}

TEST(Mapfile, FailuresAreLogged)
{
    TempDir d;
    elog_clear();
    Arr *cache = nullptr;
    char *p = nullptr;
    EXPECT_EQ(mapfile((d / "missing").c_str(), &cache, &p), -1);
    EXPECT_EQ(vorn_test::logged(), "Couldn't open " + (d / "missing") + "\n");
    EXPECT_EQ(cntarr(cache), 0);
    vorn::Mapping m = vorn::map_file((d / "missing").c_str(), &cache);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.len, 0u);
    freearr(cache, nullptr);
}

// Only plain files are mapped: a pipe (compressed by its name or not), a directory or a device
// is refused by name at once. A pipe without a writer would otherwise block the read for ever;
// the alarm ends the test program if it does.
TEST(Mapfile, FilesThatAreNotPlainAreRefusedWithoutWaiting)
{
    TempDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((d / "fifo.gz").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    for (const std::string &path : {d / "fifo", d / "fifo.gz", d / "dir", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Arr *cache = nullptr;
        char *p = nullptr;
        elog_clear();
        alarm(20);
        EXPECT_EQ(mapfile(path.c_str(), &cache, &p), -1);
        alarm(0);
        EXPECT_EQ(vorn_test::logged(), path + " is not a plain file.\n");
        EXPECT_EQ(cntarr(cache), 0);
        freearr(cache, nullptr);
    }
}

TEST(Mapfile, ChangedFileIsMappedAfresh)
{
    TempDir d;
    const std::string a = (d / "grows.w");
    write_file(a, "0123");
    Arr *cache = nullptr;
    char *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(mapfile(a.c_str(), &cache, &p1), 4);
    {
        std::ofstream out(a, std::ios::binary | std::ios::app);
        out << "456789";
    }
    // The grown file is seen whole; the first mapping stays readable for its holder.
    ASSERT_EQ(mapfile(a.c_str(), &cache, &p2), 10);
    EXPECT_EQ(std::string(p2, 10), "0123456789");
    EXPECT_EQ(std::string(p1, 4), "0123");
    EXPECT_EQ(mappings_of(a), 2);
    // Both go with the entry.
    EXPECT_EQ(unmapfile(a.c_str(), &cache), 0);
    EXPECT_EQ(unmapfile(a.c_str(), &cache), 0);
    EXPECT_EQ(mappings_of(a), 0);

    // A file replaced under the same name.
    write_file(a, "old!");
    ASSERT_EQ(mapfile(a.c_str(), &cache, &p1), 4);
    const std::string b = (d / "new");
    write_file(b, "brand new");
    ASSERT_EQ(std::rename(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(mapfile(a.c_str(), &cache, &p2), 9);
    EXPECT_EQ(std::string(p2, 9), "brand new");
    unmapparr(&cache);
    unmapparr(&cache);
    EXPECT_EQ(cntarr(cache), 0);
    EXPECT_FALSE(is_mapped(p1));
    EXPECT_FALSE(is_mapped(p2));
    freearr(cache, nullptr);
}
