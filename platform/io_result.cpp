// The pending I/O result code.
#include "io_result.h"

IoResultCode PendingIoResult = 0;
