// A second X client for the messaging tests: registers a name, then answers every message
// "M" with "echo:M" to the client registered as the second argument. "quit" ends it after
// clearing its entry; "die" ends it at once, leaving its entry behind like a crashed client.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xcom.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xcom_peer name reply-to\n");
        return 2;
    }
    Xcom *me = xcom_create(argv[1], nullptr, 0);
    if (me == nullptr || !xcom_register(me, argv[1]))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(me->display, &ev);
        const char *msg = xcom_msg_event(me, &ev);
        if (msg == nullptr)
            continue;
        const std::string text = msg;
        if (text == "die")
            std::_Exit(3); // like a crash: nothing cleaned up
        if (text == "quit") {
            xcom_clear_register(me->display, argv[1]);
            xcom_free(me);
            return 0;
        }
        const long to = xcom_lookup(me->display, argv[2]);
        if (to <= 0)
            continue;
        Xcom *peer = xcom_create(argv[1], me->display, static_cast<Window>(to));
        if (peer != nullptr) {
            xcom_setmsg(peer, ("echo:" + text).c_str());
            xcom_free(peer);
        }
    }
}
