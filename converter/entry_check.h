// The entry check: help, destination name, every source verified before anything is made.
#pragma once

#include "support_unit/parameter_list.h"

EntryIndex check_entries(Name& destination);
