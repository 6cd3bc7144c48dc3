#pragma once
// Moved to the shared test support; kept for suites that include it from here.
#include "support/command_bench.hpp"
