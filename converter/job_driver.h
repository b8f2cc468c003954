// The job from banner to end of job.
#pragma once

#include "support_unit/parameter_list.h"

extern EntryIndex EntryCount;

[[noreturn]] void run_job();
