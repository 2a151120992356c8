#include <gtest/gtest.h>

#include "base/paths.h"
