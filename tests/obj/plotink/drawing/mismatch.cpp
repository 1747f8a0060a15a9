// A program of the widget's own layouts linking plotink.o: the link must fail.
#include "gpl.h"

int main()
{
    Plotink(nullptr);
    return 0;
}
