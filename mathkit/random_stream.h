// The random stream of a sampling run: MT19937 seeded by the reference key-array
// initialisation with a one-element key, turned into 53-bit uniforms and normal values.
#pragma once

#include <cstdint>

class RandomStream {
public:
    explicit RandomStream(uint32_t seed);

    // Next 32-bit output of the generator.
    uint32_t next_u32();

    // Fills out with the next count 32-bit outputs: the same values, and the same position of
    // the stream afterwards, as count calls of next_u32. Works a whole state block at a time.
    void fill_u32(uint32_t* out, int64_t count);

    // Uniform in [0, 1) from two consecutive outputs a, b:
    // ((a >> 5) * 67108864.0 + (b >> 6)) / 9007199254740992.0.
    double next_uniform();

    // Fills out with the next count standard normal values, one from each consecutive pair
    // of uniforms (u1, u2): sqrt(-2 log(1 - u1)) * sin(2 pi u2). Nothing is held back.
    void fill_gaussian(double* out, int64_t count);

private:
    static constexpr int state_size = 624;
    void refill();
    uint32_t state_[state_size];
    int index_;
};
