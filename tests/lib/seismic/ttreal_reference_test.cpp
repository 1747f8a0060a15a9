// The iasp91 and ak135 tables the build generates, against published travel times (the
// reference sample of refdata/traveltimes): times, and no missing or doubled phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elog.h"
#include "taup_testutil.hpp"
#include "testutil.hpp"
#include "tt.h"

namespace {

// One usable line of the sample file: depth is at most 800, and phase holds the reference's
// spelling, which names() turns into the spellings of the tables.
struct Row {
    std::string model, phase;
    double depth, delta, time;
};

// Walks the line once. Each quote character switches the quoted state and is dropped, so a comma
// between quotes stays in its field: a,"b,c", gives the three fields a, then b,c, then an empty
// one. An empty line still gives one empty field.
std::vector<std::string> split_csv(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else cur += c;
    }
    out.push_back(cur);
    return out;
}

// The names our tables give each reference phase.
const std::map<std::string, std::set<std::string>> &names()
{
    static const std::map<std::string, std::set<std::string>> m = {
        {"P", {"P", "Pg", "Pb", "Pn", "Pdiff"}},
        {"S", {"S", "Sg", "Sb", "Sn", "Sdiff"}},
        {"PcP", {"PcP"}},
        {"ScS", {"ScS"}},
        {"PKPdf", {"PKPdf"}},
        {"PKIKP", {"PKPdf"}},
        {"PKPab", {"PKPab"}},
        {"PKPbc", {"PKPbc"}},
        {"PKiKP", {"PKiKP"}},
        {"SKSac", {"SKSac"}},
        {"SKSdf", {"SKSdf"}},
        {"SKS", {"SKSac", "SKSdf"}},
        {"pP", {"pP", "pPdiff"}},
        {"sP", {"sP", "sPdiff"}},
        {"PP", {"PP"}},
        {"SS", {"SS"}},
        // The families of the whole published set (TauP spells the inner-core legs out).
        {"PKP", {"PKPab", "PKPbc", "PKPdf"}},
        {"SKP", {"SKPab", "SKPbc", "SKPdf"}},
        {"PcS", {"PcS"}},
        {"ScP", {"ScP"}},
        {"SKiKP", {"SKiKP"}},
        {"pPKiKP", {"pPKiKP"}},
        {"pPKIKP", {"pPKPdf"}},
        {"sPKIKP", {"sPKPdf"}},
        {"pSKIKS", {"pSKSdf"}},
        {"PKIKS", {"PKSdf"}},
        {"PKKP", {"PKKPab", "PKKPbc", "PKKPdf"}},
        {"PKIKKIKP", {"PKKPdf"}},
        {"SKIKKIKP", {"SKKPdf"}},
        {"PKIKKIKS", {"PKKSdf"}},
        {"SKIKKIKS", {"SKKSdf"}},
        {"SKKS", {"SKKSac", "SKKSdf"}},
        {"PKIKPPKIKP", {"PKPPKPdf"}},
        {"SKSSKS", {"SKSSKSac", "SKSSKSdf"}},
        {"SKIKSSKIKS", {"SKSSKSdf"}},
        {"SP", {"SP"}},
        {"PS", {"PS"}},
    };
    return m;
}

// Keeps one model's rows whose phase is a key of names(), so the tests can call
// names().at(r.phase) on them without it throwing.
std::vector<Row> reference(const std::string &model)
{
    std::ifstream in(std::string(VORN_REFDATA) + "/traveltimes/sample-rows.csv");
    std::vector<Row> rows;
    std::string line;
    // Drops the heading line. If the file can't be opened, the loop below doesn't run and the
    // result is empty.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f = split_csv(line);
        // The size test has to come first, since columns up to f[6] are indexed from here on.
        if (f.size() < 7 || f[1] != model || !names().count(f[2])) continue;
        if (std::stod(f[4]) != 0 || std::stod(f[3]) > 800) continue;
        rows.push_back({f[1], f[2], std::stod(f[3]), std::stod(f[5]), std::stod(f[6])});
    }
    return rows;
}

using taup_test::Arrival;
using taup_test::arrivals;

