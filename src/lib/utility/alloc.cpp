// Allocation that ends the program through the error log when memory runs out.
#include <cstdlib>
#include <cstring>

#include "elog.h"
#include "stock.h"

extern "C" {

// Wraps the C allocators so that callers need not test for null: a failed request goes to
// vorn_nomem, which reports the size, variable and place given by the caller and ends the program.
void vorn_nomem(size_t nbytes, const char *var, int line, const char *file)
{
    elog_die(1, "Out of memory at line %d in '%s'\n\tCan't malloc %zu bytes for %s\n", line, file,
             nbytes, var);
}

void *vorn_malloc(size_t nbytes, const char *var, int line, const char *file)
{
    // A request for 0 bytes may lawfully return null, which would look like exhausted memory, so
    // at least one byte is asked for.
    void *p = std::malloc(nbytes ? nbytes : 1);
    if (p == nullptr)
        vorn_nomem(nbytes, var, line, file);
    return p;
}

void *vorn_calloc(size_t nbytes, const char *var, int line, const char *file)
{
    void *p = std::calloc(1, nbytes ? nbytes : 1);
    if (p == nullptr)
        vorn_nomem(nbytes, var, line, file);
    return p;
}

void *vorn_realloc(void *old, size_t nbytes, const char *var, int line, const char *file)
{
    void *p = std::realloc(old, nbytes ? nbytes : 1);
    if (p == nullptr)
        vorn_nomem(nbytes, var, line, file);
    return p;
}

char *vorn_strdup(const char *s, const char *var, int line, const char *file)
{
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(vorn_malloc(n, var, line, file));
    std::memcpy(p, s, n);
    return p;
}

} // extern "C"
