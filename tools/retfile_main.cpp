#include <iostream>

#include "tools/retfile_cli.h"

int main(int argc, char** argv) { return rollfwd::runRetfile(argc, argv, std::cout, std::cerr); }
