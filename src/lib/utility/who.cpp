// The login and user names of the running program.
#include "who.hpp"

#include <pwd.h>
#include <unistd.h>

namespace {

std::string name_of(uid_t uid)
{
    if (const passwd *pw = getpwuid(uid); pw != nullptr && pw->pw_name != nullptr && pw->pw_name[0] != '\0')
        return pw->pw_name;
    return std::to_string(uid);
}

} // namespace

namespace vorn {

std::string login_name()
{
    if (const char *l = getlogin(); l != nullptr && l[0] != '\0')
        return l;
    return name_of(getuid());
}

std::string user_name() { return name_of(geteuid()); }

} // namespace vorn
