#include <gtest/gtest.h>

#include "card/fci.h"

TEST(FciSearch, EmptyAnswerHoldsNoSerial)
{
    EXPECT_EQ(talvo::Calypso_FciFindSerial(nullptr, 0, nullptr), 0);
}
