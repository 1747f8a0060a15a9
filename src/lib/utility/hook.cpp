// Hooks: typed holders of the private state a library operation keeps for its caller.
#include <cstdlib>

#include "elog.h"
#include "stock.h"

extern "C" {

Hook *new_hook(Freefn free_fn)
{
    Hook *hook;
    allot(Hook *, hook, 1);
    hook->magic = HOOK_MAGIC;
    hook->free = free_fn;
    hook->p = nullptr;
    return hook;
}

void free_hook(Hook **hookp)
{
    if (hookp == nullptr || *hookp == nullptr)
        return;
    Hook *hook = *hookp;
    if (hook->magic != HOOK_MAGIC)
        elog_die(0, "free_hook called with bad pointer.\n");
    if (hook->p != nullptr && hook->free != nullptr)
        hook->free(hook->p);
    hook->magic = 0;
    std::free(hook);
    *hookp = nullptr;
}

} // extern "C"
