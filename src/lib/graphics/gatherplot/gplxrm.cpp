// X resources of the widget: the process's resource database from the resource files and the
// command line, and what a widget takes from it (colours, the time window, filters, phases).
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpl_internal.h"
#include "hls.h"

// A namespace-scope const has internal linkage in C++ by default; extern on the definition keeps
// the table visible to other source files.
extern const GplFilter gpl_default_filters[GPL_NFILTERS] = {
    {1, "0.02 LP", 350, 0, 0, 0, 0.02f, 5},    {1, "0.1 LP", 120, 0, 0, 0, 0.1f, 5},
    {1, "0.5 LP", 14, 0, 0, 0, 0.5f, 5},       {1, "1.0 LP", 12, 0, 0, 0, 1.0f, 5},
    {1, "2.0 LP", 3.5, 0, 0, 0, 2.0f, 5},      {1, "5.0 LP", 2.0, 0, 0, 0, 5.0f, 5},
    {1, "0.1-1.0 BP", 120, 0, 0.1f, 5, 1.0f, 5}, {1, "1.0-2.0 BP", 12, 0, 1.0f, 5, 2.0f, 5},
    {1, "1.0-5.0 BP", 12, 0, 1.0f, 5, 5.0f, 5}, {1, "1.0-10.0 BP", 12, 0, 1.0f, 5, 10.0f, 5},
    {1, "5.0-10.0 BP", 2.0, 0, 5.0f, 5, 10.0f, 5}};

extern const char *const gpl_default_phases[GPL_NPHASES] = {"P", "Pn", "Pg", "S", "Sn", "Lg"};

namespace {

// The sources, in the order in which later ones win.
enum { APP_DEFAULTS, XDEFAULTS, HOME_RC, LOCAL_RC, COMMAND_LINE, NSOURCES };
// One database per source is kept for the life of the process, so that g_database can be rebuilt
// in precedence order when a file turns up later.
XrmDatabase g_source[NSOURCES];
// Set only once a source has been read, so a missing file is tried again on the next
// GPL_get_Xdefaults.
bool g_read[NSOURCES];
XrmDatabase g_database = nullptr;
bool g_built = false;

const char *const kAppDefaults = "/usr/lib/X11/app-defaults/GatherPlot";

// Callback of XrmEnumerateDatabase: returning False goes on to the next entry, True would end the
// enumeration. The target is the address of the handle, because the first put into a null database
// creates it.
Bool copy_entry(XrmDatabase *db, XrmBindingList bindings, XrmQuarkList quarks, XrmRepresentation *type,
                XrmValue *value, XPointer target)
{
    (void)db;
    XrmQPutResource(reinterpret_cast<XrmDatabase *>(target), bindings, quarks, *type, value);
    return False;
}

// Every entry of from put into *to (later puts win).
void copy_database(XrmDatabase from, XrmDatabase *to)
{
    if (from == nullptr)
        return;
    // Empty name and class prefixes, together with XrmEnumAllLevels, match the entries of the
    // whole database.
    XrmName names[1] = {NULLQUARK};
    XrmClass classes[1] = {NULLQUARK};
    XrmEnumerateDatabase(from, names, classes, XrmEnumAllLevels, copy_entry, reinterpret_cast<XPointer>(to));
}

// An X geometry ("=800x600+10+20", "#+0+0"): what the "=" and "#" option words must be.
bool geometry_word(const char *word)
{
    // The numbers are parsed only to test the word and are then dropped. "#+0+0" yields position
    // flags and is accepted, while "#note" yields NoValue and stays with the program.
    int x, y;
    unsigned int w, h;
    return word[1] != '\0' && XParseGeometry(word + 1, &x, &y, &w, &h) != NoValue;
}

// The command line: options matched whole (no abbreviations), "=" and "#" only in front of a
// geometry, so that no other word of the program's own is taken.
XrmDatabase parse_command_line(const char *name, int *argc, char **argv)
{
    struct Option {
        const char *word;
        const char *resource;
        int takes; // 0 none, 1 the next word, 2 the word itself
    };
    static const Option options[] = {
        {"-geometry", ".geometry", 1},          {"-iconic", ".iconStartup", 0},
        {"-bg", ".background", 1},              {"-fg", ".foreground", 1},
        {"-bga", ".arrival.background", 1},     {"-fga", ".arrival.foreground", 1},
        {"-bgsa", ".selArrival.background", 1}, {"-fgsa", ".selArrival.foreground", 1},
        {"-tw", ".traceWindow.twin", 1},
    };
    XrmDatabase db = nullptr;
    if (argc == nullptr || argv == nullptr)
        return db;
    // Words that are kept move down in place. This works because out never passes i: {"prog",
    // "-bg", "red", "file"} becomes {"prog", "file"} with a count of 2.
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char *word = argv[i];
        const char *resource = nullptr;
        const char *value = nullptr;
        if (word != nullptr && (word[0] == '=' || word[0] == '#') && geometry_word(word)) {
            resource = word[0] == '=' ? ".geometry" : ".iconGeometry";
            value = word;
        } else if (word != nullptr) {
            for (const Option &o : options) {
                if (std::strcmp(word, o.word) != 0)
                    continue;
                if (o.takes == 1 && i + 1 >= *argc)
                    break; // an option without its value stays the program's
                resource = o.resource;
                // An option without a value is stored as "on"; otherwise the increment consumes
                // the following word too, so that neither is kept in argv.
                value = o.takes == 0 ? "on" : argv[++i];
                break;
            }
        }
        if (resource != nullptr) {
            // The entry is bound to this widget name, for example "plot" and ".background" give
            // "plot.background".
            const std::string resource_name = std::string(name) + resource;
            XrmPutStringResource(&db, resource_name.c_str(), value);
        } else {
            argv[out++] = argv[i];
        }
    }
    if (out < *argc)
        argv[out] = nullptr;
    *argc = out;
    return db;
}

