// Reads over many rows that give what the tables held at one moment (dbscan.cpp).
#ifndef VORN_CHECKED_READ_INTERNAL_HPP
#define VORN_CHECKED_READ_INTERNAL_HPP

#include <initializer_list>
#include <utility>
#include <vector>

#include "db_internal.hpp"

namespace vorn::db {

// A read over many rows of the tables that inputs reach (a table, or a view's base tables) that
// gives what they held at one moment: begun, made, and kept when done() finds that no other
// program wrote them meanwhile; else made again (its messages dropped), and after a few tries
// under their read locks. A read within another is the outer one's.
class CheckedRead {
public:
    explicit CheckedRead(std::initializer_list<Dbptr> inputs);
    explicit CheckedRead(std::vector<Dbptr> inputs);
    ~CheckedRead();
    CheckedRead(const CheckedRead &) = delete;
    CheckedRead &operator=(const CheckedRead &) = delete;
    // Before an attempt: false after a message when others wrote the tables through every try.
    bool begin();
    // After it: true to keep what it read.
    bool done();

private:
    bool look();
    std::vector<Dbptr> inputs_, handles_;
    std::vector<Table *> tables_, held_;
    std::vector<EditsCount> at_;
    std::vector<unsigned long> learnt_; // the moves learnt of each table at the look
    std::vector<char> own_;             // a table this process holds: nobody else writes it
    int tries_ = 0, mark_ = 0;
    bool outer_, locked_ = false;
};
// Makes once() as the checked read read: its result, or failed; undo(result) takes back an
// attempt that is not kept.
template <class Once, class Undo, class Result>
Result checked_read(CheckedRead &read, Once &&once, Undo &&undo, Result failed)
{
    for (;;) {
        if (!read.begin())
            return failed;
        Result result = once();
        if (read.done())
            return result;
        undo(result);
    }
}
// The same, as a checked read of inputs.
template <class Once, class Undo, class Result>
Result checked_read(std::initializer_list<Dbptr> inputs, Once &&once, Undo &&undo, Result failed)
{
    CheckedRead read(inputs);
    return checked_read(read, once, undo, failed);
}
template <class Once, class Undo, class Result>
Result checked_read(std::vector<Dbptr> inputs, Once &&once, Undo &&undo, Result failed)
{
    CheckedRead read(std::move(inputs));
    return checked_read(read, once, undo, failed);
}

// A view an attempt made, freed when it is not kept.
inline void free_view(Dbptr view)
{
    if (!db_failed(view))
        dbfree(view);
}

} // namespace vorn::db

#endif
