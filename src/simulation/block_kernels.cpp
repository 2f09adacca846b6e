// Which kernels run: chosen once per block path, by what the processor
// reports.
#include "simulation/block_path.h"

const StepKernels& sse2_step_kernels();
const StepKernels& avx2_step_kernels();
const StepKernels& avx512_step_kernels();

bool step_isa_supported(StepIsa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case StepIsa::kSse2: return true;
    case StepIsa::kAvx2: return __builtin_cpu_supports("avx2");
    case StepIsa::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

StepIsa best_step_isa() {
  if (step_isa_supported(StepIsa::kAvx512)) return StepIsa::kAvx512;
  if (step_isa_supported(StepIsa::kAvx2)) return StepIsa::kAvx2;
  return StepIsa::kSse2;
}

const StepKernels& step_kernels_for(StepIsa isa) {
  switch (isa) {
    case StepIsa::kAvx512: return avx512_step_kernels();
    case StepIsa::kAvx2: return avx2_step_kernels();
    case StepIsa::kSse2: break;
  }
  return sse2_step_kernels();
}