// The resource of the widget under suffix and class suffix, cut to 511 characters; false when
// there is none.
bool lookup(const GatherPlot *w, const char *suffix, const char *class_suffix, char value[512])
{
    std::string name = std::string(w->name) + suffix;
    std::string cls = std::string(w->name) + class_suffix;
    // The class is the widget name with its first letter in upper case, so "plot" is also found
    // under "Plot.Foreground". The cast to unsigned char is needed because toupper is undefined
    // for negative char values.
    if (!cls.empty())
        cls[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cls[0])));
    char *type = nullptr;
    XrmValue v{};
    if (!XrmGetResource(g_database, name.c_str(), cls.c_str(), &type, &v) || v.addr == nullptr)
        return false;
    // The length comes from the text itself, since the size in an XrmValue counts the terminating
    // null as well.
    size_t n = std::strlen(v.addr);
    if (n > 511)
        n = 511;
    std::memcpy(value, v.addr, n);
    value[n] = '\0';
    return true;
}

// A number as the standard conversion reads it (a text that is no number gives 0).
double number(const char *text) { return std::strtod(text, nullptr); }

// The conversion also accepts "inf" and "nan", which are refused here. *v is written even when the
// result is false, so callers use it only after a true result.
bool finite_number(const char *text, double *v)
{
    *v = number(text);
    return std::isfinite(*v);
}

// Both a missing resource and a colour name that cannot be converted leave the widget's present
// colour as it was.
void colour(GatherPlot *w, const char *suffix, const char *class_suffix, int code, const char *what)
{
    char value[512];
    if (!lookup(w, suffix, class_suffix, value))
        return;
    double h, l, s;
    if (!gpl_colorname_to_hls(w->display, w->colormap, value, &h, &l, &s)) {
        std::printf("GPL_apply_Xdefaults: Cannot grok %s '%s'\n", what, value);
        std::fflush(stdout);
        return;
    }
    if (code == GPL_ARRIVAL_FG) {
        std::printf("GPL_apply_Xdefaults: Setting arrival foreground to %.2f %.2f %.2f\n", h, l, s);
        std::fflush(stdout);
    }
    // The pane colours are set for one part of the pane, which takes an extra argument; the
    // arrival colours have no such part.
    if (code == GPL_PANE_FG || code == GPL_PANE_BG)
        gpl::set(w, code, GPL_PANE_TRACES, h, l, s);
    else
        gpl::set(w, code, h, l, s);
}

