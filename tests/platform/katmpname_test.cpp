// The scratch-file opener shared by the temporary-file classes: created
// once with its name block, reopened by name after its descriptor was
// closed, and deleted with its name by the discard.
#include "platform/katmpname.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bosfile.h"
#include "support/errorscope.h"
#include "support/tmpfiletest.h"

namespace {

class KaTmpOpenTest : public ::testing::Test {
protected:
    katest::ThreadScope thread;
    katest::ErrorScope errors;
    katest::TmpDirScope tmp;
};

TEST_F(KaTmpOpenTest, CreatesOnceReopensByNameAndDiscardDeletes)
{
    const uint64_t listedBefore = bosTmpCount();
    KaTmpNamePtr name;
    int32_t fd = 0;
    ASSERT_TRUE(bosTmpOpen(name, &fd).ok());
    ASSERT_NE(name.get(), nullptr);
    EXPECT_NE(fd, 0);
    EXPECT_EQ(tmp.count(), 1u);
    EXPECT_EQ(tmp.onlyFileMode(), 0600);
    EXPECT_EQ(bosTmpCount(), listedBefore + 1);
    const std::string path = name->path;
    ASSERT_TRUE(bosfwrite(fd, 0, "abc", 3).ok());

    // Open again with the descriptor in hand: the same file, nothing new.
    KaTmpName* const first = name.get();
    const int32_t firstFd = fd;
    ASSERT_TRUE(bosTmpOpen(name, &fd).ok());
    EXPECT_EQ(name.get(), first);
    EXPECT_EQ(fd, firstFd);

    // Closed descriptor: reopened by name, the bytes still there.
    ASSERT_TRUE(bosfclose(fd).ok());
    fd = 0;
    ASSERT_TRUE(bosTmpOpen(name, &fd).ok());
    EXPECT_EQ(name.get(), first);
    EXPECT_NE(fd, 0);
    EXPECT_EQ(std::string(name->path), path);
    char back[3] = {};
    uint64_t got = 0;
    ASSERT_TRUE(bosfread(fd, 0, back, sizeof back, &got).ok());
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    EXPECT_EQ(tmp.count(), 1u);

    bosTmpDiscard(name, &fd);
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(tmp.count(), 0u);
    EXPECT_EQ(bosTmpCount(), listedBefore);

    // Nothing to discard: nothing happens.
    bosTmpDiscard(name, &fd);
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(errors.size(), 0u);
}

// An owner that ends without the discard still takes its file with it.
TEST_F(KaTmpOpenTest, TheNameBlockEndsItsFileWithIt)
{
    const uint64_t listedBefore = bosTmpCount();
    int32_t fd = 0;
    {
        KaTmpNamePtr name;
        ASSERT_TRUE(bosTmpOpen(name, &fd).ok());
        EXPECT_EQ(tmp.count(), 1u);
        ASSERT_TRUE(bosfclose(fd).ok());
    }
    EXPECT_EQ(tmp.count(), 0u);
    EXPECT_EQ(bosTmpCount(), listedBefore);
}

TEST_F(KaTmpOpenTest, FailedCreateLeavesNoNameBlock)
{
    katest::EnvScope env;
    env.set("KA_TMPDIR", "/nonexistent/katmpname");
    KaTmpNamePtr name;
    int32_t fd = 0;
    EXPECT_TRUE(bosTmpOpen(name, &fd).failed());
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(fd, 0);
    EXPECT_GT(errors.size(), 0u);
}

}  // namespace
