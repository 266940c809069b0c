// The file services of a host in one object: files and folders, the search
// for returns, the labels output and the run's report. The run takes them
// as one, and the test doubles give all of them too.
#pragma once

#include "host/file_system.h"
#include "host/report_file.h"

namespace rollfwd {

class HostFileSystem : public FileSystem, public ReturnSearch, public LabelsDevice, public ReportFiles {};

}  // namespace rollfwd
