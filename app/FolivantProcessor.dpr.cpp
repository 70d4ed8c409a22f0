// Program entry.
#include "FolivantProcessor.Core.h"

int main() { return 1; }
