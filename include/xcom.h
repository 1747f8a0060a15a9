/* Messaging between X clients through window properties. Each client registers a name and a
 * window in a registry held as the text property XCOM_REGISTER_PROP of the root window (type
 * STRING, format 8, entries ": <name> <window id> " in registration order); a message is the text
 * property XCOM_MSG_PROP of the receiving window, which the receiver sees as a property-change
 * event.
 *
 * To message another client, look up its window, make a handle on that window with xcom_create
 * and set the message through it. X errors (a peer's window gone) are caught and reported, never
 * fatal.
 *
 * Failures print a line on standard error naming the handle and the entry, then return 0, -1
 * or null as each entry says. Texts returned are the handle's buffer, valid until its next
 * message. */
#ifndef VORN_XCOM_H
#define VORN_XCOM_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XCOM_NAME_MAX 255 /* characters of a handle's name */
#define XCOM_MSG_MAX 255  /* characters sent in one message */

typedef struct Xcom {
    char name[XCOM_NAME_MAX + 1];
    Display *display;
    Window window;
    int status;
    char msg[512];
    Atom window_prop;
    Atom status_prop;
    Atom msg_prop;
    Atom register_prop;
    int own_display; /* opened here: closed by xcom_free */
    int own_window;  /* created here: destroyed by xcom_free */
} Xcom;

/* A handle on window (a new 100 x 100 input-only window under the root for 0) of display (the
 * default display for null), with property-change events selected; null on failure. */
Xcom *xcom_create(const char *name, Display *display, Window window);
/* Frees a handle, with the window and display it made. */
void xcom_free(Xcom *handle);
/* Registers the handle's window under name (no blanks or colons): 1; 0 when the name is taken
 * or not valid or the registry cannot be read. */
int xcom_register(Xcom *handle, const char *name);
/* Removes the entry of name (1 also when there is none) or, for a null name, empties the
 * registry; 0 on failure. */
int xcom_clear_register(Display *display, const char *name);
/* The live window registered under name, 0 when there is none (or its window is gone), -1 on
 * failure. */
long xcom_lookup(Display *display, const char *name);
/* Interns the handle's four atoms: 1, or 0 (after a line on standard error). */
int xcom_getatoms(Xcom *handle);
/* Puts text (cut to XCOM_MSG_MAX characters) as the message on the handle's window: 1; 0 when
 * the window is gone. */
int xcom_setmsg(Xcom *handle, const char *text);
/* The message on the handle's window (in the handle's buffer), null on failure. */
char *xcom_getmsg(Xcom *handle);
/* The message when event is a new XCOM_MSG_PROP value on the handle's window, else null. */
char *xcom_msg_event(Xcom *handle, XEvent *event);

#ifdef __cplusplus
}
#endif

#endif
