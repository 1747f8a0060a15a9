// Shared by the numerical-library tests: complaints stay in the error log, where the tests
// read them with vorn_test::take_log().
#pragma once

#include <gtest/gtest.h>

#include "elog.h"
#include "testutil.hpp"

namespace numerics_test {

struct KeepMessages : testing::Environment {
    void SetUp() override
    {
        elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
        elog_set(ELOG_MAXMSG, 0, 0);
        elog_clear();
    }
};

inline testing::Environment *const kKeepMessages = testing::AddGlobalTestEnvironment(new KeepMessages);

}  // namespace numerics_test
