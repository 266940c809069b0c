/*
 * Supplies the POSIX file system, terminal and process behind the host's interfaces; each call
 * makes a new object that the caller owns.
 */
#include "host/native_host.h"

#include "host/posix/posix_file_system.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"

namespace rollfwd {

std::unique_ptr<HostFileSystem> makeHostFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<HostTerminal> makeHostTerminal() { return std::make_unique<PosixTerminal>(); }

std::unique_ptr<Process> makeHostProcess() { return std::make_unique<PosixProcess>(); }

}  // namespace rollfwd
