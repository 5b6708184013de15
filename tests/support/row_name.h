#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vyk::test {

// Names a parameterised test after its row's `name` field.
struct RowName {
    template<typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

}  // namespace vyk::test

// Prints a row by its name in test listings instead of its bytes.
template<typename Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}
