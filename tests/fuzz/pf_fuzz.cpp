// libs: utility
// Parameter-file reader on arbitrary text (from a string, or a stream), a walk of the tree it
// builds, lookups of paths (the last line of the text is one), the writer, and the writer's
// text read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elog.h"
#include "fuzz_support.hpp"
#include "pf.h"

namespace {

// Visits every node below pf without prompting (prompts are left as they are).
void walk(Pf *pf, int depth)
{
    if (pf == nullptr || depth > 20)
        return;
    if (pf->type == PFFILE || pf->type == PFARR) {
        Tbl *keys = pfkeys(pf);
        for (int i = 0; i < maxtbl(keys); ++i) {
            Pf *child = nullptr;
            if (pfvalue(pf, static_cast<const char *>(gettbl(keys, i)), &child) == 0)
                walk(child, depth + 1);
        }
        freetbl(keys, nullptr);
    } else if (pf->type == PFTBL) {
        for (int i = 0; i < pfmaxtbl(pf); ++i) {
            Pf *child = nullptr;
            if (pfvalue(pf, reinterpret_cast<const char *>(static_cast<intptr_t>(i)), &child) == 0)
                walk(child, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    Pf *pf = nullptr;
    if (size > 0 && (data[0] & 1)) {
        // The stream reader sees every byte, NULs included.
        FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        if (fp == nullptr)
            return 0;
        pfin(fp, &pf);
        std::fclose(fp);
    } else {
        pfcompile(text.c_str(), &pf);
    }
    walk(pf, 0);

    // Paths: the text's last line, and a few of the syntax's forms.
    const size_t nl = text.find_last_of('\n', text.size() > 1 ? text.size() - 2 : 0);
    std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
    last = last.substr(0, std::strlen(last.c_str()));
    for (const char *path : {last.c_str(), "a", "a{b}", "a[0]", "a{b}[1]{c}", "x[99999999999]", "{"}) {
        Pf *out = nullptr;
        pfresolve(pf, path, 0, &out);
        char *s = nullptr;
        pfeval(pf, path, &s);
    }
    if (!last.empty())
        pfset(pf, last.c_str(), "value");

    // What the writer writes reads back.
    char *buf = nullptr;
    size_t len = 0;
    if (FILE *out = open_memstream(&buf, &len)) {
        pfout(out, pf);
        std::fclose(out);
        Pf *again = nullptr;
        pfcompile(buf != nullptr ? buf : "", &again);
        pffree(again);
        std::free(buf);
    }
    std::free(pf2string(pf));
    pffree(pf);
    elog_clear();
    return 0;
}
