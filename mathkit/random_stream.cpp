#include "mathkit/random_stream.h"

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
    int k = 0;
    for (; k < state_size - shift_size; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + shift_size]);
    for (; k < state_size - 1; ++k)
        state_[k] = twist(state_[k], state_[k + 1], state_[k + shift_size - state_size]);
    state_[state_size - 1] = twist(state_[state_size - 1], state_[0], state_[shift_size - 1]);
    index_ = 0;
}

uint32_t RandomStream::next_u32()
{
    if (index_ >= state_size) refill();
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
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
