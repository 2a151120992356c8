#include <gtest/gtest.h>

#include "base/texts.h"
