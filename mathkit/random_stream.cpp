#include "mathkit/random_stream.h"

#include <algorithm>
#include <cmath>

#include "mathkit/elementary.h"

namespace {
constexpr int shift_size = 397;
constexpr uint32_t matrix_a = 0x9908b0dfu;
constexpr uint32_t upper_mask = 0x80000000u;
constexpr uint32_t lower_mask = 0x7fffffffu;

uint32_t twist(uint32_t current, uint32_t next, uint32_t shifted)
{
    const uint32_t y = (current & upper_mask) | (next & lower_mask);
    return shifted ^ (y >> 1) ^ ((y & 1u) ? matrix_a : 0u);
}

// Replaces the 624 state words by the next block. Word k depends on words k + 1 and k + 397 of
// the old block, or on word k - 227 of the new one, so runs of up to 227 words are independent
// and each clone vectorises them for its instruction set.
[[gnu::target_clones("avx512f", "avx2", "default")]] void twist_block(uint32_t* state)
{
    constexpr int state_size = 624;
    int k = 0;
    for (; k < state_size - shift_size; ++k) state[k] = twist(state[k], state[k + 1], state[k + shift_size]);
    for (; k < state_size - 1; ++k)
        state[k] = twist(state[k], state[k + 1], state[k + shift_size - state_size]);
    state[state_size - 1] = twist(state[state_size - 1], state[0], state[shift_size - 1]);
}

uint32_t temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Tempers count state words into out; the loop has no dependence between words, so the
// compiler vectorises it for the instruction set of each clone.
[[gnu::target_clones("avx512f", "avx2", "default")]] void temper_words(const uint32_t* state, uint32_t* out,
                                                                        int count)
{
    for (int i = 0; i < count; ++i) out[i] = temper(state[i]);
}
}  // namespace

RandomStream::RandomStream(uint32_t seed)
{
    // Reference initialisation: init_genrand(19650218), then init_by_array with key {seed}.
    state_[0] = 19650218u;
    for (int i = 1; i < state_size; ++i)
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
    int i = 1;
    for (int k = state_size; k > 0; --k) {
        state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525u)) + seed;
        if (++i >= state_size) {
            state_[0] = state_[state_size - 1];
            i = 1;
        }
    }
    for (int k = state_size - 1; k > 0; --k) {
        state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
        if (++i >= state_size) {
            state_[0] = state_[state_size - 1];
            i = 1;
        }
    }
    state_[0] = 0x80000000u;
    index_ = state_size;
}

void RandomStream::refill()
{
    twist_block(state_);
    index_ = 0;
}

uint32_t RandomStream::next_u32()
{
    if (index_ >= state_size) refill();
    return temper(state_[index_++]);
}

void RandomStream::fill_u32(uint32_t* out, int64_t count)
{
    while (count > 0) {
        if (index_ >= state_size) refill();
        const int taken = static_cast<int>(std::min<int64_t>(count, state_size - index_));
        temper_words(&state_[index_], out, taken);
        index_ += taken;
        out += taken;
        count -= taken;
    }
}

double RandomStream::next_uniform()
{
    const uint32_t a = next_u32() >> 5;
    const uint32_t b = next_u32() >> 6;
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

void RandomStream::fill_gaussian(double* out, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        const double u1 = next_uniform();
        const double u2 = next_uniform();
        out[i] = kmath::box_muller(u1, u2);
    }
}
