// A lower layer that includes a higher one, and a header of no layer.
#include "up/high.h"
#include "up/unlisted.h"
