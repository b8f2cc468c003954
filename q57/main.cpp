// q57: lists, verifies and extracts a destination that dirozevi wrote (q57.cpp).
#include "q57.h"

int main(int argc, char** argv) { return q57_main(argc, argv); }
