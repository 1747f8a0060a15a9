// The key commands of the map: zoom and pan about the cursor, the display switches with their
// messages, and the keys the main loop carries out itself.
#include <string>
#include <vector>

#include "epimark.hpp"

namespace epimark {

namespace {

// The box cursor +- (half width x factor); the cursor moves to the new centre.
void zoom(Box &b, float &cx, float &cy, float factor)
{
    // The half widths are taken before b is overwritten, since they come from its old edges. The
    // old centre plays no part: with x from -10 to 10, factor 0.8 and the cursor at 3, hx is 8 and
    // the new box runs from -5 to 11.
    const float hx = (b.xmax - b.xmin) / 2 * factor, hy = (b.ymax - b.ymin) / 2 * factor;
    b = {cx - hx, cx + hx, cy - hy, cy + hy};
}

// The flag is flipped before the text is chosen, so the message names the new state.
Action toggle(bool &flag, const char *on, const char *off, std::string *message)
{
    flag = !flag;
    *message = flag ? on : off;
    return Action::redraw;
}

} // namespace

const std::vector<std::string> &help_text()
{
    static const std::vector<std::string> text = {
        "Key  Action",
        " ?   help",
        " q   quit and keep window",
        " Q   quit and destroy window",
        " i   small zoom in",
        " I   big zoom in",
        " o   small zoom out",
        " O   big zoom out",
        " p   pan",
        " E   great circle to closest event",
        " e   identify closest event",
        " s   identify closest station",
        " t   enter time range",
        " 1   orid labels on/off",
        " 2   depth coloring on/off",
        " 3   shallow depth coloring on/off",
        " 4   shallow depth diff coloring on/off",
        " 5   sta symbols on/off",
        " 6   mark pdevs on/off",
        " 7   mag size on/off",
        " 8   distance circles on/off",
        " 9   sta names on/off",
    };
    return text;
}

// Changes only the box, the switches and the message; drawing, prompts and the library calls are
// left to the main loop, which acts on the returned Action.
Action key_command(char key, Box &box, float &cx, float &cy, Switches &sw, std::string *message)
{
    // Cleared first, so an empty message after a redraw key means there is nothing to print, as
    // with zoom and pan.
    message->clear();
    switch (key) {
    case '?': return Action::help;
    case 'q': return Action::quit;
    case 'Q': return Action::quit_kill;
    // The factors pair up: 0.8 x 1.25 and 0.2 x 5 are both 1, so 'o' restores the size that 'i'
    // changed, and 'O' that of 'I'.
    case 'i': zoom(box, cx, cy, 0.8f); return Action::redraw;
    case 'I': zoom(box, cx, cy, 0.2f); return Action::redraw;
    case 'o': zoom(box, cx, cy, 1.25f); return Action::redraw;
    case 'O': zoom(box, cx, cy, 5.0f); return Action::redraw;
    // Factor 1 keeps the size, so only the centre moves to the cursor.
    case 'p': zoom(box, cx, cy, 1.0f); return Action::redraw;
    case 'E': return Action::great_circle;
    case 'e': return Action::id_event;
    case 's': return Action::id_station;
    case 't': return Action::time_range;
    case '1': return toggle(sw.labels, "Turning orid labeling on", "Turning orid labeling off", message);
    case '2':
    case '3':
    case '4': {
        // One mode for the three keys: any key switches a set mode off.
        static const char *const on[] = {"Turning depth coloring on", "Turning shallow depth coloring on",
                                         "Turning shallow depth diff coloring on"};
        static const char *const off[] = {"Turning depth coloring off", "Turning shallow depth coloring off",
                                          "Turning shallow depth diff coloring off"};
        // k is 0 to 2 and indexes the texts; the stored mode is k + 1, because 0 means no
        // colouring. Key '3' gives k = 1 and mode 2.
        const int k = key - '2';
        if (sw.depth == 0) {
            sw.depth = k + 1;
            *message = on[k];
        } else {
            // Going from one mode to another takes two presses: with mode 1 set, the first '3'
            // sets 0 and the second sets 2.
            sw.depth = 0;
            *message = off[k];
        }
        return Action::redraw;
    }
    case '5':
        return toggle(sw.stasyms, "Turning unassociated station symbol plotting on",
                      "Turning unassociated station symbol plotting off", message);
    case '6': return toggle(sw.pde, "Marking PDE events", "Not marking PDE events", message);
    case '7': return toggle(sw.magsize, "Marking magnitudes", "Not marking magnitudes", message);
    case '8': return toggle(sw.circles, "Plotting distance circles", "Not plotting distance circles", message);
    case '9': return toggle(sw.stanames, "Plotting station names", "Not plotting station names", message);
    // An unknown key changes nothing, and the main loop waits for the next key without a redraw.
    default: return Action::none;
    }
}

} // namespace epimark
