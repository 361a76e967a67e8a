/*
 * Runs the store tool on the command-line arguments, with errors on stderr.
 */
#include <iostream>

#include "StoreTool.h"

int main(int argc, char** argv) { return storetool::run(std::vector<std::string>(argv + 1, argv + argc), std::cerr); }
