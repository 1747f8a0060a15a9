// The places the data-file search looks, for a caller that tells where a file it did not find
// was looked for.
#ifndef VORN_DATAFILES_HPP
#define VORN_DATAFILES_HPP

#include <string>
#include <vector>

namespace vorn {

// The paths datafile of stock.h tries for the file, in its order: for each element of the
// variable's value, a directory with the whole name and then with the name's last component,
// anything else as it stands; last the product root's data directory with the whole name.
std::vector<std::string> datafile_places(const char *var, const char *file);

} // namespace vorn

#endif
