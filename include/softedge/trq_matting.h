// (filled in by its area)
#pragma once
#include "softedge/export.h"
