// Derived windows: NewWin slots, titles and Traces-menu items, the selected traces in their
// order of selection, the magnify window's placement of the arrival, and the copies of state.
#include <gtest/gtest.h>

#include <string>

#include "gpldraw.hpp"

namespace {

using gpldraw::Drawn;
using gpltest::Fake;

struct Parent : Drawn {
    Parent() : Drawn(24, 500, 300)
    {
        if (!ok())
            return;
        Fake &f = Fake::get();
        for (int id : {1, 2, 3}) {
            f.traces[id].segments = {gpltest::sine(0, 0.1, 600, 0.2)};
            f.traces[id].uvar = id;
        }
        GPL_set(w, GPL_TITLE, "main", 0);
        view({1, 2, 3}, 100, 60, 0, 4);
    }
};

std::string title(GatherPlot *d) { return d != nullptr ? d->title : "<none>"; }

TEST(GplDerived, NewWinSlotsTitlesAndItems)
{
    Parent x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.w;
    for (int k = 0; k < 3; ++k)
        GPL_set(w, GPL_NEWWIN, 0);
    ASSERT_EQ(w->nnewwin, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(title(w->newwin[k]), "main.Window" + std::to_string(k + 1));
        EXPECT_TRUE(gpltest::item_shown(w->trace_menu, GPL_TRACE_ITEM_WINDOW1 + k));
        EXPECT_EQ(w->newwin[k]->parent, w);
        EXPECT_EQ(gpltest::label(w->newwin[k]->widgets[GPL_ENTRY_QUIT].widget), "DONE");
        EXPECT_DOUBLE_EQ(w->newwin[k]->t0, 100);
        EXPECT_DOUBLE_EQ(w->newwin[k]->twin, 60);
        EXPECT_EQ(w->newwin[k]->ntraces, 3);
        EXPECT_NE(w->newwin[k]->pixmap, 0u); // drawn
    }
    // Closing the second empties slot 1 and its item; the next NewWin takes it again.
    GPL_free(w->newwin[1]);
    EXPECT_EQ(w->newwin[1], nullptr);
    EXPECT_FALSE(gpltest::item_shown(w->trace_menu, GPL_TRACE_ITEM_WINDOW1 + 1));
    GPL_set(w, GPL_NEWWIN, 0);
    EXPECT_EQ(w->nnewwin, 3);
    EXPECT_EQ(title(w->newwin[1]), "main.Window2");
    EXPECT_TRUE(gpltest::item_shown(w->trace_menu, GPL_TRACE_ITEM_WINDOW1 + 1));
    // The tenth window has slot 9, no menu item, and is reached by code 80 only.
    for (int k = 3; k < 10; ++k)
        GPL_set(w, GPL_NEWWIN, 0);
    ASSERT_EQ(w->nnewwin, 10);
    EXPECT_EQ(title(w->newwin[9]), "main.Window10");
    GPL_set(w, GPL_T0, 130.0, 0);
    EXPECT_DOUBLE_EQ(w->newwin[9]->t0, 100); // not kept in step
    GPL_set(w, GPL_NEWWIN_UPDATE, 9, 0);
    EXPECT_DOUBLE_EQ(w->newwin[9]->t0, 130);
    GPL_set(w, GPL_NEWWIN_UPDATE, 10, GPL_NEWWIN_UPDATE, -1, 0); // no such slots: nothing
}

TEST(GplDerived, NewWinShowsTheSelectionInItsOrder)
{
    Parent x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.w;
    // Selected in the order 3, 1, 2 (c, a, b).
    w->traces[2].selection = 0;
    w->traces[0].selection = 1;
    w->traces[1].selection = 2;
    GPL_set(w, GPL_NEWWIN, 0);
    GatherPlot *d = w->newwin[0];
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->traces[2].position, 0);
    EXPECT_EQ(d->traces[0].position, 1);
    EXPECT_EQ(d->traces[1].position, 2);
    // Two of three selected: the third is not shown.
    w->traces[1].selection = -1;
    GPL_set(w, GPL_STATION_MODE, 1, GPL_NEWWIN_UPDATE, 0, 0);
    EXPECT_EQ(d->traces[1].position, -1);
    EXPECT_EQ(d->nsta, 2);
    EXPECT_EQ(d->stawin, 2);
}

TEST(GplDerived, MagnifyPlacesTheArrivalAtAFifth)
{
    Parent x;
    ASSERT_TRUE(x.ok());
    GatherPlot *w = x.w;
    const double T = 123.0, W = 8.0;
    GPL_set(w, GPL_MAGNIFY, 2, T - 0.2 * W, W, 0);
    GatherPlot *m = w->magnify;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(title(m), "main.Magnify");
    EXPECT_EQ(m->parent, w);
    EXPECT_EQ(m->panes[GPL_PANE_WINDOW].width, 800);
    EXPECT_DOUBLE_EQ(m->twin, W);
    EXPECT_NEAR((T - m->t0) / m->twin, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(m->tmin, 100);
    EXPECT_DOUBLE_EQ(m->trange, 60);
    EXPECT_EQ(m->amp_mode, GPL_AMP_AUTO);
    EXPECT_EQ(m->station_mode, 1);
    ASSERT_EQ(m->ntraces, 1);
    EXPECT_EQ(m->traces[0].id, 2);
    EXPECT_EQ(gpltest::label(m->widgets[GPL_ENTRY_QUIT].widget), "DONE");
    // A later request reuses the window, whatever its width now.
    GPL_set(m, GPL_TWIN, 20.0, 0);
    GPL_set(w, GPL_MAGNIFY, 3, 150.0 - 0.2 * W, W, 0);
    EXPECT_EQ(w->magnify, m);
    EXPECT_DOUBLE_EQ(m->t0, 150.0 - 0.2 * 20.0);
    EXPECT_EQ(m->traces[0].id, 3);
    // An unknown trace changes nothing.
    GPL_set(w, GPL_MAGNIFY, 42, 10.0, W, 0);
    EXPECT_EQ(m->traces[0].id, 3);
}

} // namespace
