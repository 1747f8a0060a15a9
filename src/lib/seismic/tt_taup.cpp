// The travel-time interface: table choice, phase list, source depth and arrivals between an
// event and a station, with the one-distance conveniences on top.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coords.h"
#include "datafiles.hpp"
#include "elog.h"
#include "stock.h"
#include "tt.h"

namespace {

// Chooses a travel-time table, loads it for a list of phases, sets a source depth and returns the
// arrivals for a distance. The Fortran routines keep table, branches and depth between calls, so
// the order must be table, phases, depth, then arrivals. table_path and list_in_force record what
// was chosen and loaded, which spares reading the tables again for an unchanged list. The
// one-distance functions run that order through prepare, with the event at 0,0 and the station on
// the equator. Results lie in static arrays that the next call of the same arrival function
// overwrites.
const char *const kBuiltinDir = "/opt/vorn/3.4/data/tables/taup_ttimes/";
const size_t kMaxPath = 4094;
const size_t kMaxList = 510;
const int kMaxCodes = 60;
// Width of one phase code on both sides of the Fortran calls; in Results it leaves room for 15
// characters and the NUL.
const int kCodeLen = 16;

std::string table_path;    // without ".hed"; empty until chosen
std::string list_in_force; // empty until a list is loaded

bool readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// The static results of one of tt_taup, tt_taup_p and tt_taup_slowness.
struct Results {
    double times[TT_MAX_ARRIVALS];
    double dtdd[TT_MAX_ARRIVALS];
    double dtdh[TT_MAX_ARRIVALS];
    double dddp[TT_MAX_ARRIVALS];
    char names[TT_MAX_ARRIVALS][kCodeLen];
    char *ptrs[TT_MAX_ARRIVALS];
};

// One set for each function, so a call of tt_taup_slowness doesn't disturb the pointers that
// tt_taup handed out.
Results taup_results, taup_p_results, slowness_results;

// Arrivals between the two points into r; the number found.
int evaluate(Results &r, double elat, double elon, double slat, double slon)
{
    float delta = static_cast<float>(ddistance(elat, elon, slat, slon));
    int max = TT_MAX_ARRIVALS, n = 0;
    float tt[TT_MAX_ARRIVALS], dtdd[TT_MAX_ARRIVALS], dtdh[TT_MAX_ARRIVALS], dddp[TT_MAX_ARRIVALS];
    char names[TT_MAX_ARRIVALS][kCodeLen];
    // The routine works in float, hence the local arrays that are widened below; the last argument
    // is the length Fortran expects for character data.
    trtm_(&delta, &max, &n, tt, dtdd, dtdh, dddp, &names[0][0], kCodeLen);
    for (int i = 0; i < n; i++) {
        r.times[i] = tt[i];
        r.dtdd[i] = dtdd[i];
        r.dtdh[i] = dtdh[i];
        r.dddp[i] = dddp[i];
        int k = 0;
        // Names come blank-padded with no NUL, so the copy ends at the first blank or after 15
        // characters: "PKP" and 13 blanks gets its NUL at index 3.
        while (k < kCodeLen - 1 && names[i][k] != ' ') {
            r.names[i][k] = names[i][k];
            k++;
        }
        r.names[i][k] = '\0';
        r.ptrs[i] = r.names[i];
    }
    return n;
}

// Where tt_taup_set_table looks for the header file of a model (a name, or a path without
// ".hed"), in its order: a path as it stands (an absolute one, or one from the working
// directory); each element of TAUP_PATH, a directory with the file's name (an absolute path by
// its last component alone) and then its last component, any other element as it stands; then,
// for a model that is not an absolute path, the tables under the product root and in the
// built-in directory. No place is tried twice.
std::vector<std::string> table_places(const std::string &model)
{
    const std::string name = model + ".hed";
    const bool absolute = model[0] == '/';
    std::vector<std::string> places;
    if (model.find('/') != std::string::npos)
        places.push_back(name);
    // For "/x/ak135" this is "ak135.hed", while the relative "sub/ak135" keeps its directory and
    // is searched as "sub/ak135.hed".
    const std::string searched = absolute ? name.substr(name.rfind('/') + 1) : name;
    std::vector<std::string> along = vorn::datafile_places("TAUP_PATH", searched.c_str());
    // Its last place, the product root's data directory with the name, is the tables' own below.
    along.pop_back();
    places.insert(places.end(), along.begin(), along.end());
    if (!absolute) {
        places.push_back(std::string(getvorn()) + "/data/tables/taup_ttimes/" + name);
        places.push_back(kBuiltinDir + name);
    }
    std::vector<std::string> once;
    // Keeps the first of equal places, so the search order holds; places is not used afterwards
    // and its strings can be moved out.
    for (std::string &p : places)
        if (std::find(once.begin(), once.end(), p) == once.end())
            once.push_back(std::move(p));
    return once;
}

} // namespace

