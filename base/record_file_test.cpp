#include <gtest/gtest.h>

#include "base/record_file.h"
