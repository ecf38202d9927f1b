#include "tests/prep_files.h"

#include "tests/test_support.h"

void write_prep_set(const std::string& prefix, const PrepSet& set)
{
    std::string markers;
    for (int j = 0; j < set.n; ++j) markers += "rs" + std::to_string(j + 1) + "\n";
    write_text(prefix + ".txt_polySNPs", markers);
    write_text(prefix + ".txt_wsize", std::to_string(set.w) + "\n");
    write_doubles(prefix + ".bin_convec", set.coefficients);
    write_doubles(prefix + ".bin_constd", set.deviations);
    std::string counts;
    for (int i = 0; i < 2 * set.n; ++i)
        counts += std::to_string(set.section_counts.empty() ? 0 : set.section_counts[i]) + (i % 2 ? "\n" : " ");
    write_text(prefix + ".txt_nsec", counts);
    write_doubles(prefix + ".bin_scale", set.scale);
}

PrepSet independent_markers(int n)
{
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
