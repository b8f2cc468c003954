// Reader of the destination layout.
#pragma once
#include "descriptor.h"
