/*
 * Runs the retfile command on the process's own streams and exits with its status.
 */
#include <iostream>

#include "host/native_host.h"
#include "tools/retfile_cli.h"

int main(int argc, char** argv) {
  char** arguments = rollfwd::fileArguments(argc, rollfwd::programArguments(argc, argv));
  return rollfwd::runRetfile(argc, arguments, std::cout, std::cerr);
}
