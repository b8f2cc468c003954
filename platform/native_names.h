// Names on a host that resolves the old system's names itself (see host_names_as_given):
// passed as they stand, only a drive letter that DIROZEVI_DRIVE_<L> maps is replaced.
#pragma once

#include <string>
#include <string_view>

#include "io_result.h"

// The host path of name, always 0: the host finds the file, decides case and reports
// what is missing when the file is opened.
IoResultCode native_host_path(std::string_view name, std::string& host_path);
