/* The display daemon velsord and its client side: the daemon owns the plot window and the
 * off-screen pixmap behind it; a plotting program starts it, hands it a small client window and
 * learns the daemon's window and pixmap through properties on that window.
 *
 * Failures of the client side are fatal: a line naming the program on standard error, then
 * exit status 1 (a plot cannot go on without its window). The command runner my_system returns
 * its failures as negative codes instead, after a line of its own on standard error. */
#ifndef VORN_VELSORD_H
#define VORN_VELSORD_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The six protocol atoms. Every property holds one 32-bit item written in replace mode:
 * WINDOW_PROP (WINDOW) is the client window's own id; DAEMON_WINDOW_PROP (WINDOW) and
 * DAEMON_PIXMAP_PROP (PIXMAP) are 0 until the daemon sets them on the client window; the two
 * status properties (INTEGER) go from 0 to 1; CLIENT_REQUEST_PROP (INTEGER), written on the
 * daemon's window, asks the daemon to quit with the value 2. */
#define VELSORD_WINDOW_PROP "VELSORD_WINDOW_PROP"
#define VELSORD_DAEMON_WINDOW_PROP "VELSORD_DAEMON_WINDOW_PROP"
#define VELSORD_CLIENT_STATUS_PROP "VELSORD_CLIENT_STATUS_PROP"
#define VELSORD_DAEMON_STATUS_PROP "VELSORD_DAEMON_STATUS_PROP"
#define VELSORD_CLIENT_REQUEST_PROP "VELSORD_CLIENT_REQUEST_PROP"
#define VELSORD_DAEMON_PIXMAP_PROP "VELSORD_DAEMON_PIXMAP_PROP"
#define VELSORD_REQUEST_QUIT 2

/* One 32-bit item of a window's property of the given type (AnyPropertyType: any) into *value;
 * 1 when it is there, else 0. */
static inline int velsord_read_item(Display *dpy, Window w, Atom atom, Atom type, long *value)
{
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *p = 0;
    const int ok = XGetWindowProperty(dpy, w, atom, 0, 1, False, type, &actual, &format, &n, &after, &p) == Success &&
                   actual != None && (type == AnyPropertyType || actual == type) && format == 32 && n >= 1 && p != 0;
    if (ok)
        *value = *(long *)p;
    if (p != 0)
        XFree(p);
    return ok;
}

/* The client record (one per process, hd_xpllib of the device layer). */
typedef struct velsordLib {
    char *progname; /* the plot's title; the program name in messages */
    Display *display;
    Atom window_atom;
    Atom daemon_window_atom;
    Atom client_status_atom;
    Atom daemon_status_atom;
    Atom client_request_atom;
    Atom daemon_pixmap_atom;
    int daemon_pid;
    Window client_window;
    Window daemon_window;
    Pixmap daemon_pixmap;
} velsordLib;

/* Starts velsord along PATH ("velsord -window <id> -title <program> [args...]", args being
 * null or a null-terminated list such as {"-geom", "640x480+0+0", 0}), with DISPLAY set to the
 * display given, and waits for the handshake. 1 when attached. A daemon that cannot be found,
 * started or attached (it ends, or does not answer within 10 s) or that announces no pixmap
 * ends the process with status 1 after a message on standard error. */
int velsord_launchdaemon(const char *program, Display *display, Window window, char **args,
                         velsordLib *xplptr);
/* Interns the six atoms into xplptr (its display and progname must be set); exits 1 on failure. */
int velsord_getatoms(velsordLib *xplptr);
/* Reads one 32-bit item of a property of the given type; *prop is the X library's buffer, to be
 * released with XFree. Exits 1 on a bad window, an absent property or a type mismatch. */
int velsord_getprop(const char *program, Display *display, Window window, const char *prop_string, Atom atom,
                    Atom type, unsigned char **prop);

/* Runs a command line of at most 255 characters: the program (found along PATH), its words
 * split at blanks ("..." keeps blanks), the redirections <f, >>f, >f, 2>>f and 2>f (files made
 * with mode 0660) and a final "&" for the background. Result: the exit status (0-255), the
 * process id in the background case, or -1 not found, -2 permission denied, -3 busy (only when
 * share is 0), -4 other error, -5 a redirection file cannot be opened, -6 fork failed, -7 wait
 * failed, -8 the child died by a signal (termsig, coreflag), -9 the line is too long or has
 * more than 99 words. */
int my_system(const char *command, int share, int *coreflag, int *termsig);
/* 0 when the command (its first word) is found and executable, -1 not found (after the two
 * "check_cmd:" lines on standard error), -2 permission denied, -3 busy, -4 other error. A name
 * with a "/" is taken as given; any other is looked for only in the directories of the
 * environment variable named pathenv (none when pathenv is null or unset). */
int check_cmd(const char *command, const char *pathenv);
/* Ends string at the first parse_char1 and returns the rest (an empty rest when there is none);
 * null for an empty string. */
char *parse_on_1char(char *string, int parse_char1);

#ifdef __cplusplus
}
#endif

#endif