extern "C" int tt_taup_set_table(const char *table)
{
    std::string path;
    // An absolute argument is taken without a search. Null and an empty string both fall back to
    // TAUP_TABLE and then to iasp91, and a TAUP_TABLE value is searched for even when absolute.
    if (table && table[0] == '/') {
        path = table;
    } else {
        std::string model;
        const char *env = getenv("TAUP_TABLE");
        if (table && *table)
            model = table;
        else if (env && *env)
            model = env;
        else
            model = "iasp91";
        const std::vector<std::string> places = table_places(model);
        std::string found;
        for (const std::string &p : places)
            if (readable(p)) {
                found = p;
                break;
            }
        // True when no place was readable (found is empty) and also for a name too short to lose
        // four characters below. The table chosen earlier then stays in force.
        if (found.size() < 4) {
            std::string tried;
            for (const std::string &p : places)
                tried += (tried.empty() ? "" : ", ") + p;
            elog_complain(0, "Can't find travel time table for '%s' (product root %s; tried %s)\n", model.c_str(),
                          getvorn(), tried.c_str());
            return -1;
        }
        // Drops ".hed", which load's callers must not pass: "/d/iasp91.hed" has 13 characters and
        // becomes the 9 of "/d/iasp91".
        path = found.substr(0, found.size() - 4);
    }
    if (path.size() > kMaxPath) {
        elog_complain(0, "Can't find travel time table for '%s'\n", path.c_str());
        return -1;
    }
    // Another model must be loaded even when the phase list stays the same.
    if (path != table_path)
        list_in_force.clear();
    // Stored before the header is checked, so an absolute path stays chosen even when the result
    // is -1.
    table_path = path;
    return readable(table_path + ".hed") ? 0 : -1;
}

extern "C" int tt_taup_get_modname(char *name)
{
    // Asking for the name first chooses the default table; if none is found the name comes back
    // empty.
    if (table_path.empty())
        tt_taup_set_table(nullptr);
    size_t slash = table_path.rfind('/');
    std::string model = slash == std::string::npos ? table_path : table_path.substr(slash + 1);
    // The caller's buffer must hold the last component of the path and its NUL.
    std::strcpy(name, model.c_str());
    return 0;
}

namespace {

// Splits a list at commas into blank-padded codes of kCodeLen characters.
std::vector<char> split_codes(const std::string &list, int &n)
{
    std::vector<char> codes(static_cast<size_t>(kMaxCodes) * kCodeLen, ' ');
    n = 0;
    size_t start = 0;
    // For "P,,PKP" the passes store "P", skip the empty code and store "PKP", giving n = 2. A last
    // comma leaves start equal to the size, which adds nothing, and codes after the 60th are
    // dropped.
    while (start <= list.size() && n < kMaxCodes) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start) {
            // A longer code is cut to 16 characters; a shorter one keeps the blanks the vector was
            // filled with.
            size_t len = std::min(comma - start, static_cast<size_t>(kCodeLen));
            std::memcpy(&codes[static_cast<size_t>(n) * kCodeLen], list.data() + start, len);
            n++;
        }
        start = comma + 1;
    }
    return codes;
}

