// The block path's kernels in SSE2, four lanes: the fallback every x86-64
// processor runs.
#include <emmintrin.h>

#include "simulation/block_path.h"

namespace {

using block_constants::kAllButSign;
using block_constants::kInverseSqrtMagic;

#define KERNEL

// `KERNEL` is empty and the helpers carry no target attribute because SSE2 is the baseline the
// whole build already targets.
struct V {
  using F = __m128;
  using M = __m128;  // all ones or 0 per lane
  static constexpr int kWidth = 4;
  static constexpr StepIsa kIsa = StepIsa::kSse2;

  static F load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, F v) { _mm_storeu_ps(p, v); }
  static F set1(float v) { return _mm_set1_ps(v); }
  static F zero() { return _mm_setzero_ps(); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F min(F a, F b) { return _mm_min_ps(a, b); }
  static F abs(F a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(kAllButSign))); }
  static F magic_minus_half_bits(F x) {
    return _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(kInverseSqrtMagic), _mm_srai_epi32(_mm_castps_si128(x), 1)));
  }
  static M cmp_eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
  static M cmp_ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  // Reinterprets four int32 marks as a float mask, so -1 becomes all ones and 0 stays 0.
  static M mask(const int32_t* p) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static M mask_and(M a, M b) { return _mm_and_ps(a, b); }
  static M mask_andnot(M a, M b) { return _mm_andnot_ps(a, b); }  // b and not a
  static bool any(M m) { return _mm_movemask_ps(m) != 0; }
  // SSE2 has no blend instruction, so select is built from AND, ANDNOT and OR. That works only
  // with all ones or 0 per lane.
  static F select(M m, F yes, F no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
  // No gather or scatter instructions: both forms load and store lane by
  // lane, and only the scalar one is offered.
  static F gather(const float* base, const int32_t* i) { return _mm_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]]); }
  static F gather_scalar(const float* base, const int32_t* i) { return gather(base, i); }
  // Lane l reads `base[l * stride]`. For example, stride 5 reads offsets 0, 5, 10 and 15.
  static F gather_rows(const float* base, int stride) {
    return _mm_setr_ps(base[0], base[stride], base[2 * stride], base[3 * stride]);
  }
  // The store is emulated: the vector spills to an aligned array and only the lanes whose mask is
  // set are copied.
  static void store_masked(float* p, M m, F v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    // `movemask` packs each lane's top bit into bits 0 to 3. For example, a mask of set, clear,
    // set, clear gives 0b0101, so lanes 0 and 2 are stored.
    const int bits = _mm_movemask_ps(m);
    for (int l = 0; l < 4; ++l) {
      if (bits & (1 << l)) p[l] = lanes[l];
    }
  }
  // Lanes are written in order, so on a shared index the higher lane's value stays.
  static void scatter(float* base, const int32_t* i, F v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (int l = 0; l < 4; ++l) base[i[l]] = lanes[l];
  }
  static void scatter_scalar(float* base, const int32_t* i, F v) { scatter(base, i, v); }
};

#include "simulation/block_kernel_body.h"

#undef KERNEL

}  // namespace

const SpringKernels* sse2_spring_kernels() { return kSpringKernels; }
const NodeKernels& sse2_node_kernels() { return kNodeKernels; }
