// The till's entry point.
#include "src/lib.h"

int main() { return pos::run_app(); }
