// Derived windows: the magnify window and the NewWin windows. Making and updating them is not
// built yet (freeing them is GPL_free's); the codes that ask for them change nothing until then.
#include "gplp.h"

void gpl_magnify(GatherPlot *, int, double, double) {}
void gpl_newwin(GatherPlot *) {}
void gpl_set_sln(GatherPlot *, int) {}
void gpl_update_newwin(GatherPlot *, int) {}
