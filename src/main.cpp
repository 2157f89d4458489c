#include "src/lib.h"

int main() { return pos::run_app(); }
