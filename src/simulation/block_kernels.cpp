// Which kernels there are and which this processor runs, by what it
// reports.
#include "simulation/block_path.h"

// The six kernel tables are defined one pair per instruction set. The spring tables are arrays
// indexed by load form: 0 is gather and 1 is scalar, as `spring_kernels_for` reads them.
const SpringKernels* sse2_spring_kernels();
const SpringKernels* avx2_spring_kernels();
const SpringKernels* avx512_spring_kernels();
const NodeKernels& sse2_node_kernels();
const NodeKernels& avx2_node_kernels();
const NodeKernels& avx512_node_kernels();

bool step_isa_supported(StepIsa isa) {
  // `__builtin_cpu_init` fills the processor data that `__builtin_cpu_supports` reads, so it runs
  // before the switch.
  __builtin_cpu_init();
  switch (isa) {
    case StepIsa::kSse2: return true;
    case StepIsa::kAvx2: return __builtin_cpu_supports("avx2");
    case StepIsa::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

bool spring_kernels_supported(SpringKernelChoice choice) {
  // SSE2 has no gather form, so asking for it fails here even though SSE2 itself is supported.
  if (choice.isa == StepIsa::kSse2 && choice.loads == StepLoads::kGather) return false;
  return step_isa_supported(choice.isa);
}

const char* spring_kernels_name(SpringKernelChoice choice) {
  const bool gather = choice.loads == StepLoads::kGather;
  switch (choice.isa) {
    case StepIsa::kAvx512: return gather ? "avx512 gather" : "avx512 scalar";
    case StepIsa::kAvx2: return gather ? "avx2 gather" : "avx2 scalar";
    case StepIsa::kSse2: return gather ? "sse2 gather" : "sse2 scalar";
  }
  return "unknown";
}

// Tries the widest instruction set first. SSE2 is the fallback because it always reports
// supported.
StepIsa best_step_isa() {
  if (step_isa_supported(StepIsa::kAvx512)) return StepIsa::kAvx512;
  if (step_isa_supported(StepIsa::kAvx2)) return StepIsa::kAvx2;
  return StepIsa::kSse2;
}

const SpringKernels& spring_kernels_for(SpringKernelChoice choice) {
  // Gather maps to slot 0 and scalar to slot 1. For example, `{kAvx2, kScalar}` gives
  // `avx2_spring_kernels()[1]`.
  const int form = choice.loads == StepLoads::kGather ? 0 : 1;
  switch (choice.isa) {
    case StepIsa::kAvx512: return avx512_spring_kernels()[form];
    case StepIsa::kAvx2: return avx2_spring_kernels()[form];
    case StepIsa::kSse2: break;
  }
  // SSE2 always gets its scalar table, slot 1, whatever load form was asked for. A value outside
  // the enum lands here too.
  return sse2_spring_kernels()[1];
}

const NodeKernels& node_kernels_for(StepIsa isa) {
  switch (isa) {
    case StepIsa::kAvx512: return avx512_node_kernels();
    case StepIsa::kAvx2: return avx2_node_kernels();
    case StepIsa::kSse2: break;
  }
  return sse2_node_kernels();
}