void load(const std::string &list)
{
    int n;
    std::vector<char> codes = split_codes(list, n);
    int unit = 0, flags[3] = {0, 0, 0};
    // The table has to be opened first, because brnset_ selects its branches from the table in
    // use.
    tabin_(&unit, table_path.c_str());
    brnset_(&n, codes.data(), flags, kCodeLen);
}

} // namespace

extern "C" int tt_taup_set_phases(const char *phases)
{
    std::string list = phases ? phases : "";
    // Cut before the comparison, so that an overlong list matches its stored, shortened form on
    // the next call.
    if (list.size() > kMaxList)
        list.resize(kMaxList);
    if (list == list_in_force)
        return 1;
    if (table_path.empty())
        tt_taup_set_table(nullptr);
    // Still empty only when the default search failed and no table was ever chosen.
    if (table_path.empty())
        return 0;
    load(list);
    list_in_force = list;
    return 1;
}

extern "C" int tt_taup_set_event_depth(double depth)
{
    // A NaN or infinite depth leaves the previous depth in force, and the result is still 1.
    if (!std::isfinite(depth)) {
        elog_log(0, "tt_taup_set_event_depth: source depth %g ignored\n", depth);
        return 1;
    }
    float d = static_cast<float>(depth);
    // Zero and negative depths become 0.001, so a source at the surface is computed just below it.
    if (!(d >= 0.001f))
        d = 0.001f;
    float usrc[2];
    depset_(&d, usrc);
    return 1;
}

extern "C" int tt_taup(double elat, double elon, double slat, double slon, double, double, double, int *n,
                       double **times, char ***phases)
{
    *n = 0;
    // With no arrivals only *n is written, so a caller must test it before touching the pointers.
    int k = evaluate(taup_results, elat, elon, slat, slon);
    if (k == 0)
        return 1;
    *times = taup_results.times;
    *phases = taup_results.ptrs;
    *n = k;
    return 1;
}

extern "C" int tt_taup_p(double elat, double elon, double slat, double slon, double, double, double, int *n,
                         double **times, double **slowness, double **dtdh, char ***phases)
{
    *n = 0;
    // The slowness handed out is dtdd, the derivative of time by distance.
    int k = evaluate(taup_p_results, elat, elon, slat, slon);
    if (k == 0)
        return 1;
    *times = taup_p_results.times;
    *slowness = taup_p_results.dtdd;
    *dtdh = taup_p_results.dtdh;
    *phases = taup_p_results.ptrs;
    *n = k;
    return 1;
}

extern "C" int tt_taup_slowness(double elat, double elon, double slat, double slon, double, double, double, int *n,
                                double **times, double **dtdd, double **dtdh, double **dddp, char ***phases)
{
    *n = 0;
    int k = evaluate(slowness_results, elat, elon, slat, slon);
    if (k == 0)
        return 1;
    *times = slowness_results.times;
    *dtdd = slowness_results.dtdd;
    *dtdh = slowness_results.dtdh;
    *dddp = slowness_results.dddp;
    *phases = slowness_results.ptrs;
    *n = k;
    return 1;
}

extern "C" int taup_setup(const char *table, const char *phases)
{
    // The pair this function loaded last, so that repeating a call with the same table and list
    // reads nothing.
    static std::string own_path, own_list;
    // Runs first because it settles table_path, which both the comparison and load below use.
    if (tt_taup_set_table(table) != 0)
        return -4;
    std::string list = phases ? phases : "";
    if (list.size() > kMaxList)
        list.resize(kMaxList);
    if (table_path != own_path || list != own_list) {
        load(list);
        own_path = table_path;
        own_list = list;
        // The tables in force no longer follow tt_taup_set_phases' list.
        list_in_force.clear();
    }
    return 0;
}