// Rounds halves up, so 4.5 counts as 5. The cast truncates toward zero, so this holds for orders
// that are not negative.
int rounded_order(float order) { return static_cast<int>(order + 0.5f); }

// Takes each field of filter n on its own: a refused value is reported and leaves that field as it
// was, while the others still apply. n counts from 1, as in the resource name ".filter3.tpad".
void filter_resources(GatherPlot *w, int n, GplFilter &f)
{
    char suffix[64], cls[64], value[512];
    // Leaves the text in the shared buffer value, which the parsing after it and bad() both read;
    // each field must therefore be finished before the next get.
    auto get = [&](const char *field, const char *class_field) {
        std::snprintf(suffix, sizeof suffix, ".filter%d.%s", n, field);
        std::snprintf(cls, sizeof cls, ".Filter%d.%s", n, class_field);
        return lookup(w, suffix, cls, value);
    };
    auto bad = [&](const char *field) {
        std::fprintf(stderr, "GPL_apply_Xdefaults: filter%d.%s '%s' ignored.\n", n, field, value);
    };
    double v;
    if (get("label", "Label")) {
        copy_text(f.label, sizeof f.label, value);
        // The menu entry is renamed with the record, so the two keep the same label.
        gpl_menu_item_text(w->widgets[GPL_ENTRY_FILTER].widget, n, f.label);
    }
    if (get("tpad", "Tpad")) {
        if (finite_number(value, &v))
            f.tpad = v;
        else
            bad("tpad");
    }
    if (get("startTpad", "StartTpad")) {
        if (finite_number(value, &v))
            f.startTpad = v;
        else
            bad("startTpad");
    }
    if (get("lcoFreq", "LcoFreq")) {
        if (finite_number(value, &v) && v >= 0)
            f.lcoFreq = static_cast<float>(v);
        else
            bad("lcoFreq");
    }
    // The filter library takes at most 100 poles for both sides together.
    if (get("lcoOrder", "LcoOrder")) {
        // The range is tested before rounding, which keeps the conversion to int in bounds. The
        // sum uses the upper order as it stands before its own resource is read: with 5 there, a
        // lower order of 60 gives 65 and is taken.
        if (finite_number(value, &v) && v >= 0 && v <= 100 &&
            rounded_order(static_cast<float>(v)) + rounded_order(f.ucoOrder) <= 100)
            f.lcoOrder = static_cast<float>(v);
        else
            bad("lcoOrder");
    }
    if (get("ucoFreq", "UcoFreq")) {
        if (finite_number(value, &v) && v >= 0)
            f.ucoFreq = static_cast<float>(v);
        else
            bad("ucoFreq");
    }
    if (get("ucoOrder", "UcoOrder")) {
        // The lower order is already settled here. After 60 was taken for it, an upper order of 50
        // would make 110, so it is refused and the earlier upper order stays.
        if (finite_number(value, &v) && v >= 0 && v <= 100 &&
            rounded_order(f.lcoOrder) + rounded_order(static_cast<float>(v)) <= 100)
            f.ucoOrder = static_cast<float>(v);
        else
            bad("ucoOrder");
    }
}

} // namespace

