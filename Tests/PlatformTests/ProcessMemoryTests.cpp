#include "Platform/ProcessMemory.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace Platform;

TEST(ProcessMemory, PeakFollowsTouchedMemoryAndUnknownFieldsHaveNoValue) {
    ASSERT_TRUE(ProcessMemory::resetPeak());
    const auto before = ProcessMemory::peakBytes();
    ASSERT_TRUE(before.has_value());
    constexpr std::size_t size = 64u << 20;
    const auto block = std::make_unique<char[]>(size);
    // Volatile stores: an optimiser may drop an allocation whose bytes are never read (clang does).
    volatile char* const bytes = block.get();
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 1;
    }
    // The resident size first: reading the status file may itself grow it, and the peak read later
    // covers every size the process had since the reset, where one read earlier need not.
    const auto resident = ProcessMemory::statusBytes("VmRSS");
    const auto after = ProcessMemory::peakBytes();
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(resident.has_value());
    EXPECT_GE(*after, *before + size);
    EXPECT_GE(*after, *resident);

    EXPECT_FALSE(ProcessMemory::statusBytes("NoSuchField").has_value());
    EXPECT_FALSE(ProcessMemory::statusBytes("VmHW").has_value());  // a prefix of a field is not that field
}

TEST(ProcessMemory, AvailableSystemMemoryIsReportedInBytes) {
    const auto available = ProcessMemory::availableSystemBytes();
    ASSERT_TRUE(available.has_value());
    // Read in kB and scaled: any machine that runs the tests has more than 64 MB to give.
    EXPECT_GT(*available, std::uint64_t{64} << 20);
    EXPECT_EQ(*available % 1024, 0u);
}
