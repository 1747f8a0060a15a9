// libs: zid utility
// solidscene.o: renderView of a 300 x 300 mesh (89,401 quadrilaterals) on the page alone,
// against its own sort (shellsort of the polygon indices by the same keys, which the drawing
// is said to be dominated by), and that shellsort against std::sort of the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "solidscene.h"
#include "stock.h"
#include "zidbench.hpp"

namespace {

constexpr int kN = 300;

SolidScene *mesh()
{
    static SolidScene *s = nullptr;
    if (s != nullptr)
        return s;
    s = buildView();
    std::vector<float> x, y, z;
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) {
            const float u = static_cast<float>(i) / (kN - 1) * 10, v = static_cast<float>(j) / (kN - 1) * 10;
            x.push_back(u);
            y.push_back(v);
            z.push_back(2 * std::exp(-((u - 5) * (u - 5) + (v - 5) * (v - 5)) / 8) + 0.2f * std::sin(u * v));
        }
    float zero = 0, one = 1;
    addMesh(s, kN, kN, x.data(), y.data(), z.data(), z.data(), &zero, &one, 1);
    return s;
}

float xv = 2, yv = -2.5f, zv = 1.8f, ratio = 1, xlow = 1, ylow = 1, xdim = 6, ydim = 6;

void BM_Render(benchmark::State &st)
{
    open_page();
    SolidScene *s = mesh();
    for (auto _ : st)
        renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
    st.SetItemsProcessed(st.iterations() * (kN - 1) * (kN - 1));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

// The keys of the render: minus the mean squared distance of each quadrilateral's corners.
std::vector<float> keys()
{
    open_page();
    SolidScene *s = mesh();
    renderView(s, &xv, &yv, &zv, &ratio, &xlow, &ylow, &xdim, &ydim, 1);
    std::vector<float> k;
    for (const PolyList *l = s->polylist; l != nullptr; l = l->next)
        for (int i = 0; i < l->np; ++i)
            k.push_back(-l->polys[i].order);
    return k;
}

// Both sorts give the keys in the same order (ties may swap indices, not keys).
void agree_sorted(const std::vector<float> &k, const std::vector<int> &idx)
{
    bench::Digest d;
    for (int i : idx)
        d.add(static_cast<int64_t>(k[static_cast<size_t>(i)] * 1e6f));
    bench::agree("sorted keys", d);
}

void BM_Shellsort(benchmark::State &st)
{
    static std::vector<float> k = keys();
    std::vector<int> idx(k.size());
    for (auto _ : st) {
        std::iota(idx.begin(), idx.end(), 0);
        shellsort(idx.data(), static_cast<int>(idx.size()), sizeof(int), compare, k.data());
        benchmark::DoNotOptimize(idx[0]);
    }
    agree_sorted(k, idx);
}
BENCHMARK(BM_Shellsort)->Unit(benchmark::kMillisecond);

void BM_StdSort(benchmark::State &st)
{
    static std::vector<float> k = keys();
    std::vector<int> idx(k.size());
    for (auto _ : st) {
        std::iota(idx.begin(), idx.end(), 0);
        std::sort(idx.begin(), idx.end(), [&](int a, int b) { return k[static_cast<size_t>(a)] < k[static_cast<size_t>(b)]; });
        benchmark::DoNotOptimize(idx[0]);
    }
    agree_sorted(k, idx);
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

} // namespace

BENCH_RATIO("300 x 300 mesh render (its shellsort alone)", "BM_Render", "BM_Shellsort");
BENCH_RATIO("shellsort of the 89,401 keys (std::sort)", "BM_Shellsort", "BM_StdSort");
