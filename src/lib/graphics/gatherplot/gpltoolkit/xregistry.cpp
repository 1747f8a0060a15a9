// The client registry's text, edited without the server.
#include <cctype>
#include <cstdlib>

#include "toolkit_internal.h"

namespace gpltk {

namespace {
// The colon, the blanks and the name as they stand in an entry. The closing blank keeps "ab" from
// matching the entry of "abc".
std::string key(std::string_view name) { return ": " + std::string(name) + " "; }
} // namespace

bool registry_name_ok(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char ch : name) {
        // The character tests are undefined for negative values, which a plain char above 127 can
        // have.
        const auto c = static_cast<unsigned char>(ch);
        if (c == ':' || std::isspace(c) || std::iscntrl(c))
            return false;
    }
    return true;
}

size_t registry_find(std::string_view text, std::string_view name) { return text.find(key(name)); }

// Adding "plot" with window 42 to an empty text gives ": plot 42 ". It does not look for an
// existing entry, which is up to the caller.
std::string registry_add(std::string_view text, std::string_view name, unsigned long window)
{
    std::string out(text);
    out += key(name);
    out += std::to_string(window);
    out += ' ';
    return out;
}

std::string registry_remove(std::string_view text, std::string_view name)
{
    const size_t at = registry_find(text, name);
    if (at == std::string_view::npos)
        return std::string(text);
    // For ": plot 42 " the key ends at 7, the loop stops at the blank at 9, and end becomes 10.
    size_t end = at + key(name).size();
    while (end < text.size() && text[end] != ' ')
        ++end;
    if (end < text.size())
        ++end; // the blank after the id
    return std::string(text.substr(0, at)) + std::string(text.substr(end));
}

unsigned long registry_window(std::string_view text, std::string_view name)
{
    const size_t at = registry_find(text, name);
    if (at == std::string_view::npos)
        return 0;
    // Twenty characters hold the longest 64-bit number. The conversion stops at the blank after
    // the id.
    const std::string id(text.substr(at + key(name).size(), 20));
    return std::strtoul(id.c_str(), nullptr, 10);
}

} // namespace gpltk
