// The callbacks of the widget's buttons, menus and scrollbars, each finding its widget as the
// toolkit widget's client data. QUIT sets the quit flag; what the other choices do comes with
// the event handlers, and until then they change nothing.
#include "gplp.h"

namespace {

GatherPlot *owner(Olwidget *t) { return static_cast<GatherPlot *>(ol_get_widget(t, OL_CLIENT_DATA)); }

} // namespace

int gpl_ol_quit_button_proc(Olwidget *button)
{
    GatherPlot *w = owner(button);
    if (w != nullptr)
        w->quit = 1;
    return 1;
}

int gpl_ol_print_button_proc(Olwidget *) { return 1; }
int gpl_ol_add_arrival_button_proc(Olwidget *) { return 1; }
int gpl_ol_mode_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_scale_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_amp_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_moveout_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_filter_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_phase_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_arrival_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_trace_menu_proc(Olwidget *, int item) { return item; }
int gpl_ol_time_scroll_proc(Olwidget *, double, double, int) { return 1; }
int gpl_ol_uvar_scroll_proc(Olwidget *, double, double, int) { return 1; }
int gpl_ol_sta_scroll_proc(Olwidget *, double, double, int) { return 1; }
