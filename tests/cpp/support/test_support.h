// test_support.h -- readable names for table-driven GoogleTest cases.
//
// A case struct with a `label` member gets a test name made from the label
// (CaseName) and prints as its label (in ctest's list of tests).

#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace quarrion::test {

struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        std::string name;
        for (const char* p = info.param.label; *p; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    }
};

} // namespace quarrion::test

#define QUARRION_PRINTS_LABEL(Type)                            \
    inline void PrintTo(const Type& value, std::ostream* os) { \
        *os << value.label;                                    \
    }
