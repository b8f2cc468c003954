// Reader of the destination layout.
#include "destination_reader.h"
