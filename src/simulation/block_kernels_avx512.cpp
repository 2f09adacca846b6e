// The block path's kernels in AVX-512, sixteen lanes, lane masks in mask
// registers. Only these functions are compiled for AVX-512F; they run only
// where the processor reports it.
#include <immintrin.h>

#include "simulation/block_path.h"

// GCC 12's AVX-512 headers start some results from an "undefined" vector
// that the instruction overwrites whole; its flow analysis reports that
// as a use before initialisation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using block_constants::kAllButSign;
using block_constants::kInverseSqrtMagic;

// Same roles as in the AVX2 file, targeting AVX-512F.
#define KERNEL __attribute__((target("avx512f")))
#define OP static __attribute__((target("avx512f"), always_inline)) inline

// Masks here are 16-bit mask registers, one bit per lane, rather than vectors. `mask_and`,
// `mask_andnot` and `any` are plain integer operations on them.
struct V {
  using F = __m512;
  using M = __mmask16;
  static constexpr int kWidth = 16;
  static constexpr StepIsa kIsa = StepIsa::kAvx512;

  OP F load(const float* p) { return _mm512_loadu_ps(p); }
  OP void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  OP F set1(float v) { return _mm512_set1_ps(v); }
  OP F zero() { return _mm512_setzero_ps(); }
  OP F add(F a, F b) { return _mm512_add_ps(a, b); }
  OP F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  OP F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  OP F min(F a, F b) { return _mm512_min_ps(a, b); }
  // AVX-512F alone has no float AND, so the sign bit is cleared in the integer domain and the
  // result cast back.
  OP F abs(F a) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(kAllButSign)));
  }
  OP F magic_minus_half_bits(F x) {
    return _mm512_castsi512_ps(
        _mm512_sub_epi32(_mm512_set1_epi32(kInverseSqrtMagic), _mm512_srai_epi32(_mm512_castps_si512(x), 1)));
  }
  OP M cmp_eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  OP M cmp_ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  // Sets a lane's bit when its int32 is nonzero. The planner's -1 marks therefore set bits and its
  // 0 marks clear them.
  OP M mask(const int32_t* p) {
    const __m512i v = _mm512_loadu_si512(p);
    return _mm512_test_epi32_mask(v, v);
  }
  OP M mask_and(M a, M b) { return static_cast<M>(a & b); }
  // `~a` widens to `int`, so the cast trims the result back to 16 bits.
  OP M mask_andnot(M a, M b) { return static_cast<M>(~a & b); }  // b and not a
  OP bool any(M m) { return m != 0; }
  // `mask_blend` takes its second vector operand where the bit is set, hence `no` comes before
  // `yes`.
  OP F select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
  // The AVX-512 gather takes the index vector before the base, the reverse of AVX2's argument
  // order.
  OP F gather(const float* base, const int32_t* i) { return _mm512_i32gather_ps(_mm512_loadu_si512(i), base, 4); }
  OP F gather_scalar(const float* base, const int32_t* i) {
    return _mm512_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]], base[i[4]], base[i[5]], base[i[6]],
                          base[i[7]], base[i[8]], base[i[9]], base[i[10]], base[i[11]], base[i[12]], base[i[13]],
                          base[i[14]], base[i[15]]);
  }
  // Lane l reads `base[l * stride]`, up to 15 × stride. For example, stride 2 reads offsets 0
  // through 30.
  OP F gather_rows(const float* base, int stride) {
    const __m512i rows = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(stride));
    return _mm512_i32gather_ps(rows, base, 4);
  }
  // Lanes whose mask bit is clear are neither written nor faulted on.
  OP void store_masked(float* p, M m, F v) { _mm512_mask_storeu_ps(p, m, v); }
  // A hardware scatter: each lane's value goes to `base[i[l]]`, with the indices counting floats.
  OP void scatter(float* base, const int32_t* i, F v) { _mm512_i32scatter_ps(base, _mm512_loadu_si512(i), v, 4); }
  // The lane-by-lane form spills the vector to an aligned stack array, since `_mm512_store_ps`
  // needs 64-byte alignment, then writes lanes in order so the highest lane wins on a shared
  // index.
  OP void scatter_scalar(float* base, const int32_t* i, F v) {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, v);
    for (int l = 0; l < 16; ++l) base[i[l]] = lanes[l];
  }
};

#include "simulation/block_kernel_body.h"

#undef OP
#undef KERNEL

}  // namespace

const SpringKernels* avx512_spring_kernels() { return kSpringKernels; }
const NodeKernels& avx512_node_kernels() { return kNodeKernels; }
