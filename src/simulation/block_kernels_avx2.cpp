// The block path's kernels in AVX2, eight lanes. Only these functions are
// compiled for AVX2; they run only where the processor reports it.
#include <immintrin.h>

#include "simulation/block_path.h"

namespace {

using block_constants::kAllButSign;
using block_constants::kInverseSqrtMagic;

// `KERNEL` marks the shared body's functions for AVX2 code. `OP` gives each helper the same target
// and forces it inline into those functions, so no call crosses between instruction sets.
#define KERNEL __attribute__((target("avx2")))
#define OP static __attribute__((target("avx2"), always_inline)) inline

// `V` is the vector interface that `block_kernel_body.h` is written against. Each file defines its
// own `V` in an anonymous namespace, so the one body compiles once per instruction set without
// symbol clashes.
struct V {
  using F = __m256;
  using M = __m256;  // all ones or 0 per lane
  static constexpr int kWidth = 8;
  static constexpr StepIsa kIsa = StepIsa::kAvx2;

  OP F load(const float* p) { return _mm256_loadu_ps(p); }
  OP void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  OP F set1(float v) { return _mm256_set1_ps(v); }
  OP F zero() { return _mm256_setzero_ps(); }
  OP F add(F a, F b) { return _mm256_add_ps(a, b); }
  OP F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  OP F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  OP F min(F a, F b) { return _mm256_min_ps(a, b); }
  // Clears each lane's sign bit by ANDing with `kAllButSign`.
  OP F abs(F a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(kAllButSign))); }
  // Subtracts each float's bit pattern, shifted right by one, from `kInverseSqrtMagic` as
  // integers, giving an inverse square root estimate's starting bits.
  OP F magic_minus_half_bits(F x) {
    return _mm256_castsi256_ps(
        _mm256_sub_epi32(_mm256_set1_epi32(kInverseSqrtMagic), _mm256_srai_epi32(_mm256_castps_si256(x), 1)));
  }
  // The ordered compares are false in any lane holding NaN.
  OP M cmp_eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  OP M cmp_ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  OP M mask(const int32_t* p) { return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
  OP M mask_and(M a, M b) { return _mm256_and_ps(a, b); }
  OP M mask_andnot(M a, M b) { return _mm256_andnot_ps(a, b); }  // b and not a
  OP bool any(M m) { return _mm256_movemask_ps(m) != 0; }
  // `blendv` picks by each lane's top bit, so masks must be all ones or 0 per lane. The planner's
  // -1/0 arrays loaded by `mask` are.
  OP F select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  // Scale 4 is `sizeof(float)`, so the indices count floats, not bytes.
  OP F gather(const float* base, const int32_t* i) {
    return _mm256_i32gather_ps(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i)), 4);
  }
  OP F gather_scalar(const float* base, const int32_t* i) {
    return _mm256_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]], base[i[4]], base[i[5]], base[i[6]],
                          base[i[7]]);
  }
  // Lane l reads `base[l * stride]`. For example, stride 3 reads offsets 0, 3, 6, …, 21.
  OP F gather_rows(const float* base, int stride) {
    const __m256i rows = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    return _mm256_i32gather_ps(base, rows, 4);
  }
  // Only lanes whose mask top bit is set are written. The other floats in memory keep their
  // values.
  OP void store_masked(float* p, M m, F v) { _mm256_maskstore_ps(p, _mm256_castps_si256(m), v); }
  OP void scatter(float* base, const int32_t* i, F v) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    // Lanes are written in order, so if two lanes share an index, the higher lane's value stays.
    for (int l = 0; l < 8; ++l) base[i[l]] = lanes[l];
  }
  // AVX2 has no scatter instruction: both forms store lane by lane.
  OP void scatter_scalar(float* base, const int32_t* i, F v) { scatter(base, i, v); }
};

#include "simulation/block_kernel_body.h"

#undef OP
#undef KERNEL

}  // namespace

const SpringKernels* avx2_spring_kernels() { return kSpringKernels; }
const NodeKernels& avx2_node_kernels() { return kNodeKernels; }
