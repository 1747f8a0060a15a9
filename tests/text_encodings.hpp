// A text's bytes in an encoding of iconv's ("UTF-8", "ISO-8859-1"): the oracle the shells' own
// conversions are checked against.
#ifndef VORN_TEXT_ENCODINGS_HPP
#define VORN_TEXT_ENCODINGS_HPP

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

inline std::string iconv_bytes(const std::u32string &text, const char *to)
{
    iconv_t cd = iconv_open(to, "UTF-32LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
    std::string in(reinterpret_cast<const char *>(text.data()), text.size() * 4);
    std::string out(text.size() * 8 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << to;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

#endif
