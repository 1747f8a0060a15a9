// Compiled with plotink's layouts and linked with the widget's library: the link must fail.
#include "gpl.h"

int main() { return GPL_create(nullptr, 0, nullptr, 0, 0, "x") == nullptr ? 0 : 1; }
