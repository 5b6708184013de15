#pragma once
#include <gtest/gtest.h>

#include <string>

namespace vyk::test {

// Names a parameterised test after its row's `name` field.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace vyk::test
