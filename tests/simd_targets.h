// Runs a test body once for every vector target compiled into the library
// that this CPU can run (on x86-64: scalar, SSE4, AVX2; on aarch64: NEON), so
// that each dispatched kernel is compared with its plain rule on every path a
// user's machine may take. Failures name the target.
#pragma once

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>

template <class Body>
void for_each_simd_target(Body&& body) {
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    body();
  }
  hwy::SetSupportedTargetsForTest(0);
}
