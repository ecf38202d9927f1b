/*
 * Writes a PrepSet's arrays into the six prep files that share one prefix, builds a set of
 * independent markers, and sends a set through a temporary directory into read_prep_files so that
 * tests get the model the sampler would load. Also defines the Python script text that the header
 * describes.
 */
#include "tests/prep_files.h"

#include "tests/test_support.h"

void write_prep_set(const std::string& prefix, const PrepSet& set)
{
    std::string markers;
    // One line per marker, rs1 to rsn, so n markers give a file of n lines and zero markers give
    // an empty file.
    for (int j = 0; j < set.n; ++j) markers += "rs" + std::to_string(j + 1) + "\n";
    write_text(prefix + ".txt_polySNPs", markers);
    write_text(prefix + ".txt_wsize", std::to_string(set.w) + "\n");
    write_doubles(prefix + ".bin_convec", set.coefficients);
    write_doubles(prefix + ".bin_constd", set.deviations);
    // Counts go out in pairs, one marker per line: {1, 0, 0, 2} becomes "1 0\n0 2\n". An empty
    // section_counts writes 2n zeros instead, so each marker gets two empty tables.
    std::string counts;
    for (int i = 0; i < 2 * set.n; ++i)
        counts += std::to_string(set.section_counts.empty() ? 0 : set.section_counts[i]) + (i % 2 ? "\n" : " ");
    write_text(prefix + ".txt_nsec", counts);
    write_doubles(prefix + ".bin_scale", set.scale);
}

PrepSet independent_markers(int n)
{
    // Window 0 and no coefficients, deviation 1 for each marker, and no section counts or scale
    // values: each statistic is its own draw.
    PrepSet set;
    set.n = n;
    set.deviations.assign(n, 1.0);
    return set;
}

PrepModel load_model(const PrepSet& set)
{
    TempDir dir;
    write_prep_set(dir.path("chr"), set);
    return read_prep_files(dir.path("chr"));
}

const char python_sampler[] = R"(
def scaled(j, y):
    i = 2 * j + (0 if y <= 0.0 else 1)
    m = counts[i]
    if m <= 0:
        return y
    b, f = tables[i]
    def between(k):
        return y * (f[k - 1] + ((f[k] - f[k - 1]) / (b[k] - b[k - 1])) * (y - b[k - 1]))
    if y <= 0.0:
        if y >= b[0]:
            return y * f[0]
        for k in range(1, m):
            if b[k] < y:
                return between(k)
    else:
        if b[0] >= y:
            return y * f[0]
        for k in range(1, m):
            if b[k] > y:
                return between(k)
    return y * f[m - 1]

tables, at = [], 0
for m in counts:
    tables.append((scale[at:at + m], scale[at + m:at + 2 * m]))
    at += 2 * m
for s in range(samplings):
    stat, best = [], 0.0
    for j in range(n):
        d = 0.0
        for k in range(max(0, w - j), w):
            d += coefficients[j * w + k] * stat[j - w + k]
        y = draws[s * n + j] * deviations[j] + d
        stat.append(y)
        a = abs(scaled(j, y))
        if a > best:
            best = a
    print(float.hex(best))
print(' '.join(float.hex(y) for y in stat))
)";