// Has to run before GPL_apply_Xdefaults, and may be called again to pick up files that have
// appeared since. The first call with a widget removes the recognised options from argc and argv.
extern "C" void GPL_get_Xdefaults(GatherPlot *w, const char *rc, int *argc, char **argv)
{
    if (w == nullptr)
        return;
    static bool initialised = false;
    // The command line is parsed once only: its options are gone from argv afterwards, so a second
    // pass would not find them.
    if (!initialised) {
        XrmInitialize();
        g_source[COMMAND_LINE] = parse_command_line(w->name, argc, argv);
        g_read[COMMAND_LINE] = true;
        initialised = true;
    }
    bool added = false;
    auto read = [&](int source, const std::string &path) {
        if (g_read[source])
            return;
        XrmDatabase db = XrmGetFileDatabase(path.c_str());
        if (db == nullptr)
            return; // a file that is not there may come later
        g_source[source] = db;
        g_read[source] = true;
        added = true;
    };
    read(APP_DEFAULTS, kAppDefaults);
    const char *home = std::getenv("HOME");
    if (home != nullptr) {
        read(XDEFAULTS, std::string(home) + "/.Xdefaults");
        // An empty rc would otherwise name the home directory itself.
        if (rc != nullptr && rc[0] != '\0')
            read(HOME_RC, std::string(home) + "/" + rc);
    }
    if (rc != nullptr && rc[0] != '\0')
        read(LOCAL_RC, rc);
    // The first call gets past this even when no file was found, so that the command line options
    // still reach g_database.
    if (g_built && !added)
        return;
    // The process database again, from every source read so far, in order.
    if (g_database != nullptr)
        XrmDestroyDatabase(g_database);
    g_database = nullptr;
    // The array order is the precedence, so "-bg" replaces the same entry from a file. Entries are
    // copied because XrmMergeDatabases would destroy the sources, which the next rebuild needs.
    for (XrmDatabase source : g_source)
        copy_database(source, &g_database);
    g_built = true;
}

extern "C" void GPL_apply_Xdefaults(GatherPlot *w)
{
    if (w == nullptr || !g_built)
        return;
    char value[512];
    if (lookup(w, ".geometry", ".Geometry", value)) {
        // Read, as an X geometry, but the window keeps the place its program gave it.
        int x, y;
        unsigned int width, height;
        XParseGeometry(value, &x, &y, &width, &height);
    }
    colour(w, ".foreground", ".Foreground", GPL_PANE_FG, "foreground");
    colour(w, ".background", ".Background", GPL_PANE_BG, "background");
    colour(w, ".arrival.foreground", ".Arrival.Foreground", GPL_ARRIVAL_FG, "arrival foreground");
    colour(w, ".arrival.background", ".Arrival.Background", GPL_ARRIVAL_BG, "arrival background");
    colour(w, ".selArrival.foreground", ".SelArrival.Foreground", GPL_SEL_ARRIVAL_FG, "selected arr. foreground");
    colour(w, ".selArrival.background", ".SelArrival.Background", GPL_SEL_ARRIVAL_BG, "selected arr. background");
    if (lookup(w, ".traceWindow.twin", ".TraceWindow.Twin", value)) {
        // Every renderer divides by the width.
        double v;
        // A text that is no number reads as 0 and is refused by the same test.
        if (finite_number(value, &v) && v > 0)
            w->twin = v;
        else
            std::fprintf(stderr, "GPL_apply_Xdefaults: traceWindow.twin '%s' ignored.\n", value);
    }
    GatherPlotContext *c = w->context;
    // Resource names count filters from 1, the array from 0.
    for (int n = 1; n <= c->nfilters; ++n)
        filter_resources(w, n, c->filters[n - 1]);
    // Every number is looked up, so a gap does not hide later phases: ".phase1.name" and
    // ".phase3.name" set items 0 and 2 and leave item 1 alone.
    for (int n = 1; n <= 100; ++n) {
        char suffix[32], cls[32];
        std::snprintf(suffix, sizeof suffix, ".phase%d.name", n);
        std::snprintf(cls, sizeof cls, ".Phase%d.Name", n);
        if (lookup(w, suffix, cls, value))
            ol_set_widget(w->phase_menu, OL_ITEM, n - 1, value, 0);
    }
}
