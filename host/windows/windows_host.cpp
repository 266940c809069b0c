/*
 * Binds the host interfaces to their Windows classes: callers own what each factory returns and
 * see only the base type, so Windows headers stay out of their code.
 */
#include "host/native_host.h"

#include "host/windows/windows_file_system.h"
#include "host/windows/windows_process.h"
#include "host/windows/windows_terminal.h"

namespace rollfwd {

std::unique_ptr<HostFileSystem> makeHostFileSystem() { return std::make_unique<WindowsFileSystem>(); }

std::unique_ptr<HostTerminal> makeHostTerminal() { return std::make_unique<WindowsTerminal>(); }

std::unique_ptr<Process> makeHostProcess() { return std::make_unique<WindowsProcess>(); }

}  // namespace rollfwd
