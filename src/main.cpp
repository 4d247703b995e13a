/*
 * Starts the program and returns the result of lib::run as its exit status.
 */
#include "host/lib.hpp"

int main() { return lib::run(); }
