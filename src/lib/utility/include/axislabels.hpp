// The one rule for where an axis' labels stand, on screen and on paper, in every program: a
// label is centred on its tick; where centred it would be cut at an end of the room it has, it
// begins (low end) or ends (high end) exactly at its tick instead; where even that does not fit,
// or it then comes within a gap of a neighbour, it is left out (the tick stays).
#ifndef VORN_AXISLABELS_HPP
#define VORN_AXISLABELS_HPP

#include <cstddef>
#include <vector>

namespace vorn {

enum class Anchor { centred, begins, ends };

struct AnchoredLabel {
    Anchor anchor = Anchor::centred;
    bool shown = true;
};

// The anchors of n labels in tick order within [lo, hi]; extent(k, anchor, &low, &high) gives
// label k's extent for an anchor.
template <class T, class Extent>
std::vector<AnchoredLabel> anchor_at_ticks(size_t n, T lo, T hi, T gap, Extent extent)
{
    std::vector<AnchoredLabel> out(n);
    for (size_t k = 0; k < n; ++k) {
        T low, high;
        extent(k, Anchor::centred, &low, &high);
        const Anchor a = low < lo ? Anchor::begins : high > hi ? Anchor::ends : Anchor::centred;
        if (a != Anchor::centred)
            extent(k, a, &low, &high);
        out[k] = {a, low >= lo && high <= hi};
    }
    auto clear = [&](size_t a, size_t b) { // a below b
        T al, ah, bl, bh;
        extent(a, out[a].anchor, &al, &ah);
        extent(b, out[b].anchor, &bl, &bh);
        return ah + gap <= bl;
    };
    for (size_t k = 0; k + 1 < n; ++k) {
        if (!out[k].shown || !out[k + 1].shown || clear(k, k + 1))
            continue;
        if (out[k].anchor != Anchor::centred)
            out[k].shown = false;
        else if (out[k + 1].anchor != Anchor::centred)
            out[k + 1].shown = false;
    }
    return out;
}

} // namespace vorn

#endif
