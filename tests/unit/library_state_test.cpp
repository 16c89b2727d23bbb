#include "library_test.h"

class LibraryState : public LibraryTest {};

TEST_F(LibraryState, StatusWordsStartUnread)
{
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
}
