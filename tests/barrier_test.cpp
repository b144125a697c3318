#include <gtest/gtest.h>
#include "zylo_common.h"
