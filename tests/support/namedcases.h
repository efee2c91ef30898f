// Parameterised tests whose cases carry a `name`: the name becomes the
// test's, and gtest prints it instead of dumping the case's bytes (which
// would also land in the test names CTest lists).
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

// INSTANTIATE_TEST_SUITE_P(..., testing::ValuesIn(cases), CaseName());
struct CaseName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// The PrintTo gtest looks for beside the case type: write it in the case
// type's namespace.
#define PRINTS_CASE_NAME(Case)                    \
    void PrintTo(const Case &c, std::ostream *os) \
    {                                             \
        *os << c.name;                            \
    }
