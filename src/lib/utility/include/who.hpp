// Who runs the program, for the headers of the pages and files it writes.
#ifndef VORN_WHO_HPP
#define VORN_WHO_HPP

#include <string>

namespace vorn {

// The login name: getlogin's, else (no terminal: a batch job, a window manager's launch, a
// pipeline under cron) the real user's name in the password database, else that user's id in
// decimal. Never empty.
std::string login_name();
// The effective user's name in the password database, else that user's id in decimal.
std::string user_name();

} // namespace vorn

#endif