// ---- one distance and depth ----

namespace {

// Leaves its marks on the shared state: afterwards the list "all" and this depth are in force for
// direct calls of tt_taup too.
bool prepare(double depth)
{
    if (!tt_taup_set_phases("all"))
        return false;
    // Comes after the phases, since the depth applies to the branches that are loaded.
    tt_taup_set_event_depth(depth);
    return true;
}

// Tests the first letter alone, so "pP" and "PKP" pass, while "Pdiff" is turned down for its
// "diff".
bool p_type(const char *name) { return (name[0] == 'P' || name[0] == 'p') && !std::strstr(name, "diff"); }
// Any p or P rules a name out: "ScS" and "SKS" pass, "SKP" and "sP" don't.
bool s_type(const char *name) { return !std::strchr(name, 'p') && !std::strchr(name, 'P'); }

// Index of the first P-type arrival, or -1.
int first_p(double delta, int n, char **names)
{
    // Up to 105 degrees the first arrival is taken without a look at its name, so callers must
    // make sure that n > 0. Farther out the names decide: of "Pdiff", "PKiKP" the result is 1.
    if (ddistance(0, 0, 0, delta) <= 105)
        return 0;
    for (int i = 0; i < n; i++)
        if (p_type(names[i]))
            return i;
    return -1;
}

int first_s(int n, char **names)
{
    for (int i = 0; i < n; i++)
        if (s_type(names[i]))
            return i;
    return -1;
}

int first_named(const char *phase, int n, char **names)
{
    // The match is exact and case-sensitive; a null phase matches nothing.
    for (int i = 0; i < n; i++)
        if (phase && std::strcmp(names[i], phase) == 0)
            return i;
    return -1;
}

} // namespace

extern "C" int arrtimes(double delta, double depth, char ***phases, double **times)
{
    if (!prepare(depth))
        return 0;
    int n;
    // The pointers lead into tt_taup's static results and are not set when the count is 0.
    tt_taup(0, 0, 0, delta, 0, 0, 0, &n, times, phases);
    return n;
}

extern "C" double phasetime(const char *phase, double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    int n;
    double *times;
    char **names;
    tt_taup(0, 0, 0, delta, 0, 0, 0, &n, &times, &names);
    // No arrivals, an unknown name and a failed setup all give -1.
    int i = n > 0 ? first_named(phase, n, names) : -1;
    return i < 0 ? -1.0 : times[i];
}

extern "C" double pphasetime(double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    int n;
    double *times;
    char **names;
    tt_taup(0, 0, 0, delta, 0, 0, 0, &n, &times, &names);
    // Here 0 means that no P-type arrival was found, and -1 that no table could be set up.
    if (n == 0)
        return 0.0;
    int i = first_p(delta, n, names);
    return i < 0 ? 0.0 : times[i];
}

extern "C" double sphasetime(double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    int n;
    double *times;
    char **names;
    tt_taup(0, 0, 0, delta, 0, 0, 0, &n, &times, &names);
    // No arrivals at all gives -1, as a failed setup does; arrivals without an S type give 0.
    if (n == 0)
        return -1.0;
    int i = first_s(n, names);
    return i < 0 ? 0.0 : times[i];
}

namespace {

int slowness_at(double delta, double depth, double **tt, double **dtdd, char ***names)
{
    int n;
    double *dtdh, *dddp;
    // The depth is already in force through prepare, which must have run before; the other two
    // derivatives are dropped.
    tt_taup_slowness(0, 0, 0, delta, 0, 0, 0, &n, tt, dtdd, &dtdh, &dddp, names);
    (void)depth;
    return n;
}

} // namespace

extern "C" int arr_slowness(double delta, double depth, char ***phases, double **slowness)
{
    if (!prepare(depth))
        return 0;
    double *tt;
    // The slowness array is tt_taup_slowness's own static one, overwritten by the next slowness
    // call here.
    return slowness_at(delta, depth, &tt, slowness, phases);
}

