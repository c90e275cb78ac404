// A higher layer may include a lower one.
#include "up/low.h"
