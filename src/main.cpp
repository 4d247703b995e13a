#include "lib.hpp"

int main() { return lib::run(); }