extern "C" double phase_slowness(const char *phase, double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    double *tt, *dtdd;
    char **names;
    int n = slowness_at(delta, depth, &tt, &dtdd, &names);
    int i = n > 0 ? first_named(phase, n, names) : -1;
    return i < 0 ? -1.0 : dtdd[i];
}

extern "C" double pphase_slowness(double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    double *tt, *dtdd;
    char **names;
    int n = slowness_at(delta, depth, &tt, &dtdd, &names);
    if (n == 0)
        return 0.0;
    // Uses the same choice as pphasetime, so both describe the same arrival for the same distance
    // and depth.
    int i = first_p(delta, n, names);
    return i < 0 ? 0.0 : dtdd[i];
}

extern "C" double sphase_slowness(double delta, double depth)
{
    if (!prepare(depth))
        return -1.0;
    double *tt, *dtdd;
    char **names;
    int n = slowness_at(delta, depth, &tt, &dtdd, &names);
    if (n == 0)
        return -1.0;
    // Picks the arrival as sphasetime does, with the same meaning of 0 and -1.
    int i = first_s(n, names);
    return i < 0 ? 0.0 : dtdd[i];
}

// ---- by-reference twins ----

extern "C" char *tt_strf2c(const char *s, int len)
{
    // Shared by all calls: a second conversion overwrites the first, so the result must be used or
    // copied before then.
    static char buf[512];
    buf[0] = '\0';
    if (!s || len <= 0)
        return buf;
    // Ends at a NUL within len, or at len for Fortran text that has none.
    const char *nul = static_cast<const char *>(std::memchr(s, '\0', static_cast<size_t>(len)));
    size_t n = nul ? static_cast<size_t>(nul - s) : static_cast<size_t>(len);
    size_t a = 0;
    while (a < n && s[a] == ' ')
        a++;
    // Stopping at a keeps an all-blank string from running below its start; "  P,S   " with len 8
    // has a = 2 and n = 5, giving "P,S".
    while (n > a && s[n - 1] == ' ')
        n--;
    size_t k = std::min(n - a, sizeof buf - 1);
    std::memcpy(buf, s + a, k);
    buf[k] = '\0';
    return buf;
}

extern "C" int tt_taup_set_table_(const char *table, int len) { return tt_taup_set_table(tt_strf2c(table, len)); }

extern "C" int tt_taup_set_phases_(const char *phases, int len) { return tt_taup_set_phases(tt_strf2c(phases, len)); }

extern "C" int tt_taup_set_event_depth_(double *depth) { return tt_taup_set_event_depth(*depth); }

extern "C" int tt_taup_(double *elat, double *elon, double *slat, double *slon, double *selev, double *unused1,
                        double *unused2, int *n, double *times, char *phases, int len)
{
    // On entry *n is the room in the caller's arrays, so it must be read before it is cleared.
    int cap = *n;
    *n = 0;
    int k;
    double *tt;
    char **names;
    tt_taup(*elat, *elon, *slat, *slon, *selev, *unused1, *unused2, &k, &tt, &names);
    if (k == 0)
        return 1;
    // Arrivals beyond the room are dropped, and a negative room counts as none.
    int m = std::max(0, std::min(k, cap));
    for (int i = 0; i < m; i++) {
        times[i] = tt[i];
        char *dst = phases + static_cast<size_t>(i) * static_cast<size_t>(len > 0 ? len : 0);
        size_t nl = std::strlen(names[i]);
        // Fills the whole slot of len characters with blanks after the name and no NUL, as Fortran
        // text is kept; a longer name is cut.
        for (int c = 0; c < len; c++)
            dst[c] = static_cast<size_t>(c) < nl ? names[i][c] : ' ';
    }
    *n = m;
    return m;
}
