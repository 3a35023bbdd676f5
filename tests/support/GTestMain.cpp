#include "NetnsGuard.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
