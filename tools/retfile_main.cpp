/*
 * Hands the process's arguments and standard streams to runRetfile and returns its status.
 */
#include <iostream>

#include "host/native_host.h"
#include "tools/retfile_cli.h"

int main(int argc, char** argv) {
  return rollfwd::runRetfile(argc, rollfwd::programArguments(argc, argv), std::cout, std::cerr);
}
