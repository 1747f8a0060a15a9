// Host and network byte order, and byte reversal of arrays.
#include <arpa/inet.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tr.h"

namespace {

// Converts numbers between host and network byte order and reverses the bytes of arrays. The swaps
// work on unsigned integers loaded and stored with memcpy, so data may lie at any alignment. The
// pointer forms go through to_net, which consults isnetorder and either copies or reverses.
// Reversal undoes itself, so the to-network and to-host functions share one implementation.
template <typename T>
inline T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(unsigned char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t swap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t swap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t swap(std::uint64_t v) { return __builtin_bswap64(v); }

// Element by element through registers, so that src and dst may be the same array.
template <typename T>
void reverse_items(const void *src, void *dst, int n)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    // Each element is read whole before it is written: bytes 01 02 03 04 become 04 03 02 01 even
    // in place. A count of zero or less does nothing.
    for (int i = 0; i < n; ++i)
        store<T>(d + i * sizeof(T), swap(load<T>(s + i * sizeof(T))));
}

template <typename T>
int to_net(const void *src, void *dst)
{
    // On a big-endian host the bytes are already in order and need at most a copy.
    if (isnetorder()) {
        if (src != dst)
            std::memmove(dst, src, sizeof(T));
    } else {
        reverse_items<T>(src, dst, 1);
    }
    return 0;
}

} // namespace

extern "C" {

int isnetorder(void)
{
    // htonl changes nothing on a big-endian host, so an unchanged value shows network order; it is
    // worked out once.
    static const int net = htonl(1234567890u) == 1234567890u ? 1 : 0;
    return net;
}

void rev2(const void *src, void *dst, int n) { reverse_items<std::uint16_t>(src, dst, n); }

int rev4(const void *src, void *dst, int n)
{
    reverse_items<std::uint32_t>(src, dst, n);
    return n;
}

int rev8(const void *src, void *dst, int n)
{
    reverse_items<std::uint64_t>(src, dst, n);
    return n;
}

short revshort(short x)
{
    // The cast selects the 16-bit swap: 1 (0x0001) becomes 256 (0x0100).
    return static_cast<short>(swap(static_cast<std::uint16_t>(x)));
}

int revint(int x) { return static_cast<int>(swap(static_cast<std::uint32_t>(x))); }

// On a little-endian host the result is a byte pattern held in a double, fit for storing but not
// for arithmetic.
double htond(double x)
{
    if (!isnetorder())
        reverse_items<std::uint64_t>(&x, &x, 1);
    return x;
}

double ntohd(double x) { return htond(x); }

float htonf(double x)
{
    // Out of range would be undefined; it becomes an infinity as on the hardware.
    float f = x > FLT_MAX ? HUGE_VALF : x < -FLT_MAX ? -HUGE_VALF : static_cast<float>(x);
    // Narrowing to float comes first, so the four bytes reversed are those of the float, not of
    // the double argument.
    if (!isnetorder())
        reverse_items<std::uint32_t>(&f, &f, 1);
    return f;
}

float ntohf(double x) { return htonf(x); }

// Handled as integers in memory, so floating-point bit patterns, NaNs included, pass unchanged
// apart from their order.
int htondp(const void *src, void *dst) { return to_net<std::uint64_t>(src, dst); }
int ntohdp(const void *src, void *dst) { return to_net<std::uint64_t>(src, dst); }
int htonfp(const void *src, void *dst) { return to_net<std::uint32_t>(src, dst); }
int ntohfp(const void *src, void *dst) { return to_net<std::uint32_t>(src, dst); }
int hton4p(const void *src, void *dst) { return to_net<std::uint32_t>(src, dst); }
int ntoh4p(const void *src, void *dst) { return to_net<std::uint32_t>(src, dst); }
int hton8p(const void *src, void *dst) { return to_net<std::uint64_t>(src, dst); }
int ntoh8p(const void *src, void *dst) { return to_net<std::uint64_t>(src, dst); }

} // extern "C"
