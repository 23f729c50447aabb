#include "render_test_support.h"