// P at a distance of 100 must agree within 0.1 s, P at 100.5 within 0.3 s, and PcP within 0.3 s at
// any distance.
double tolerance(const Row &r)
{
    bool direct = r.phase == "P" || r.phase == "S";
    return direct && r.delta <= 100 ? 0.1 : 0.3;
}

class Reference : public ::testing::TestWithParam<std::string> {};

// Compares each reference time with the nearest arrival under an accepted name, so several
// branches of one phase at the same distance don't count as errors.
TEST_P(Reference, TimesAgree)
{
    std::vector<Row> rows = reference(GetParam());
    // With no rows the loop would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    int bad = 0;
    std::map<std::string, std::pair<int, double>> worst;
    for (const Row &r : rows) {
        const std::set<std::string> &ok = names().at(r.phase);
        // A signed difference. 1e30 stays when no accepted name arrives; it then fails the
        // tolerance and is reported as missing.
        double best = 1e30;
        for (const Arrival &a : arrivals(r.model, r.depth, r.delta))
            if (ok.count(a.name) && std::fabs(a.time - r.time) < std::fabs(best)) best = a.time - r.time;
        auto &w = worst[r.phase];
        w.first++;
        w.second = std::max(w.second, std::fabs(best));
        if (!(std::fabs(best) <= tolerance(r))) {
            bad++;
            ADD_FAILURE() << r.model << " " << r.phase << " h=" << r.depth << " delta=" << r.delta
                          << " ref " << r.time << (best > 1e29 ? " missing" : " off by ") << (best > 1e29 ? 0 : best);
        }
    }
    for (const auto &[phase, w] : worst)
        printf("%s %-6s %4d rows, largest difference %.3f s\n", GetParam().c_str(), phase.c_str(), w.first, w.second);
    EXPECT_EQ(bad, 0) << "of " << rows.size() << " reference times";
}

// Single-valued branches appear once where the reference has them.
TEST_P(Reference, NoDoubledArrivals)
{
    // Reference spellings, as in Row::phase. Names such as SKS are left out because they map to
    // two table names, so two arrivals would be correct there.
    const std::set<std::string> single = {"PcP",      "ScS",      "PKPdf",    "PKIKP",    "PKiKP",
                                          "SKSdf",    "SKSac",    "ScP",      "PcS",      "SKiKP",
                                          "pPKiKP",   "pPKIKP",   "pSKIKS",   "PKIKS",    "PKIKKIKP",
                                          "SKIKKIKP", "PKIKKIKS", "SKIKKIKS", "PKIKPPKIKP", "SKIKSSKIKS"};
    for (const Row &r : reference(GetParam())) {
        if (!single.count(r.phase)) continue;
        int count = 0;
        for (const Arrival &a : arrivals(r.model, r.depth, r.delta))
            if (names().at(r.phase).count(a.name)) count++;
        EXPECT_EQ(count, 1) << r.model << " " << r.phase << " h=" << r.depth << " delta=" << r.delta;
    }
}

// Every source depth of the table, in steps of 250 m, sets up, and distances evaluate, without
// a message (a long run would otherwise end at the error log's limit).
TEST_P(Reference, DepthSweepLogsNothing)
{
    std::vector<std::string> failed;
    for (int k = 0; k <= 4 * 800; k++) {
        double h = 0.25 * k;
        elog_clear();
        // Every 40th depth, a multiple of 10 km, tries all 181 whole degrees; the depths between
        // try 19 distances, 10 degrees apart, to limit the run time.
        int step = k % 40 == 0 ? 1 : 10;
        for (int d = 0; d <= 180; d += step) arrivals(GetParam(), h, d);
        int count = 0;
        elog_query(ELOG_COUNT, 0, &count);
        if (count != 0) failed.push_back(std::to_string(h) + " km: " + vorn_test::logged());
    }
    elog_clear();
    // The message after << is evaluated only when the expectation fails, so front() isn't called
    // on an empty vector.
    EXPECT_TRUE(failed.empty()) << failed.size() << " depths log, the first " << failed.front();
}

// The parameter is both the model name handed to reference() and arrivals() and the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Models, Reference, ::testing::Values("iasp91", "ak135"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
